/*
 * Turns a QxRetVal code into its text, written into the caller's buffer. Codes 0 to 13 index the
 * fixed table, and any other code is printed as its number.
 */
#include "status/StatusTexts.h"

#include <cstdio>
#include <cstring>

namespace sorvik::tools {
namespace {

// An entry's position is the code it answers, so inserting or reordering entries changes the text
// of every later code.
constexpr const char* kTexts[] = {
    "SorvikRec not running",
    "Acquisition active",
    "Acquisition inactive",
    "File not found",
    "Success",
    "Error",
    "Out of bounds",
    "No data",
    "Timeout",
    "Value adjusted",
    "Invalid parameter",
    "Invalid value",
    "Operation aborted",
    "Wrong polarity",
};
constexpr int kTextCount = static_cast<int>(sizeof(kTexts) / sizeof(kTexts[0]));

}  // namespace

char* WriteStatusText(int code, char* buffer) {
  if (code >= 0 && code < kTextCount) {
    std::strcpy(buffer, kTexts[code]);
  } else {
    std::snprintf(buffer, kStatusTextSize, "unknown QxRetVal (%d)", code);
  }
  return buffer;
}

}  // namespace sorvik::tools
