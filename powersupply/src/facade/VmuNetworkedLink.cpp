/*
 * Connects to the networked device through a CNewVmu client and keeps the facade's value map and
 * filament in step with it. Connect makes a new client, connects it with the host and option, and
 * checks that the resulting ion mode names one of the device's operation modes before the first
 * copy of values. Service repeats that copy only on some rounds. Every other call goes straight to
 * the client, so Connect must come first.
 */
#include "common/NumberText.h"
#include "facade/VmuLinks.h"
#include "platform/Debug.h"

namespace sorvik::powersupply {

VmuNetworkedLink::VmuNetworkedLink(const VmuLinkSetup& setup) : VmuFacadeLink(setup), option_(setup.option) {}

VmuNetworkedLink::~VmuNetworkedLink() = default;

bool VmuNetworkedLink::Connect() {
  // The client is made anew on each call and is kept even when the connect below fails.
  client_ = std::make_unique<CNewVmu>();
  if (!client_->Connect(host_, option_)) return false;
  // This check comes after the connect because the mode and the mode labels are read from the
  // client.
  if (!OptionSelectsARange()) {
    platform::DebugOutput("VmuRc::Connect: option " + ToString(option_) + " selects no range of the device\n");
    return false;
  }
  client_->Vmu1UpdateMapValues(values_, &activeFilament_);
  return client_->connected();
}

// The device's IONMODE, when it has one, has replaced the option by now.
bool VmuNetworkedLink::OptionSelectsARange() const {
  const int32_t mode = client_->ionMode();
  const size_t modes = client_->operationModeLabels().size();
  // With three labels, modes 0 to 2 pass and 3 fails; with no labels only mode 0 passes; a
  // negative mode always fails.
  return mode >= 0 && (modes == 0 ? mode == 0 : static_cast<size_t>(mode) < modes);
}

bool VmuNetworkedLink::Service(bool connected) {
  // The counter starts at 0, so the first round copies, and after that only every
  // kCopyEveryRounds-th round does; the counter advances whether or not the link is connected.
  if (connected && queueCalls_ % kCopyEveryRounds == 0) client_->Vmu1UpdateMapValues(values_, &activeFilament_);
  ++queueCalls_;
  return client_->connected();
}

bool VmuNetworkedLink::SetTargetValue(int32_t code, double value) {
  return NoteSetValue(client_->Vmu1SetTargetValue(code, value), values_, code, value);
}

void VmuNetworkedLink::CancelRequests() {
  if (client_) client_->CancelRequests();
}

uint32_t VmuNetworkedLink::Status() const { return client_->GetStatus(); }

bool VmuNetworkedLink::Initialize() { return client_->Initialize(); }

bool VmuNetworkedLink::SetAllVoltages() { return client_->SetAllValues(); }

bool VmuNetworkedLink::Shutdown() { return client_->Shutdown(); }

void VmuNetworkedLink::ChangeIonMode(int32_t ionMode) { client_->Vmu1SetIonMode(static_cast<uint32_t>(ionMode)); }

bool VmuNetworkedLink::GetLimits(int32_t code, double& minimum, double& maximum) {
  return client_->Vmu1GetLimits(code, minimum, maximum);
}

void VmuNetworkedLink::SetActiveFilament(int32_t filament) {
  // The device numbers filaments from 1 and the facade from 0, so filament 0 is sent as 1; the
  // facade's filament changes only when the device accepts the value.
  if (client_->SetModuleValue("FILAMENT_SELECT", filament + 1)) activeFilament_ = filament;
}

bool VmuNetworkedLink::IsTrigger(int32_t code) const { return client_->IsTrigger(code); }

bool VmuNetworkedLink::SaveSetFile(const std::string& path) { return client_->SaveSetFile(path); }

QxRetVal VmuNetworkedLink::LoadSetFile(const std::string& path, const VmuSetFileFilter& filter) {
  return client_->ReadSetFile(path, filter.blackList, filter.whiteList, filter.dataSourceNames,
                              filter.setDataSourceTarget);
}

}  // namespace sorvik::powersupply
