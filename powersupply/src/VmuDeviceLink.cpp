#include "VmuDeviceLink.h"

#include "VmuNetworkedLink.h"

namespace sorvik::powersupply {

std::unique_ptr<VmuDeviceLink> MakeDeviceLink(uint32_t deviceType, const VmuLinkSetup& setup) {
  switch (deviceType) {
    case 1:
      return std::make_unique<VmuNetworkedLink>(setup);
    default:
      // The older device (0) and the login variant (2) join here.
      return nullptr;
  }
}

}  // namespace sorvik::powersupply
