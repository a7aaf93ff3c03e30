// Acquisition control and device requests: start, stop, continue, close,
// digitiser initialisation and automatic set-up, on-demand mass
// calibration, keep-file-open.
#include "QxRetVal.h"
#include "SorvikDll.h"
#include "link/Library.h"
#include "link/SharedMemoryAccess.h"
#include "platform/ExportGuard.h"
#include "requests/RequestRoundTrip.h"

namespace sorvik::acquisition {
namespace {

// Only the event and the poll are set. The other handshake fields keep their defaults, and
// StopAcquisition and CloseRecorder then set served and a timeout text.
HandshakeSpec Plain(EventId event, const PollSpec& poll) {
  HandshakeSpec h;
  h.event = event;
  h.poll = poll;
  return h;
}

// The request is refused while an acquisition is active. The check runs ReleaseSharedMemory and
// always returns QxSuccess, so it never refuses the start by itself.
int32_t StartAcquisition() {
  RequestSpec spec;
  spec.state = StateRule::kRefuseWhileActive;
  spec.check = [](UpdateThread&) {
    ReleaseSharedMemory();
    return int32_t{QxSuccess};
  };
  // Of the requests here, only CloseRecorder and DeviceRequest leave useRcMutex at its default.
  spec.useRcMutex = false;
  spec.handshake = Plain(EventId::kStartDataAquisition, kPollStart);
  return RunRequest(spec);
}

int32_t StopAcquisition() {
  RequestSpec spec;
  spec.state = StateRule::kRequireActive;
  spec.useRcMutex = false;
  spec.handshake = Plain(EventId::kStopDataAquisition, kPoll5Reaches);
  // The stop counts as served once the recorder is gone or its acquisition is no longer active.
  spec.handshake.served = [](UpdateThread& ctx) {
    return !(ctx.CheckRecorderPresent() && ctx.CheckAcquisitionActive());
  };
  return RunRequest(spec);
}

int32_t ContinueAcquisition() {
  RequestSpec spec;
  spec.state = StateRule::kRequireActive;
  // Continuing is refused with QxError unless the wait-for-continue event exists and is set.
  spec.check = [](UpdateThread&) {
    platform::NamedEvent* waiting = TheNamedObjects().Event(EventId::kWaitForContinue);
    return waiting != nullptr && waiting->IsSet() ? int32_t{QxSuccess} : int32_t{QxError};
  };
  spec.useRcMutex = false;
  spec.handshake = Plain(EventId::kContinueAcquisition, kPoll10Reaches);
  return RunRequest(spec);
}

int32_t CloseRecorder() {
  RequestSpec spec;
  // The state rule stays at its default here. The check unmaps the buffers and always succeeds,
  // and the close counts as served once the recorder is no longer present.
  spec.check = [](UpdateThread& ctx) {
    ctx.UnMapBuffers();
    return int32_t{QxSuccess};
  };
  spec.handshake = Plain(EventId::kCloseSorvikRecorder, kPoll5);
  spec.handshake.timeoutText = "SorvikDll: Timeout in QxCloseSorvikRec()\n";
  spec.handshake.served = [](UpdateThread& ctx) { return !ctx.CheckRecorderPresent(); };
  return RunRequest(spec);
}

// Shared by the initialisation and automatic set-up exports, which differ only in event and poll.
// Both are refused while an acquisition is active.
int32_t DeviceRequest(EventId event, const PollSpec& poll) {
  RequestSpec spec;
  spec.state = StateRule::kRefuseWhileActive;
  spec.handshake = Plain(event, poll);
  return RunRequest(spec);
}

int32_t OnDemandMassCalibration(int32_t action) {
  // Action 0 arms and 1 executes; any other value returns QxInvalidParameter before a request is
  // built.
  if (action != 0 && action != 1) return QxInvalidParameter;
  RequestSpec spec;
  spec.state = StateRule::kRequireActive;
  spec.check = [](UpdateThread&) {
    DescriptorSnapshot snapshot;
    snapshot.Refresh();
    // The request goes on only when the refreshed RecalibFreq is 3, else QxError.
    return snapshot->RecalibFreq == 3 ? int32_t{QxSuccess} : int32_t{QxError};
  };
  spec.useRcMutex = false;
  spec.handshake =
      Plain(action == 0 ? EventId::kOnDemandRecalibArm : EventId::kOnDemandRecalibExecute, kPoll1SleepFirst);
  return RunRequest(spec);
}

int32_t KeepFileOpen(bool keepOpen) {
  RequestSpec spec;
  spec.state = StateRule::kRequireActive;
  spec.check = [](UpdateThread&) {
    DescriptorSnapshot snapshot;
    snapshot.Refresh();
    // An empty current data file name refuses the request with QxFileNotFound. keepOpen chooses
    // between the keep-open and allow-close events.
    return snapshot->CurrentDataFileName[0] == '\0' ? int32_t{QxFileNotFound} : int32_t{QxSuccess};
  };
  spec.useRcMutex = false;
  spec.handshake = Plain(keepOpen ? EventId::kKeepDatafileOpen : EventId::kAllowCloseDatafile, kPoll1SleepFirst);
  return RunRequest(spec);
}

}  // namespace
}  // namespace sorvik::acquisition

using sorvik::platform::GuardedExport;
namespace acq = sorvik::acquisition;

// Each export passes its own name and QxError to GuardedExport around one request function.
QX_EXPORT int32_t _QxStartAcquisition(void) {
  return GuardedExport("_QxStartAcquisition", int32_t{QxError}, [] { return acq::StartAcquisition(); });
}

QX_EXPORT int32_t _QxStopAcquisition(void) {
  return GuardedExport("_QxStopAcquisition", int32_t{QxError}, [] { return acq::StopAcquisition(); });
}

QX_EXPORT int32_t _QxContinueAcquisition(void) {
  return GuardedExport("_QxContinueAcquisition", int32_t{QxError}, [] { return acq::ContinueAcquisition(); });
}

QX_EXPORT int32_t _QxCloseSorvikRec(void) {
  return GuardedExport("_QxCloseSorvikRec", int32_t{QxError}, [] { return acq::CloseRecorder(); });
}

QX_EXPORT int32_t _QxInitializeDaqDevice(void) {
  return GuardedExport("_QxInitializeDaqDevice", int32_t{QxError},
                       [] { return acq::DeviceRequest(acq::EventId::kInitializeDaqDevice, acq::kPollInitializeDaq); });
}

QX_EXPORT int32_t _QxAutoSetupDaqDevice(void) {
  return GuardedExport("_QxAutoSetupDaqDevice", int32_t{QxError},
                       [] { return acq::DeviceRequest(acq::EventId::kAutoSetupDaqDevice, acq::kPollAutoSetupDaq); });
}

QX_EXPORT int32_t _QxOnDemandMassCalibration(int32_t action) {
  return GuardedExport("_QxOnDemandMassCalibration", int32_t{QxError},
                       [action] { return acq::OnDemandMassCalibration(action); });
}

QX_EXPORT int32_t _QxKeepFileOpen(bool keepOpen) {
  return GuardedExport("_QxKeepFileOpen", int32_t{QxError}, [keepOpen] { return acq::KeepFileOpen(keepOpen); });
}
