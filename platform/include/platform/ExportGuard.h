// Runs an export's body so that no exception crosses the library boundary.
//
// An exception becomes one diagnostic line "<origin>: exception: <what>\n"
// and the export's failure value.
//
// The guard also knows which thread is inside an export of its library
// (calls nested in one export count once), so a library can tie something to
// the end of the outermost export: RunWhenExportReturns. Each library has its
// own count, as this layer is linked into each with hidden symbols.
#ifndef SORVIK_PLATFORM_EXPORT_GUARD_H_
#define SORVIK_PLATFORM_EXPORT_GUARD_H_

#include <exception>
#include <string>
#include <utility>

#include "platform/Debug.h"

namespace sorvik::platform {

namespace detail {

struct ExportFrame {
  int depth = 0;                 // GuardedExport calls running on this thread
  void (*atReturn)() = nullptr;  // run when the outermost one returns
};
inline thread_local ExportFrame t_exportFrame;

class ExportScope {
 public:
  ExportScope() noexcept { ++t_exportFrame.depth; }
  ExportScope(const ExportScope&) = delete;
  ExportScope& operator=(const ExportScope&) = delete;
  ~ExportScope() {
    if (--t_exportFrame.depth == 0 && t_exportFrame.atReturn != nullptr) {
      void (*atReturn)() = t_exportFrame.atReturn;
      t_exportFrame.atReturn = nullptr;
      atReturn();
    }
  }
};

}  // namespace detail

// Whether the calling thread is inside GuardedExport.
inline bool InsideExport() noexcept { return detail::t_exportFrame.depth > 0; }

// Inside an export: arranges for `atReturn` (which must not throw) to run
// once when the outermost export of this thread returns, and returns true.
// Outside an export, or with something arranged already, returns false and
// arranges nothing.
inline bool RunWhenExportReturns(void (*atReturn)()) noexcept {
  detail::ExportFrame& frame = detail::t_exportFrame;
  if (frame.depth == 0 || frame.atReturn != nullptr) return false;
  frame.atReturn = atReturn;
  return true;
}

template <typename R, typename F>
R GuardedExport(const char* origin, R failure, F&& body) noexcept {
  const detail::ExportScope scope;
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
