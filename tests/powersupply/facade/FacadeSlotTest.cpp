#include <gtest/gtest.h>

#include "VmuStandIn.h"
#include "facade/FacadeSlot.h"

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

// A connect for the linked target after a disconnect request that the
// update thread has not acted on yet: the caller is told "linked", so the
// link must stay.
TEST(FacadeSlotTest, ConnectAfterADisconnectRequestKeepsTheLink) {
  test::VmuStandIn standIn;
  ASSERT_TRUE(standIn.ready());
  const std::string host = standIn.Address();
  FacadeSlot slot;
  std::string otherHost;
  uint32_t otherType = 0;
  ASSERT_EQ(slot.ClaimConnect(host, 1, &otherHost, &otherType), FacadeSlot::Claim::kStarted);
  slot.Service();
  ASSERT_TRUE(slot.Connected());

  slot.SetConnectRequest(false);
  EXPECT_EQ(slot.ClaimConnect(host, 1, &otherHost, &otherType), FacadeSlot::Claim::kLinked);
  slot.Service();
  EXPECT_TRUE(slot.Connected());
  EXPECT_TRUE(slot.LinkedTo(host, 1));
  EXPECT_TRUE(FacadeSlot::Use(slot));
  // Another target is still refused.
  EXPECT_EQ(slot.ClaimConnect("10.0.0.6", 1, &otherHost, &otherType), FacadeSlot::Claim::kOther);
  EXPECT_EQ(otherHost, host);
  slot.Teardown();
}

}  // namespace
}  // namespace sorvik::powersupply
