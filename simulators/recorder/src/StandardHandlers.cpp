// The requests the stand-in serves. Each area of requests installs its
// handlers from InstallStandardHandlers.
#include "platform/Debug.h"
#include "recorder/CommandHandlers.h"
#include "recorder/EventDataHandler.h"
#include "recorder/MassCalibHandlers.h"
#include "recorder/ParameterHandlers.h"
#include "recorder/RecorderNames.h"
#include "recorder/RecorderStandIn.h"
#include "recorder/UserDataHandlers.h"

namespace sorvik::sim {
namespace {

void InstallAcquisitionControl(RecorderStandIn& recorder) {
  // Start: mappings, then the mapped event, then the active event; the
  // dispatcher resets the start event afterwards.
  recorder.SetHandler(kStartEvent, [](RequestContext& ctx) {
    std::string error;
    if (!ctx.recorder().StartAcquisition(&error)) {
      ctx.Note("error", error);
      platform::DebugOutput("RecorderStandIn: start failed: " + error + "\n");
    }
  });
  recorder.SetHandler(kStopEvent, [](RequestContext& ctx) { ctx.recorder().StopAcquisition(); });
  // Close: the event is reset before presence clears, so a recorder started
  // later does not find a stale close request.
  recorder.SetHandler(kCloseEvent, [](RequestContext& ctx) {
    ctx.recorder().StopAcquisition();
    RecorderStandIn* r = &ctx.recorder();
    ctx.AfterReset([r] { r->EndByCloseRequest(); });
  });
}

}  // namespace

void InstallStandardHandlers(RecorderStandIn& recorder) {
  InstallAcquisitionControl(recorder);
  InstallCommandHandlers(recorder);
  InstallEventDataHandler(recorder);
  InstallUserDataHandlers(recorder);
  InstallParameterHandlers(recorder);
  InstallMassCalibHandlers(recorder);
}

}  // namespace sorvik::sim
