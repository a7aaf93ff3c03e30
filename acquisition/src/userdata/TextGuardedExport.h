// An export body guard for exports that report an escaping exception with a
// fixed diagnostic text of their own.
//
// Thread-safe (no state).
#ifndef SORVIK_ACQUISITION_TEXT_GUARDED_EXPORT_H_
#define SORVIK_ACQUISITION_TEXT_GUARDED_EXPORT_H_

#include <cstdint>

#include "QxRetVal.h"
#include "platform/Debug.h"
#include "platform/ExportGuard.h"

namespace sorvik::acquisition {

// Runs `body` inside platform::GuardedExport; an exception it throws becomes
// the diagnostic `unhandledText` and status QxError.
template <typename F>
int32_t TextGuardedExport(const char* origin, const char* unhandledText, F&& body) noexcept {
  return platform::GuardedExport(origin, int32_t{QxError}, [&]() -> int32_t {
    try {
      return body();
    } catch (...) {
      platform::DebugOutput(unhandledText);
      return QxError;
    }
  });
}

}  // namespace sorvik::acquisition

#endif  // SORVIK_ACQUISITION_TEXT_GUARDED_EXPORT_H_
