/*
 * Drives the older device through a message bus built from the facade's value map, filament and
 * pump pause. Commands are posted on the bus and take effect when Service pumps its queue, so the
 * commands here report success once posted rather than once done. Limits are always reported as
 * zero, and set files are ini files: saving writes them from the value map, and loading replays
 * them through this link's own setters.
 */
#include "facade/VmuLinks.h"
#include "setfiles/VmuIniSetFile.h"

namespace sorvik::powersupply {
namespace {

// RC_SHUTDOWN's lParam.
constexpr int32_t kPlainShutdown = 0;
// Passed only by IonModeShutdown; Shutdown passes kPlainShutdown.
constexpr int32_t kIonModeShutdown = 1;

}  // namespace

VmuOlderDeviceLink::VmuOlderDeviceLink(const VmuLinkSetup& setup)
    : VmuFacadeLink(setup), bus_(setup.values, setup.activeFilament, setup.pumpSleepMs) {}

VmuOlderDeviceLink::~VmuOlderDeviceLink() = default;

bool VmuOlderDeviceLink::Connect() { return bus_.Connect(); }

void VmuOlderDeviceLink::Disconnect() { bus_.Disconnect(); }

void VmuOlderDeviceLink::CancelRequests() { bus_.CancelPosts(); }

// The facade's connected state is not used here: the queue is pumped on every call, and the bus
// alone decides the result.
bool VmuOlderDeviceLink::Service(bool /*connected*/) {
  bus_.ProcessMsgQueue();
  return bus_.connected();
}

bool VmuOlderDeviceLink::SetTargetValue(int32_t code, double value) { return bus_.SetTargetValue(code, value); }

bool VmuOlderDeviceLink::Initialize() {
  bus_.PostInitialize();
  // True means the request was posted, not that the device has finished it.
  return true;
}

bool VmuOlderDeviceLink::SetAllVoltages() {
  bus_.PostSetAllVoltages();
  return true;
}

bool VmuOlderDeviceLink::Shutdown() {
  bus_.PostShutdown(kPlainShutdown);
  return true;
}

void VmuOlderDeviceLink::IonModeShutdown() { bus_.PostShutdown(kIonModeShutdown); }

void VmuOlderDeviceLink::ChangeIonMode(int32_t ionMode) { bus_.PostChangeIonMode(ionMode); }

bool VmuOlderDeviceLink::GetLimits(int32_t /*code*/, double& minimum, double& maximum) {
  // This device reports no limits; both bounds are set to zero and the call still succeeds.
  minimum = 0.0;
  maximum = 0.0;
  return true;
}

void VmuOlderDeviceLink::SetActiveFilament(int32_t filament) { bus_.PostFilament(filament); }

bool VmuOlderDeviceLink::SaveSetFile(const std::string& path) {
  // The ion mode written is the one the bus detected, beside the value map and the facade's
  // filament.
  return SaveVmuIniSetFile(path, values_, bus_.detectedIonMode(), activeFilament_);
}

// The filter is ignored. The filament goes through SetActiveFilament, so it is posted; the second
// action answers whether a code is in the value map; values go through SetTargetValue, whose
// result is dropped.
QxRetVal VmuOlderDeviceLink::LoadSetFile(const std::string& path, const VmuSetFileFilter& /*filter*/) {
  const VmuIniLoadActions actions{[this](int32_t filament) { SetActiveFilament(filament); },
                                  [this](int32_t code) { return values_.count(code) != 0; },
                                  [this](int32_t code, double value) { SetTargetValue(code, value); }};
  return LoadVmuIniSetFile(path, actions);
}

}  // namespace sorvik::powersupply
