// Runs an export's body so that no exception crosses the library boundary.
//
// An exception becomes one diagnostic line "<origin>: exception: <what>\n"
// and the export's failure value.
#ifndef SORVIK_PLATFORM_EXPORT_GUARD_H_
#define SORVIK_PLATFORM_EXPORT_GUARD_H_

#include <exception>
#include <string>
#include <utility>

#include "platform/Debug.h"

namespace sorvik::platform {

template <typename R, typename F>
R GuardedExport(const char* origin, R failure, F&& body) noexcept {
  try {
    return std::forward<F>(body)();
  } catch (const std::exception& e) {
    try {
      DebugOutput(std::string(origin) + ": exception: " + e.what() + "\n");
    } catch (...) {
    }
  } catch (...) {
    try {
      DebugOutput(std::string(origin) + ": unknown exception\n");
    } catch (...) {
    }
  }
  return failure;
}

}  // namespace sorvik::platform

#endif  // SORVIK_PLATFORM_EXPORT_GUARD_H_
