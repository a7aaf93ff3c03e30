// The power-supply finder export.
#include "QxVmuFinder.h"
#include "powersupplyfinder/VmuFinder.h"
#include "platform/ExportGuard.h"

// Forwards to FindVmuIp through GuardedExport, giving it the export name and QxError.
QX_EXPORT QxRetVal _QxFindVmuIp(const char* deviceName, int timeoutMs, int* length, char* ipText) {
  return sorvik::platform::GuardedExport(
      "_QxFindVmuIp", QxError, [&] { return sorvik::tools::FindVmuIp(deviceName, timeoutMs, length, ipText); });
}
