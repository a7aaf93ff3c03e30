#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include "TestSupport.h"
#include "VmuStandIn.h"
#include "facade/FacadeSlot.h"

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

class FacadeSlotTest : public ::testing::Test {
 protected:
  // Starts the stand-in of the networked device and links the slot to it.
  void Link() {
    standIn_.emplace();
    ASSERT_TRUE(standIn_->ready());
    host_ = standIn_->Address();
    std::string otherHost;
    uint32_t otherType = 0;
    ASSERT_EQ(slot_.ClaimConnect(host_, 1, &otherHost, &otherType), FacadeSlot::Claim::kStarted);
    slot_.Service();
    ASSERT_TRUE(test::WaitFor([&] { return slot_.Connected(); }));
  }

  // Declared before the slot, so the slot goes while the device is there.
  std::optional<test::VmuStandIn> standIn_;
  std::string host_;
  FacadeSlot slot_;
};

TEST_F(FacadeSlotTest, ServiceFollowsTheRequest) {
  slot_.Service();
  EXPECT_FALSE(FacadeSlot::Use(slot_));
  EXPECT_FALSE(slot_.ConnectFailed());

  // A type word no device link serves: one round reports the failure and
  // withdraws the request, so the caller's wait ends.
  slot_.SetTarget("10.0.0.5", 0x0103);
  slot_.SetConnectRequest(true);
  slot_.Service();
  ASSERT_TRUE(test::WaitFor([&] { return slot_.ConnectFailed(); }));
  EXPECT_FALSE(slot_.ConnectRequest());
  EXPECT_FALSE(slot_.Connected());
  EXPECT_FALSE(FacadeSlot::Use(slot_));
  EXPECT_EQ(slot_.Host(), "10.0.0.5");
  EXPECT_EQ(slot_.ConnectionType(), 0x0103u);

  slot_.Teardown();
  EXPECT_EQ(slot_.Host(), "");
  EXPECT_FALSE(slot_.Connected());
}

// A connect for the linked target after a disconnect request that the
// update thread has not acted on yet: the caller is told "linked", so the
// link must stay.
TEST_F(FacadeSlotTest, ConnectAfterADisconnectRequestKeepsTheLink) {
  Link();

  std::string otherHost;
  uint32_t otherType = 0;
  slot_.SetConnectRequest(false);
  EXPECT_EQ(slot_.ClaimConnect(host_, 1, &otherHost, &otherType), FacadeSlot::Claim::kLinked);
  slot_.Service();
  EXPECT_TRUE(slot_.Connected());
  EXPECT_TRUE(slot_.LinkedTo(host_, 1));
  EXPECT_TRUE(FacadeSlot::Use(slot_));
  // Another target is still refused.
  EXPECT_EQ(slot_.ClaimConnect("10.0.0.6", 1, &otherHost, &otherType), FacadeSlot::Claim::kOther);
  EXPECT_EQ(otherHost, host_);
  slot_.Teardown();
}

// The update thread's round never waits for the device. A connect whose
// first request the device holds up (longer than the client's 5 s transfer
// limit) is still under way after the round that began it and after the
// next one; ending the device ends it as failed.
TEST_F(FacadeSlotTest, RoundsGoOnWhileTheDeviceHoldsUpAConnect) {
  standIn_.emplace();
  ASSERT_TRUE(standIn_->ready());
  standIn_->Must("delay /vmu.cfg 60000");
  slot_.SetTarget(standIn_->Address(), 1);
  slot_.SetConnectRequest(true);

  auto first = Round(slot_);
  EXPECT_TRUE(Returned(first)) << "the round waited for the connect";
  ASSERT_TRUE(test::WaitFor([&] { return !standIn_->Requests("/vmu.cfg").empty(); }));
  auto next = Round(slot_);
  EXPECT_TRUE(Returned(next));
  EXPECT_FALSE(slot_.Connected());
  EXPECT_FALSE(slot_.ConnectFailed()) << "the round waited for the connect";
  EXPECT_TRUE(slot_.ConnectRequest());

  standIn_.reset();
  EXPECT_TRUE(test::WaitFor([&] { return slot_.ConnectFailed(); }));
  EXPECT_FALSE(slot_.Connected());
  EXPECT_FALSE(FacadeSlot::Use(slot_));
}

