#include "common/VmuStatusText.h"

namespace sorvik::common {

std::string VmuStatusText(uint32_t status) {
  struct Flag {
    const char* name;
    uint32_t bit;
  };
  static const Flag kFlags[] = {
      {"Connected", 1u},
      {"Initialized", 2u},
      {"Shutdown", 4u},
      {"Can change ion mode", 8u},
      {"Ion mode change supported", 16u},
  };
  static const char* const kIonModes[] = {"Inconsistent", "Undetermined", "Positive", "Negative"};
  std::string text;
  for (const Flag& flag : kFlags) {
    if ((status & flag.bit) != 0) text += (text.empty() ? "" : ", ") + std::string(flag.name);
  }
  return text + (text.empty() ? "" : "; ") + "Current Ionmode: " + kIonModes[(status >> 5) & 3u];
}

}  // namespace sorvik::common
