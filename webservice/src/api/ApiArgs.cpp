/*
 * Parses the indexed parameter text as an int or a double, keeping 0 when FromString fails.
 */
#include "api/ApiArgs.h"

#include "common/NumberText.h"

namespace sorvik::ws {

int ApiArgs::Int(size_t i) const {
  int value = 0;
  FromString(texts_[i], value);  // 0 on failure
  return value;
}

double ApiArgs::Double(size_t i) const {
  double value = 0.0;
  FromString(texts_[i], value);
  return value;
}

}  // namespace sorvik::ws
