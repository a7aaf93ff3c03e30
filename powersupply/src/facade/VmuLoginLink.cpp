/*
 * Drives the login variant through one CVmu2O client, made by Connect() from the host and the
 * settings' user, password and host list, and released by Disconnect(). Connect() reads once and
 * copies into the facade's map before it starts the client's background updates, so the values are
 * there from the start. Service() counts rounds from zero and copies on rounds 0, 10, 20 and so
 * on.
 */
#include "device/VmuStatusWord.h"
#include "facade/VmuLinks.h"
#include "platform/Debug.h"
#include "settings/DllSettings.h"

namespace sorvik::powersupply {

VmuLoginLink::VmuLoginLink(const VmuLinkSetup& setup) : VmuFacadeLink(setup) {}

VmuLoginLink::~VmuLoginLink() = default;

bool VmuLoginLink::Connect() {
  const DllSettings& settings = TheDllSettings();
  client_ = std::make_unique<CVmu2O>(host_, settings.vmu2OUser, settings.vmu2OPassword, settings.vmu2OHosts);
  if (!client_->connected()) {
    platform::DebugOutput("VmuRc::Connect: failed to connect to VMU2O\n");
    return false;
  }
  CopyValues();
  client_->StartUpdates();
  return true;
}

void VmuLoginLink::Disconnect() { client_.reset(); }

bool VmuLoginLink::Service(bool connected) {
  // The client's thread reads; the copy waits for no request.
  if (connected && queueCalls_ % kUpdateEveryRounds == 0) client_->CopyToRcMap(values_);
  ++queueCalls_;
  return connected;
}

void VmuLoginLink::CancelRequests() {
  // client_ is null before Connect() and after Disconnect(), so the cancel checks it first.
  if (client_) client_->CancelRequests();
}

void VmuLoginLink::CopyValues() {
  client_->Update();
  client_->CopyToRcMap(values_);
}

bool VmuLoginLink::SetTargetValue(int32_t code, double value) {
  return NoteSetValue(client_->Vmu1SetTargetValue(code, value), values_, code, value);
}

uint32_t VmuLoginLink::Status() const {
  // The variant can always change its ion mode.
  return (client_->connected() ? kStatusConnected : 0) | (client_->initialized() ? kStatusInitialised : 0) |
         (client_->shutDown() ? kStatusShutDown : 0) | kStatusIonModeChangePossible | kStatusIonModeChangeSupported |
         (client_->negativeIonMode() ? kStatusIonModeNegative : kStatusIonModePositive);
}

}  // namespace sorvik::powersupply
