// The API time-out and the library version; none of these initialises the
// library.
#include "QxRetVal.h"
#include "SorvikDll.h"
#include "platform/ExportGuard.h"
#include "requests/RequestRoundTrip.h"

namespace {
constexpr double kDllVersion = 1.991395;
}  // namespace

// SetApiTimeout stores any value below 1 as 1, so a zero or negative time-out gives a 1 ms limit;
// the lambda's 0 only gives GuardedExport a result type.
QX_EXPORT void _QxSetTimeout(int32_t timeout) {
  sorvik::platform::GuardedExport("_QxSetTimeout", 0, [timeout] {
    sorvik::acquisition::SetApiTimeout(timeout);
    return 0;
  });
}

QX_EXPORT int32_t _QxGetTimeout(void) {
  return sorvik::platform::GuardedExport("_QxGetTimeout", int32_t{sorvik::acquisition::kDefaultApiTimeoutMs},
                                         [] { return sorvik::acquisition::ApiTimeout(); });
}

// kDllVersion is passed both as GuardedExport's other value and as the result, so every path
// yields the same number.
QX_EXPORT double _QxGetDllVersion(void) {
  return sorvik::platform::GuardedExport("_QxGetDllVersion", kDllVersion, [] { return kDllVersion; });
}
