#include "link/SharedMemoryAccess.h"

#include <algorithm>

#include "QxRetVal.h"
#include "SorvikDll.h"
#include "link/Library.h"
#include "link/NamedObjects.h"
#include "platform/ExportGuard.h"
#include "platform/Time.h"
#include "readers/CallerDimensions.h"
#include "requests/RequestRoundTrip.h"

namespace sorvik::acquisition {
namespace {

// How often a wait on the data event looks whether the recorder still runs.
constexpr uint32_t kRecorderCheckMs = 100;

// The recorder a wait began under. Its end (clean, killed, or replaced by a
// new start) ends the wait with QxRecorderNotRunning, rather than waiting out
// the time-out or passing for the awaited event.
class RecorderWatch {
 public:
  explicit RecorderWatch(UpdateThread& context) : context_(context), life_(context.RecorderStart()) {}
  bool Gone() { return !context_.CheckRecorderPresent() || context_.RecorderStart() != life_; }

 private:
  UpdateThread& context_;
  const uint64_t life_;
};

enum class WaitEnd { kSignalled, kTimeout, kFailed, kRecorderGone };

// Waits up to `ms` for `event` to be set (or, with `forReset`, clear), in
// slices between which the recorder is looked at.
WaitEnd WaitWatching(platform::NamedEvent& event, bool forReset, uint32_t ms, RecorderWatch& recorder) {
  const uint32_t start = platform::TickCount();
  for (;;) {
    const uint32_t elapsed = platform::TickCount() - start;
    const uint32_t left = elapsed >= ms ? 0 : ms - elapsed;
    const uint32_t slice = std::min(left, kRecorderCheckMs);
    const platform::WaitStatus w = forReset ? event.WaitForReset(slice) : event.Wait(slice);
    if (w == platform::WaitStatus::kSignalled) return WaitEnd::kSignalled;
    if (w != platform::WaitStatus::kTimeout) return WaitEnd::kFailed;
    if (recorder.Gone()) return WaitEnd::kRecorderGone;
    if (left <= kRecorderCheckMs) return WaitEnd::kTimeout;
  }
}

}  // namespace

int32_t GetSharedMemory(SharedMemoryPointers* out, bool keep) {
  UpdateThread* ctx = EnsureInitialized();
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
  if (!(ctx->CheckRecorderPresent() && ctx->CheckAcquisitionActive())) return QxAcquisitionInactive;
  if (timeoutMs < 0) return QxError;
  if (!ctx->BuffersMapped() && !ctx->MapBuffers()) return QxNoData;

  RecorderWatch recorder(*ctx);
  platform::NamedEvent* data = TheNamedObjects().Event(EventId::kSharedMemoryServerDataAvailable);
  if (data == nullptr) return QxError;
  const uint32_t limit = static_cast<uint32_t>(timeoutMs);
  const uint32_t start = platform::TickCount();
  switch (WaitWatching(*data, false, limit, recorder)) {
    case WaitEnd::kSignalled:
      break;
    case WaitEnd::kTimeout:
      return QxTimeout;
    case WaitEnd::kRecorderGone:
      return QxRecorderNotRunning;
    case WaitEnd::kFailed:
      return QxError;
  }
  // A recorder killed right after it signalled leaves the event set.
  if (recorder.Gone()) return QxRecorderNotRunning;

  if (descriptor != nullptr) {
    const int32_t copied = GetDescriptorStatus(descriptor);
    if (copied == QxRecorderNotRunning) return QxRecorderNotRunning;
    if (copied != QxSuccess) return QxError;
    // The caller sizes the readers' arrays by this one.
    RememberHandedOut(*descriptor);
  }
  if (pointers != nullptr && GetSharedMemory(pointers, false) != QxSuccess) return QxError;
  if (!waitForReset) return QxSuccess;

  // The recorder clears the event just before it fills the next buffer.
  // Sleep until it does, or until more than the time-out has passed since
  // the call began.
  const uint32_t elapsed = platform::TickCount() - start;
  const WaitEnd reset = WaitWatching(*data, true, elapsed > limit ? 0 : limit - elapsed + 1, recorder);
  if (reset == WaitEnd::kRecorderGone) return QxRecorderNotRunning;
  if (reset == WaitEnd::kFailed) return QxError;
  const bool passed = platform::TickCount() - start > limit;
  return reset == WaitEnd::kSignalled && !passed ? QxSuccess : QxTimeout;
}

int32_t WaitForEndOfAcquisition(int32_t timeoutMs) {
  UpdateThread* ctx = EnsureInitialized();
  if (ctx == nullptr || !ctx->CheckRecorderPresent()) return QxRecorderNotRunning;
  if (!(ctx->CheckRecorderPresent() && ctx->CheckAcquisitionActive())) return QxAcquisitionInactive;
  RecorderWatch recorder(*ctx);
  const uint32_t limit = static_cast<uint32_t>(timeoutMs);
  const uint32_t start = platform::TickCount();
  bool passed = false;
  for (;;) {
    // A recorder that died mid-acquisition ended nothing: that is not the
    // end the caller waits for.
    if (recorder.Gone()) return QxRecorderNotRunning;
    if (!ctx->CheckAcquisitionActive() || passed) return passed ? QxTimeout : QxSuccess;
    PollSleep(5);
    passed = platform::TickCount() - start >= limit;
  }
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
