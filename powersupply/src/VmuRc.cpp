#include "VmuRc.h"

#include <utility>

namespace sorvik::powersupply {

VmuRc::VmuRc(std::string host, uint32_t connectionType) : host_(std::move(host)), connectionType_(connectionType) {}

VmuRc::~VmuRc() {
  if (connected_) Disconnect();
}

// No device link is available in this build, whatever the type word asks for.
bool VmuRc::Connect() {
  connected_ = false;
  return false;
}

void VmuRc::Disconnect() { connected_ = false; }

void VmuRc::ProcessMsgQueue() {}

}  // namespace sorvik::powersupply
