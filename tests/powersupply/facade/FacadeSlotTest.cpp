#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include "FacadeSlot.h"
#include "TestSupport.h"
#include "VmuStandIn.h"

namespace sorvik::powersupply {
namespace {

// One Service() round on a thread of its own, so that a round that waits
// for the device fails a deadline instead of holding up the test.
std::future<void> Round(FacadeSlot& slot) {
  return std::async(std::launch::async, [&slot] { slot.Service(); });
}

bool Returned(std::future<void>& round) {
  return round.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
}

// Connects the slot to `host` as the networked device.
void Link(FacadeSlot& slot, const std::string& host) {
  std::string otherHost;
  uint32_t otherType = 0;
  ASSERT_EQ(slot.ClaimConnect(host, 1, &otherHost, &otherType), FacadeSlot::Claim::kStarted);
  slot.Service();
  ASSERT_TRUE(test::WaitFor([&] { return slot.Connected(); }));
}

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
  ASSERT_TRUE(test::WaitFor([&] { return slot.ConnectFailed(); }));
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
  Link(slot, host);

  std::string otherHost;
  uint32_t otherType = 0;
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

// The update thread's round never waits for the device. A connect whose
// first request the device holds up (longer than the client's 5 s transfer
// limit) is still under way after the round that began it and after the
// next one; ending the device ends it as failed.
TEST(FacadeSlotTest, RoundsGoOnWhileTheDeviceHoldsUpAConnect) {
  std::optional<test::VmuStandIn> standIn(std::in_place);
  ASSERT_TRUE(standIn->ready());
  standIn->Must("delay /vmu.cfg 60000");
  FacadeSlot slot;
  slot.SetTarget(standIn->Address(), 1);
  slot.SetConnectRequest(true);

  auto first = Round(slot);
  EXPECT_TRUE(Returned(first)) << "the round waited for the connect";
  ASSERT_TRUE(test::WaitFor([&] { return !standIn->Requests("/vmu.cfg").empty(); }));
  auto next = Round(slot);
  EXPECT_TRUE(Returned(next));
  EXPECT_FALSE(slot.Connected());
  EXPECT_FALSE(slot.ConnectFailed()) << "the round waited for the connect";
  EXPECT_TRUE(slot.ConnectRequest());

  standIn.reset();
  EXPECT_TRUE(test::WaitFor([&] { return slot.ConnectFailed(); }));
  EXPECT_FALSE(slot.Connected());
  EXPECT_FALSE(FacadeSlot::Use(slot));
}

// Taking a link down waits for the command under way on it, but not on the
// update thread: the round that begins the drop returns while the command
// still holds the facade, the link counts as up (yet no longer linked for a
// claim) until the command ends, and is down after.
TEST(FacadeSlotTest, RoundsGoOnWhileADropWaitsForACommand) {
  test::VmuStandIn standIn;
  ASSERT_TRUE(standIn.ready());
  const std::string host = standIn.Address();
  FacadeSlot slot;
  Link(slot, host);
  auto command = std::make_unique<FacadeSlot::Command>(slot);
  ASSERT_TRUE(*command);

  slot.SetConnectRequest(false);
  auto round = Round(slot);
  EXPECT_TRUE(Returned(round)) << "the round waited for the command";
  EXPECT_TRUE(slot.Connected());
  EXPECT_FALSE(slot.LinkedTo(host, 1));
  EXPECT_FALSE(FacadeSlot::Use(slot));

  command.reset();
  EXPECT_TRUE(test::WaitFor([&] { return !slot.Connected(); }));
  round.get();
  slot.Teardown();
}

}  // namespace
}  // namespace sorvik::powersupply
