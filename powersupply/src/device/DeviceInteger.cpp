#include "device/DeviceInteger.h"

#include <cmath>
#include <limits>

namespace sorvik::powersupply {

std::optional<int32_t> ToDeviceInteger(double value, double scale) {
  const double scaled = value * scale;
  if (!std::isfinite(scaled)) return std::nullopt;
  // std::round rounds half away from zero without the error of adding 0.5
  // first (0.49999999999999994 + 0.5 is 1.0).
  const double rounded = std::round(scaled);
  if (rounded < static_cast<double>(std::numeric_limits<int32_t>::min()) ||
      rounded > static_cast<double>(std::numeric_limits<int32_t>::max())) {
    return std::nullopt;
  }
  return static_cast<int32_t>(rounded);
}

}  // namespace sorvik::powersupply
