/*
 * Wraps a CVmu2O client: Connect logs in with the settings' credential and copies its values into
 * the facade's map, Service repeats the copy every 10th round, and the commands forward to the
 * client.
 */
#include "VmuLoginLink.h"

#include "DllSettings.h"
#include "platform/Debug.h"

namespace sorvik::powersupply {
namespace {

constexpr uint32_t kConnected = 1;
constexpr uint32_t kInitialized = 2;
constexpr uint32_t kShutDown = 4;
// The variant can always change its ion mode.
constexpr uint32_t kIonModeChangePossibleAndSupported = 8 | 16;
// 64 for positive and 96 for negative, in bits 5-6.
constexpr uint32_t kPositive = 2u << 5;
constexpr uint32_t kNegative = 3u << 5;

}  // namespace

VmuLoginLink::VmuLoginLink(const VmuLinkSetup& setup)
    : host_(setup.host), values_(setup.values), activeFilament_(setup.activeFilament) {}

VmuLoginLink::~VmuLoginLink() = default;

bool VmuLoginLink::Connect() {
  const DllSettings& settings = TheDllSettings();
  client_ = std::make_unique<CVmu2O>(host_, settings.vmu2OUser, settings.vmu2OPassword, settings.vmu2OHosts);
  if (!client_->connected()) {
    platform::DebugOutput("VmuRc::Connect: failed to connect to VMU2O\n");
    return false;
  }
  CopyValues();
  return true;
}

void VmuLoginLink::Disconnect() { client_.reset(); }

bool VmuLoginLink::Service(bool connected) {
  // Rounds 0, 10, 20 and so on copy, the first round included; the counter advances even while
  // disconnected, and the result is always the `connected` passed in.
  if (connected && queueCalls_ % kUpdateEveryRounds == 0) CopyValues();
  ++queueCalls_;
  return connected;
}

void VmuLoginLink::CopyValues() {
  // Update runs before the copy, so the map gets what the client has just read.
  client_->Update();
  client_->CopyToRcMap(values_);
}

bool VmuLoginLink::SetTargetValue(int32_t code, double value) {
  if (!client_->Vmu1SetTargetValue(code, value)) {
    platform::DebugOutput("failed to set target value\n");
    return false;
  }
  // The entry changes only after the client accepted the value, so a refused value leaves target
  // and last set value as they were.
  VmuRcValues& entry = values_[code];
  entry.target = value;
  entry.lastSet = value;
  return true;
}

uint32_t VmuLoginLink::Status() const {
  // Every flag is read from the client each time, so the word is only as fresh as the client's
  // state.
  return (client_->connected() ? kConnected : 0) | (client_->initialized() ? kInitialized : 0) |
         (client_->shutDown() ? kShutDown : 0) | kIonModeChangePossibleAndSupported |
         (client_->negativeIonMode() ? kNegative : kPositive);
}

}  // namespace sorvik::powersupply
