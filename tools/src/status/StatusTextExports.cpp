// The status-text export.
#include "QxToolDll.h"
#include "platform/ExportGuard.h"
#include "status/StatusTexts.h"

using sorvik::platform::GuardedExport;

QX_EXPORT char* _QxTranslateReturnValue(int code) {
  // One buffer per thread: concurrent callers never tear each other's text.
  static thread_local char buffer[sorvik::tools::kStatusTextSize];
  return GuardedExport("_QxTranslateReturnValue", buffer, [&] { return sorvik::tools::WriteStatusText(code, buffer); });
}
