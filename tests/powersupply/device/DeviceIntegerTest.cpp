/*
 * Tests ToDeviceInteger, which multiplies value by scale and rounds half away from zero into an
 * int32_t. It returns empty when the input or product is NaN or infinite, or when the rounded
 * result falls outside int32_t.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "device/DeviceInteger.h"

namespace sorvik::powersupply {
namespace {

TEST(DeviceIntegerTest, RoundsHalfAwayFromZero) {
  struct Case {
    double value;
    double scale;
    int32_t expected;
  };
  // Examples: 2.4996 × 1000 = 2499.6, which gives 2500; −0.0006 × 1000 = −0.6, which gives −1. For
  // 0.49999999999999994, adding 0.5 in double arithmetic already yields 1.0.
  const Case cases[] = {
      {2.4996, 1000, 2500},
      {-0.0004, 1000, 0},
      {-0.0006, 1000, -1},
      {2.5, 1, 3},
      {-2.5, 1, -3},
      {2.46, 10, 25},
      {2.44, 10, 24},
      {0.04, 10, 0},
      {-0.04, 10, 0},
      {0.49999999999999994, 1, 0},  // adding 0.5 first would give 1
      {2147483647, 1, 2147483647},
      {-2147483648.0, 1, std::numeric_limits<int32_t>::min()},
      {2147483647.4, 1, 2147483647},
  };
  for (const Case& c : cases) {
    const auto got = ToDeviceInteger(c.value, c.scale);
    ASSERT_TRUE(got.has_value()) << c.value << " x " << c.scale;
    EXPECT_EQ(*got, c.expected) << c.value << " x " << c.scale;
  }
}

TEST(DeviceIntegerTest, RefusesWhatNoDeviceIntegerCanHold) {
  const double inf = std::numeric_limits<double>::infinity();
  // 2147483.648 × 1000 = 2147483648 = 2^31, and 3 × 1e9 = 3e9; both exceed int32_t's maximum.
  const double refused[][2] = {
      {std::nan(""), 1},  {inf, 1},
      {-inf, 1000},       {1e300, 1},
      {1e300, 1e9},       // product infinite
      {2147483647.5, 1},  // rounds to 2^31
      {-2147483648.5, 1}, {2147483.648, 1000},
      {3.0, 1e9},
  };
  for (const auto& r : refused) EXPECT_FALSE(ToDeviceInteger(r[0], r[1]).has_value()) << r[0] << " x " << r[1];
}

}  // namespace
}  // namespace sorvik::powersupply
