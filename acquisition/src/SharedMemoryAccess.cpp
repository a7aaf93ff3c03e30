/*
 * Carries out the four shared-memory exports on top of the update thread's context. Each function
 * first runs EnsureInitialized, which holds the library until the export returns, and answers
 * QxRecorderNotRunning when there is no context or no recorder. After that the mapping, the
 * hand-out of views and the keep flag all belong to the context. WaitForNewData waits on the named
 * data-available event and then reuses GetDescriptorStatus and GetSharedMemory to fill the
 * caller's structures. WaitForEndOfAcquisition polls the context instead. The `_Qx` wrappers at
 * the end pass each call through GuardedExport under its export name, with QxError as the fallback
 * value.
 */
#include "SharedMemoryAccess.h"

#include "CallerDimensions.h"
#include "Library.h"
#include "NamedObjects.h"
#include "QxRetVal.h"
#include "RequestRoundTrip.h"
#include "SorvikDll.h"
#include "platform/ExportGuard.h"
#include "platform/Time.h"

namespace sorvik::acquisition {

int32_t GetSharedMemory(SharedMemoryPointers* out, bool keep) {
  UpdateThread* ctx = EnsureInitialized();
  // The recorder is checked before `out`, so a null `out` with no recorder gives
  // QxRecorderNotRunning rather than QxError.
  if (ctx == nullptr || !ctx->CheckRecorderPresent()) return QxRecorderNotRunning;
  if (out == nullptr) return QxError;
  // The update thread may unmap between the map and the hand-out (keepMapped
  // is not set yet); one more map covers that.
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (!ctx->BuffersMapped() && !ctx->MapBuffers()) return QxNoData;
    if (ctx->HandOutViews(keep, out)) return QxSuccess;
  }
  return QxNoData;
}

int32_t ReleaseSharedMemory() {
  UpdateThread* ctx = EnsureInitialized();
  if (ctx == nullptr || !ctx->CheckRecorderPresent()) return QxRecorderNotRunning;
  ctx->SetKeepMapped(false);
  return ctx->UnMapBuffers() ? QxSuccess : QxError;
}

int32_t WaitForNewData(int32_t timeoutMs, SharedMemoryDescriptor* descriptor, SharedMemoryPointers* pointers,
                       bool waitForReset) {
  UpdateThread* ctx = EnsureInitialized();
  if (ctx == nullptr || !ctx->CheckRecorderPresent()) return QxRecorderNotRunning;
  // Recorder presence is tested a second time here, together with the acquisition state, so a
  // recorder that left between the two checks gives QxAcquisitionInactive.
  if (!(ctx->CheckRecorderPresent() && ctx->CheckAcquisitionActive())) return QxAcquisitionInactive;
  if (timeoutMs < 0) return QxError;
  if (!ctx->BuffersMapped() && !ctx->MapBuffers()) return QxNoData;

  platform::NamedEvent* data = TheNamedObjects().Event(EventId::kSharedMemoryServerDataAvailable);
  // The check above makes this conversion lossless; `limit` is in the same milliseconds as
  // TickCount.
  const uint32_t limit = static_cast<uint32_t>(timeoutMs);
  const uint32_t start = platform::TickCount();
  // A data event that cannot be found counts as a failed wait, so the function answers QxError,
  // not QxTimeout.
  const platform::WaitStatus w = data != nullptr ? data->Wait(limit) : platform::WaitStatus::kFailed;
  if (w == platform::WaitStatus::kTimeout) return QxTimeout;
  if (w != platform::WaitStatus::kSignalled) return QxError;

  if (descriptor != nullptr) {
    if (GetDescriptorStatus(descriptor) != QxSuccess) return QxError;
    // The caller sizes the readers' arrays by this one.
    RememberHandedOut(*descriptor);
  }
  if (pointers != nullptr && GetSharedMemory(pointers, false) != QxSuccess) return QxError;
  if (!waitForReset) return QxSuccess;

  // The recorder clears the event just before it fills the next buffer.
  // Sleep until it does, or until more than the time-out has passed since
  // the call began.
  const uint32_t elapsed = platform::TickCount() - start;
  const platform::WaitStatus reset = data->WaitForReset(elapsed > limit ? 0 : limit - elapsed + 1);
  if (reset == platform::WaitStatus::kFailed) return QxError;
  // A reset that arrives only after the time-out still yields QxTimeout, even though the wait
  // itself reported it as signalled.
  const bool passed = platform::TickCount() - start > limit;
  return reset == platform::WaitStatus::kSignalled && !passed ? QxSuccess : QxTimeout;
}

int32_t WaitForEndOfAcquisition(int32_t timeoutMs) {
  UpdateThread* ctx = EnsureInitialized();
  if (ctx == nullptr || !ctx->CheckRecorderPresent()) return QxRecorderNotRunning;
  if (!(ctx->CheckRecorderPresent() && ctx->CheckAcquisitionActive())) return QxAcquisitionInactive;
  const uint32_t limit = static_cast<uint32_t>(timeoutMs);
  const uint32_t start = platform::TickCount();
  bool passed = false;
  while (ctx->CheckRecorderPresent() && ctx->CheckAcquisitionActive() && !passed) {
    PollSleep(5);
    // The test uses >=, so a time-out of 0 ends after the first 5 ms sleep with QxTimeout if the
    // acquisition is still active. An acquisition that ends in the same round as the time-out also
    // gives QxTimeout.
    passed = platform::TickCount() - start >= limit;
  }
  // Only the time-out decides the result, so a recorder that disappears mid-wait ends the loop
  // with QxSuccess.
  return passed ? QxTimeout : QxSuccess;
}

}  // namespace sorvik::acquisition

using sorvik::platform::GuardedExport;
namespace acq = sorvik::acquisition;

QX_EXPORT int32_t _QxGetSharedMemory(SharedMemoryPointers* pointers, bool keepMapped) {
  return GuardedExport("_QxGetSharedMemory", int32_t{QxError},
                       [&] { return acq::GetSharedMemory(pointers, keepMapped); });
}

QX_EXPORT int32_t _QxReleaseSharedMemory(void) {
  return GuardedExport("_QxReleaseSharedMemory", int32_t{QxError}, [] { return acq::ReleaseSharedMemory(); });
}

QX_EXPORT int32_t _QxWaitForNewData(int32_t timeout, SharedMemoryDescriptor* descriptor, SharedMemoryPointers* pointers,
                                    bool waitForEventReset) {
  return GuardedExport("_QxWaitForNewData", int32_t{QxError},
                       [&] { return acq::WaitForNewData(timeout, descriptor, pointers, waitForEventReset); });
}

QX_EXPORT int32_t _QxWaitForEndOfAcquisition(int32_t timeout) {
  return GuardedExport("_QxWaitForEndOfAcquisition", int32_t{QxError},
                       [&] { return acq::WaitForEndOfAcquisition(timeout); });
}
