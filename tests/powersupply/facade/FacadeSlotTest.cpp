#include <gtest/gtest.h>

#include "FacadeSlot.h"

namespace sorvik::powersupply {
namespace {

TEST(FacadeSlotTest, ServiceFollowsTheRequest) {
  FacadeSlot slot;
  slot.Service();
  EXPECT_FALSE(FacadeSlot::Use(slot));
  EXPECT_FALSE(slot.ConnectFailed());

  // A type word no device link serves: one round reports the failure and
  // withdraws the request, so the caller's wait ends.
  slot.SetTarget("10.0.0.5", 0x0103);
  slot.SetConnectRequest(true);
  slot.Service();
  EXPECT_TRUE(slot.ConnectFailed());
  EXPECT_FALSE(slot.ConnectRequest());
  EXPECT_FALSE(slot.Connected());
  EXPECT_FALSE(FacadeSlot::Use(slot));
  EXPECT_EQ(slot.Host(), "10.0.0.5");
  EXPECT_EQ(slot.ConnectionType(), 0x0103u);

  slot.Teardown();
  EXPECT_EQ(slot.Host(), "");
  EXPECT_FALSE(slot.Connected());
}

}  // namespace
}  // namespace sorvik::powersupply
