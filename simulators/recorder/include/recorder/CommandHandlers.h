// The stand-in's side of the recorder commands that clients send through
// the request protocol: settings files, configuration windows, log entries
// and attributes of the data file, the variable-memories table and the
// manual continue. Device initialisation and set-up, on-demand calibration
// and the keep-file-open switch need no action and are served as they come;
// start, stop and close are the acquisition control's (StandardHandlers).
//
// Each handler reads the request's fields under the descriptor mutex and
// notes them in the request log:
//   settings files    chIniFileName (and writes the echo back)
//   config window     AttributeInt (the page)
//   log entry         AcquisitionLogText, AcquisitionLogTime
//   attribute         AttributeType, AttributeObject, AttributeName,
//                     AttributeInt, AttributeDouble, AcquisitionLogText
//   variable memories phase ("header" or "step <i>"), then EnableVarNbrMemories
//                     and NbrSteps, or CurrentStepAtBuf and
//                     NbrMemoriesForCurrentStep
//   continue          clears "SORVIKWaitForContinue"
//
// The knobs re-install the handlers they change; call them from any thread.
#ifndef SORVIK_SIMULATORS_RECORDER_COMMAND_HANDLERS_H_
#define SORVIK_SIMULATORS_RECORDER_COMMAND_HANDLERS_H_

#include <optional>
#include <string>

#include "recorder/RecorderStandIn.h"

namespace sorvik::sim {

// Installs the handlers above with the knobs at their defaults.
void InstallCommandHandlers(RecorderStandIn& recorder);

// The settings-file requests write `echo` back instead of the name they
// received (as a recorder that loaded or saved another file would);
// nullopt: the name itself.
void SetSettingsFileEcho(RecorderStandIn& recorder, std::optional<std::string> echo);

// While `fail`, attribute requests report failure the recorder's way, by
// changing AttributeType. Without a data file they fail always.
void SetAttributeFailure(RecorderStandIn& recorder, bool fail);

}  // namespace sorvik::sim

#endif  // SORVIK_SIMULATORS_RECORDER_COMMAND_HANDLERS_H_
