// Digital input/output through the recorder: the start pulse, digital
// output 4 (through the recorder's waitable timers), and the state queries.
#include <cerrno>
#include <cstdint>
#include <string>

#include "QxRetVal.h"
#include "SorvikDll.h"
#include "common/NumberText.h"
#include "link/Library.h"
#include "link/NamedObjects.h"
#include "platform/Debug.h"
#include "platform/ExportGuard.h"
#include "platform/Time.h"
#include "platform/WaitableTimer.h"
#include "requests/RequestRoundTrip.h"

namespace sorvik::acquisition {
namespace {

// Both timers are opened by name on each call. SetDio4State arms the first for a nonzero state and
// the second for zero.
constexpr const char* kSetDio4TimerName = "SORVIKSetDio4Pulse";
constexpr const char* kResetDio4TimerName = "SORVIKResetDio4Pulse";
// How long the start event stays set before it is reset.
constexpr uint32_t kDioPulseMs = 10;
// Relative due times count in 100 ns units; -1 is "at once".
constexpr int64_t kUnitsPerMs = 10000;
constexpr int64_t kDueNow = -1;

// Needs a running acquisition. Sends a pulse, not a lasting level: the named start event is set,
// held for kDioPulseMs, then reset. No mailbox or RC mutex is involved.
int32_t SendDioStartSignal() {
  UpdateThread* ctx = nullptr;
  const int32_t admitted = AdmitRequest(StateRule::kRequireActive, &ctx);
  if (admitted != QxSuccess) return admitted;
  platform::NamedEvent* event = TheNamedObjects().Event(EventId::kDioStartDataAquisition);
  if (event == nullptr) return QxError;
  if (!event->Set()) {
    // errno is saved first, since the Reset call below may change it before it is logged.
    const int error = errno;
    // Reset is tried anyway, so a failed call does not leave the event set.
    event->Reset();
    platform::DebugOutput("SorvikDll::QxSendDioStartSignal: SetEvent failed. Last error: " + ToString(error) + "\n");
    return QxError;
  }
  platform::Sleep(kDioPulseMs);
  if (!event->Reset()) {
    platform::DebugOutput("SorvikDll::QxSendDioStartSignal: ResetEvent failed. Last error: " + ToString(errno) + "\n");
    return QxError;
  }
  return QxSuccess;
}

// Arms both timers with relative due times. For a delay of 5 ms and a width of 20 ms, the reset is
// due at -(5+20)*10000 = -250000 (25 ms) and the set at -5*10000 = -50000 (5 ms).
int32_t IssueDio4Pulse(int32_t delayMs, int32_t widthMs) {
  UpdateThread* ctx = nullptr;
  const int32_t admitted = AdmitRequest(StateRule::kRequireActive, &ctx);
  if (admitted != QxSuccess) return admitted;
  // Checked only after admission, so with no acquisition running a bad pair still returns
  // QxAcquisitionInactive.
  if (delayMs < 0 || widthMs < 1) return QxOutOfBounds;
  auto setTimer = platform::WaitableTimer::Open(kSetDio4TimerName);
  auto resetTimer = platform::WaitableTimer::Open(kResetDio4TimerName);
  if (!setTimer || !resetTimer) {
    platform::DebugOutput("unable to open waitable timer(s) for Dio4 pulse.\n");
    return QxError;
  }
  // The sum is formed in 64 bits, so a delay and width near INT32_MAX do not overflow.
  const int64_t resetDue = -(static_cast<int64_t>(delayMs) + widthMs) * kUnitsPerMs;
  // A zero delay maps to kDueNow rather than a due time of 0.
  const int64_t setDue = delayMs == 0 ? kDueNow : -static_cast<int64_t>(delayMs) * kUnitsPerMs;
  // The reset first, so the output never stays high for want of it.
  const bool resetOk = resetTimer->Set(resetDue);
  const bool setOk = setTimer->Set(setDue);
  // Only a failure of both timers is an error; if either one armed, the call returns QxSuccess.
  if (!resetOk && !setOk) {
    platform::DebugOutput("error activating waitable timer(s) for Dio4 pulse.\n");
    return QxError;
  }
  return QxSuccess;
}

// Any nonzero state arms the set timer and zero arms the reset timer, each due at once. Admission
// requires a running acquisition.
int32_t SetDio4State(int32_t state) {
  UpdateThread* ctx = nullptr;
  const int32_t admitted = AdmitRequest(StateRule::kRequireActive, &ctx);
  if (admitted != QxSuccess) return admitted;
  auto timer = platform::WaitableTimer::Open(state != 0 ? kSetDio4TimerName : kResetDio4TimerName);
  if (!timer) {
    platform::DebugOutput("unable to open waitable timer for Dio4.\n");
    return QxError;
  }
  if (!timer->Set(kDueNow)) {
    platform::DebugOutput("error activating waitable timer for Dio4.\n");
    return QxError;
  }
  return QxSuccess;
}

// Used by the query exports. A missing handle gives false rather than an error code.
bool EventIsSet(EventId id) {
  // Without initialising: a clean-up must not close the handle under us.
  HoldLibraryForExport();
  platform::NamedEvent* event = TheNamedObjects().Event(id);
  return event != nullptr && event->IsSet();
}

// State events that mean something only during an acquisition.
bool AcquisitionState(EventId id) { return AcquisitionRunning() && EventIsSet(id); }

}  // namespace
}  // namespace sorvik::acquisition

using sorvik::platform::GuardedExport;
namespace acq = sorvik::acquisition;

QX_EXPORT int32_t _QxSendDioStartSignal(void) {
  return GuardedExport("_QxSendDioStartSignal", int32_t{QxError}, [] { return acq::SendDioStartSignal(); });
}

QX_EXPORT int32_t _QxIssueDio4Pulse(int32_t delay, int32_t width) {
  return GuardedExport("_QxIssueDio4Pulse", int32_t{QxError}, [=] { return acq::IssueDio4Pulse(delay, width); });
}

QX_EXPORT int32_t _QxSetDio4State(int32_t state) {
  return GuardedExport("_QxSetDio4State", int32_t{QxError}, [=] { return acq::SetDio4State(state); });
}

// Does not initialise: without the library's handles the answer is false.
QX_EXPORT bool _QxManualContinueNeeded(void) {
  // Unlike the three queries below, it is not gated on AcquisitionRunning.
  return GuardedExport("_QxManualContinueNeeded", false,
                       [] { return acq::EventIsSet(acq::EventId::kWaitForContinue); });
}

QX_EXPORT bool _QxDioStartDelayActive(void) {
  // False whenever no acquisition runs, whatever the event's state.
  return GuardedExport("_QxDioStartDelayActive", false,
                       [] { return acq::AcquisitionState(acq::EventId::kDioStartDelay); });
}

QX_EXPORT bool _QxSaturationWarning(void) {
  return GuardedExport("_QxSaturationWarning", false,
                       [] { return acq::AcquisitionState(acq::EventId::kSaturationWarning); });
}

QX_EXPORT bool _QxWaitingForDioStartSignal(void) {
  return GuardedExport("_QxWaitingForDioStartSignal", false,
                       [] { return acq::AcquisitionState(acq::EventId::kWaitingForDioStart); });
}
