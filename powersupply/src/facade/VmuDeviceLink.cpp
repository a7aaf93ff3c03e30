/*
 * Holds what the link kinds share: the bookkeeping after a set value, and the choice of link class
 * by device type number.
 */
#include "facade/VmuDeviceLink.h"

#include "facade/VmuLinks.h"
#include "platform/Debug.h"

namespace sorvik::powersupply {

bool NoteSetValue(bool taken, VmuRcMap& values, int32_t code, double value) {
  if (!taken) {
    platform::DebugOutput("failed to set target value\n");
    return false;
  }
  // Only target and lastSet are written; the entry's other fields keep what the device last
  // reported.
  VmuRcValues& entry = values[code];
  entry.target = value;
  entry.lastSet = value;
  return true;
}

std::unique_ptr<VmuDeviceLink> MakeDeviceLink(uint32_t deviceType, const VmuLinkSetup& setup) {
  switch (deviceType) {
    case 0:
      return std::make_unique<VmuOlderDeviceLink>(setup);
    case 1:
      return std::make_unique<VmuNetworkedLink>(setup);
    case 2:
      return std::make_unique<VmuLoginLink>(setup);
    default:
      return nullptr;
  }
}

}  // namespace sorvik::powersupply
