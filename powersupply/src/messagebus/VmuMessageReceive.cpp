// What the older power supply's control program reports, applied to the
// facade's values and the link's flags.
#include "messagebus/VmuMessageLink.h"

namespace sorvik::powersupply {
namespace {

// Only actions 1, 2 and 3 carry a value; messages with any other action are applied to no entry.
bool IsValueAction(int32_t action) {
  return action == VmuMessageLink::kMonitor || action == VmuMessageLink::kLastSetValue ||
         action == VmuMessageLink::kTargetValue;
}

// The caller has already checked the action, so the final branch is action 3. Both the last set
// value and the target mark the set side valid.
void Store(VmuRcValues& entry, int32_t action, double value) {
  if (action == VmuMessageLink::kMonitor) {
    entry.monitor = value;
    entry.monitorValid = true;
  } else if (action == VmuMessageLink::kLastSetValue) {
    entry.lastSet = value;
    entry.setValid = true;
  } else {
    entry.target = value;
    entry.setValid = true;
  }
}

}  // namespace

// The named commands; every other command is a module code.
const VmuMessageLink::Route VmuMessageLink::kRoutes[] = {
    {kFilamentNo, &VmuMessageLink::OnFilament},
    {kDisconnect, &VmuMessageLink::OnDisconnect},
    {kAcquireStatus, &VmuMessageLink::OnNoEffect},
    {kInitialize, &VmuMessageLink::OnInitialize},
    {kShutdown, &VmuMessageLink::OnShutdown},
    {kMemoMessage, &VmuMessageLink::OnNoEffect},
    {kSetAllVoltages, &VmuMessageLink::OnNoEffect},
    {kDetectedIonMode, &VmuMessageLink::OnDetectedIonMode},
    {kCanChangeIonMode, &VmuMessageLink::OnCanChangeIonMode},
    {kChangeIonModeSupported, &VmuMessageLink::OnChangeIonModeSupported},
    {kInitializeStatus, &VmuMessageLink::OnNoEffect},
    {kShutdownStatus, &VmuMessageLink::OnNoEffect},
    {kConnected, &VmuMessageLink::OnNoEffect},
    {kProgramVersion, &VmuMessageLink::OnProgramVersion},
    {kParameterCount, &VmuMessageLink::OnParameterCount},
    {kGetNextParameter, &VmuMessageLink::OnNextParameter},
};

// Linear search of kRoutes; a command not in the table, including unlisted 0xE0xx words, is taken
// as a module code.
void VmuMessageLink::ProcessVmuMsg(uint16_t command, int32_t action, int32_t value) {
  for (const Route& route : kRoutes) {
    if (route.command == command) return (this->*route.handler)(action, value);
  }
  OnModuleValue(command, action, value);
}

// The filament number is no module value: it is not scaled.
void VmuMessageLink::OnFilament(int32_t action, int32_t value) {
  // The active filament follows every filament message, whatever its action; only value actions
  // also reach the map entry for 27.
  activeFilament_ = value;
  if (IsValueAction(action)) Store(values_[kFilamentNo], action, value);
}

void VmuMessageLink::OnDisconnect(int32_t, int32_t) {
  // Forgetting the peer makes hasPeer() false, so every later post does nothing.
  peerWindow_ = 0;
  connected_ = false;
}

// Only action 1 carries the flag; a message with any other action leaves initialized_ as it was.
void VmuMessageLink::OnInitialize(int32_t action, int32_t value) {
  if (action == 1) initialized_ = value != 0;
}

void VmuMessageLink::OnShutdown(int32_t action, int32_t value) {
  if (action == 1) shutDown_ = value != 0;
}

void VmuMessageLink::OnDetectedIonMode(int32_t, int32_t value) { detectedIonMode_ = value; }

void VmuMessageLink::OnCanChangeIonMode(int32_t, int32_t value) { canChangeIonMode_ = value != 0; }

void VmuMessageLink::OnChangeIonModeSupported(int32_t, int32_t value) { ionModeChangeSupported_ = value != 0; }

void VmuMessageLink::OnProgramVersion(int32_t, int32_t value) { programVersion_ = DecodeVersion(value); }

void VmuMessageLink::OnParameterCount(int32_t, int32_t value) { reportedModuleCount_ = value; }

void VmuMessageLink::OnNextParameter(int32_t, int32_t value) {
  // Recorded before the zero check, so a reply of 0, which ends the module list, is still kept.
  lastModuleReply_ = value;
  if (value == 0) return;
  // A module already known keeps its values.
  VmuRcValues fresh;
  fresh.setValid = true;
  fresh.monitorValid = true;
  values_.emplace(value, fresh);
  // Each module reply asks for the next one, so the list is walked one module per round trip until
  // the program answers 0.
  PostToPeer(kGetNextParameter, 0);
}

void VmuMessageLink::OnNoEffect(int32_t, int32_t) {}

void VmuMessageLink::OnModuleValue(uint16_t code, int32_t action, int32_t value) {
  // Thousandths of the device unit; the division gives the nearest double.
  if (IsValueAction(action)) Store(values_[code], action, value / 1000.0);
}

}  // namespace sorvik::powersupply