// Taking a link down waits for the command under way on it, but not on the
// update thread: the round that begins the drop returns while the command
// still holds the facade, the link counts as up (yet no longer linked for a
// claim) until the command ends, and is down after.
TEST_F(FacadeSlotTest, RoundsGoOnWhileADropWaitsForACommand) {
  Link();
  auto command = std::make_unique<FacadeSlot::Command>(slot_);
  ASSERT_TRUE(*command);

  slot_.SetConnectRequest(false);
  auto round = Round(slot_);
  EXPECT_TRUE(Returned(round)) << "the round waited for the command";
  EXPECT_TRUE(slot_.Connected());
  EXPECT_FALSE(slot_.LinkedTo(host_, 1));
  EXPECT_FALSE(FacadeSlot::Use(slot_));

  command.reset();
  EXPECT_TRUE(test::WaitFor([&] { return !slot_.Connected(); }));
  round.get();
  slot_.Teardown();
}

// Commands behind a running one: at most `waiting` of them wait, for at
// most `waitMs`; one beyond the limit is busy at once, one that waited out
// the bound is busy then. Cancelling ends the waiting ones at once (long
// before their bound), without a facade, and later ones start without one.
TEST_F(FacadeSlotTest, CommandsWaitWithinTheirLimitsUntilCancelled) {
  using Clock = std::chrono::steady_clock;
  const auto waiter = [](FacadeSlot& slot) {
    return std::async(std::launch::async, [&slot] {
      const FacadeSlot::Command command(slot);
      return command.busy() ? std::string("busy") : command ? std::string("facade") : std::string("none");
    });
  };
  {
    FacadeSlot slot(FacadeSlot::CommandLimits{300, 2});
    auto running = std::make_unique<FacadeSlot::Command>(slot);
    ASSERT_FALSE(running->busy());
    auto first = waiter(slot);
    auto second = waiter(slot);
    ASSERT_TRUE(test::WaitFor([&] { return slot.WaitingCommands() == 2; }));
    const auto refusedAt = Clock::now();
    EXPECT_TRUE(FacadeSlot::Command(slot).busy()) << "beyond the limit";
    EXPECT_LT(Clock::now() - refusedAt, std::chrono::milliseconds(250)) << "refused without waiting";
    EXPECT_EQ(first.get(), "busy");
    EXPECT_EQ(second.get(), "busy");
    running.reset();
    EXPECT_EQ(waiter(slot).get(), "none") << "starts once none runs";
  }
  {
    FacadeSlot slot(FacadeSlot::CommandLimits{600000, 2});
    auto running = std::make_unique<FacadeSlot::Command>(slot);
    auto first = waiter(slot);
    auto second = waiter(slot);
    ASSERT_TRUE(test::WaitFor([&] { return slot.WaitingCommands() == 2; }));
    slot.CancelCommands();
    ASSERT_EQ(first.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    ASSERT_EQ(second.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(first.get(), "none");
    EXPECT_EQ(second.get(), "none");
    running.reset();
    EXPECT_EQ(waiter(slot).get(), "none");
  }
}

// Cancelling reaches the running command's device request: a shut-down
// the device holds up ends long before the request's own 5 s time-out.
TEST_F(FacadeSlotTest, CancelCutsTheRunningCommandsRequestShort) {
  Link();
  standIn_->Must("delay /cgi-bin/writesdo 60000");
  const size_t from = standIn_->Log().size();
  auto shutdown = std::async(std::launch::async, [this] {
    const FacadeSlot::Command command(slot_);
    return command && command->link()->Shutdown();
  });
  ASSERT_TRUE(test::WaitFor([&] { return !standIn_->Requests("/cgi-bin/writesdo?", from).empty(); }));
  const auto cancelledAt = std::chrono::steady_clock::now();
  slot_.CancelCommands();
  ASSERT_EQ(shutdown.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_FALSE(shutdown.get());
  EXPECT_LT(std::chrono::steady_clock::now() - cancelledAt, std::chrono::milliseconds(4000));
  slot_.Teardown();
}

}  // namespace
}  // namespace sorvik::powersupply
