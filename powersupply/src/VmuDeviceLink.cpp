/*
 * Chooses the device link for a device type: 0 the older device, 1 the networked supply, 2 the
 * login variant; any other type gives null, which callers must check.
 */
#include "VmuDeviceLink.h"

#include "VmuLoginLink.h"
#include "VmuNetworkedLink.h"
#include "VmuOlderDeviceLink.h"

namespace sorvik::powersupply {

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
