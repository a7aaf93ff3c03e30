// The one conversion of a value in engineering units to the integer a power
// supply device takes (value x scale, scale being 10^digits).
//
// Every write to a device goes through it, so no value that is not a number,
// infinite or beyond 32 bits can reach a supply as some arbitrary integer.
//
// Thread-safety: a pure function.
#ifndef SORVIK_POWERSUPPLY_DEVICE_INTEGER_H_
#define SORVIK_POWERSUPPLY_DEVICE_INTEGER_H_

#include <cstdint>
#include <optional>

namespace sorvik::powersupply {

// value x scale rounded half away from zero (2.5 -> 3, -2.5 -> -3,
// -0.4 -> 0). nullopt when value or the product is NaN or infinite, or when
// the rounded result lies outside the 32-bit signed range.
std::optional<int32_t> ToDeviceInteger(double value, double scale);

}  // namespace sorvik::powersupply

#endif  // SORVIK_POWERSUPPLY_DEVICE_INTEGER_H_
