/*
 * Tests a named, manual-reset event through handles, threads and processes: its set or clear
 * state, waits for it to be set, waits for it to clear, and a count for each kind of waiter.
 * Handles opened by the same name share one state. The waiter counts let a test know that a waiter
 * is inside its wait before the event changes. Cross-process cases run either the waiter or the
 * changer in a platform child, drive it with text commands and read its reply lines.
 */
#include <gtest/gtest.h>

#include <future>
#include <thread>
#include <vector>

#include "../support/PlatformChild.h"
#include "TestSupport.h"
#include "platform/NamedEvent.h"

namespace sorvik::platform {
namespace {

using test::WaitFor;

TEST(NamedEventTest, ManualResetStateSharedByHandles) {
  auto a = NamedEvent::CreateOrOpen("SORVIKStateEvent");
  auto b = NamedEvent::CreateOrOpen("SORVIKStateEvent");
  ASSERT_TRUE(a && b);

  EXPECT_EQ(a->Wait(0), WaitStatus::kTimeout) << "created clear";
  EXPECT_EQ(a->Wait(20), WaitStatus::kTimeout);
  ASSERT_TRUE(a->Set());
  EXPECT_TRUE(b->IsSet());
  // The event is already set, so even an infinite wait returns at once.
  EXPECT_EQ(b->Wait(kInfinite), WaitStatus::kSignalled) << "a wait does not clear a manual-reset event";
  EXPECT_EQ(a->Wait(0), WaitStatus::kSignalled);
  ASSERT_TRUE(b->Reset());
  EXPECT_FALSE(a->IsSet());
  // A waiter that starts after a Set and Reset has nothing to see.
  a->Set();
  a->Reset();
  // b's timed wait has ended, so it is no longer counted as a waiter.
  EXPECT_EQ(b->Wait(20), WaitStatus::kTimeout);
  EXPECT_EQ(a->Waiters(), 0u);

  // Opening again does not clear a set event.
  a->Set();
  // Opening an existing name joins that event rather than making a new, clear one.
  auto c = NamedEvent::CreateOrOpen("SORVIKStateEvent");
  ASSERT_TRUE(c);
  EXPECT_TRUE(c->IsSet());
}

TEST(NamedEventTest, SetThenResetReleasesEveryWaiterInThisProcess) {
  auto ev = NamedEvent::CreateOrOpen("SORVIKManyWaiters");
  ASSERT_TRUE(ev);
  std::vector<std::future<WaitStatus>> waiters;
  for (int i = 0; i < 3; ++i) {
    waiters.push_back(std::async(std::launch::async, [] {
      auto own = NamedEvent::CreateOrOpen("SORVIKManyWaiters");
      return own ? own->Wait(20000) : WaitStatus::kFailed;
    }));
  }
  // Changing the event only once all three threads are counted in their waits means a Set undone
  // at once cannot slip past a thread that has not started waiting. Such a thread would otherwise
  // time out after 20 s.
  ASSERT_TRUE(WaitFor([&] { return ev->Waiters() == 3; }));
  ev->Set();
  ev->Reset();
  for (auto& w : waiters) EXPECT_EQ(w.get(), WaitStatus::kSignalled);
  EXPECT_EQ(ev->Waiters(), 0u);
}

TEST(NamedEventTest, WaitForResetSleepsUntilTheEventClears) {
  auto ev = NamedEvent::CreateOrOpen("SORVIKResetWait");
  ASSERT_TRUE(ev);
  // A reset wait on a clear event is satisfied at once, even with no time limit.
  EXPECT_EQ(ev->WaitForReset(kInfinite), WaitStatus::kSignalled) << "a clear event is reset already";
  ev->Set();
  EXPECT_EQ(ev->WaitForReset(0), WaitStatus::kTimeout);
  EXPECT_EQ(ev->WaitForReset(20), WaitStatus::kTimeout);
  // Timed-out reset waits leave no count behind.
  EXPECT_EQ(ev->ResetWaiters(), 0u);

  // Every thread already waiting wakes, also when a Set follows the Reset
  // at once; a set-waiter is not woken by the Reset.
  std::vector<std::future<WaitStatus>> waiters;
  for (int i = 0; i < 3; ++i) {
    waiters.push_back(std::async(std::launch::async, [] {
      auto own = NamedEvent::CreateOrOpen("SORVIKResetWait");
      return own ? own->WaitForReset(20000) : WaitStatus::kFailed;
    }));
  }
  ASSERT_TRUE(WaitFor([&] { return ev->ResetWaiters() == 3; }));
  // Reset waiters are counted apart from set waiters.
  EXPECT_EQ(ev->Waiters(), 0u);
  ev->Reset();
  ev->Set();
  for (auto& w : waiters) EXPECT_EQ(w.get(), WaitStatus::kSignalled);
  EXPECT_EQ(ev->ResetWaiters(), 0u);
  // The Set that follows the Reset leaves the event set.
  EXPECT_TRUE(ev->IsSet());
}

struct CrossCase {
  const char* label;
  bool childWaits;
  bool forReset;  // the waiter waits for the event to clear instead of to be set
  bool flipBack;  // the other process undoes its change at once
};

void PrintTo(const CrossCase& c, std::ostream* os) { *os << c.label; }

class NamedEventAcrossProcesses : public ::testing::TestWithParam<CrossCase> {};

// The waiter is known to be inside its wait (the waiter count holds it)
// before the other process changes the event, so a change undone at once
// must not lose the wake-up.
TEST_P(NamedEventAcrossProcesses, ChangeWakesWaiterInOtherProcess) {
  const CrossCase& c = GetParam();
  // A name per case keeps the cases from sharing event state.
  const std::string name = std::string("SORVIKCross") + c.label;
  auto ev = NamedEvent::CreateOrOpen(name);
  ASSERT_TRUE(ev);
  // A reset wait only blocks if the event starts set.
  if (c.forReset) ev->Set();
  auto child = test::StartPlatformChild();
  ASSERT_TRUE(child);
  // The parent reads the count through its own handle while the waiter may be in the child, so the
  // counts are shared across processes.
  auto waiting = [&] { return (c.forReset ? ev->ResetWaiters() : ev->Waiters()) == 1; };
  const std::string wait = c.forReset ? "event-wait-reset" : "event-wait";
  const std::string change =
      c.forReset ? (c.flipBack ? "event-reset-set" : "event-reset") : (c.flipBack ? "event-set-reset" : "event-set");

  if (c.childWaits) {
    ASSERT_TRUE(child->WriteLine(wait + " " + name + " 20000"));
    ASSERT_TRUE(WaitFor(waiting));
    c.forReset ? ev->Reset() : ev->Set();
    if (c.flipBack) c.forReset ? ev->Set() : ev->Reset();
    // The reply is matched by its prefix, and the full line then shows whether the wait was
    // signalled or not.
    auto line = child->WaitForLine("child: " + wait + " ", test::kMustComeWait);
    ASSERT_TRUE(line);
    EXPECT_EQ(*line, "child: " + wait + " signalled");
  } else {
    auto waiter =
        std::async(std::launch::async, [&] { return c.forReset ? ev->WaitForReset(20000) : ev->Wait(20000); });
    ASSERT_TRUE(WaitFor(waiting));
    ASSERT_TRUE(child->Command(change + " " + name, "child: " + change + " done"));
    EXPECT_EQ(waiter.get(), WaitStatus::kSignalled);
  }
  // The event ends set exactly when forReset equals flipBack. For example, ChildWaitsSet (false,
  // false) ends set, and ParentWaitsSetThenReset (false, true) ends clear.
  EXPECT_EQ(ev->IsSet(), c.forReset == c.flipBack);
  EXPECT_EQ(ev->Waiters(), 0u);
  EXPECT_EQ(ev->ResetWaiters(), 0u);
}

// The last argument names each instance after its label.
INSTANTIATE_TEST_SUITE_P(Cases, NamedEventAcrossProcesses,
                         ::testing::Values(CrossCase{"ChildWaitsSet", true, false, false},
                                           CrossCase{"ChildWaitsSetThenReset", true, false, true},
                                           CrossCase{"ParentWaitsSet", false, false, false},
                                           CrossCase{"ParentWaitsSetThenReset", false, false, true},
                                           CrossCase{"ChildWaitsReset", true, true, false},
                                           CrossCase{"ChildWaitsResetThenSet", true, true, true},
                                           CrossCase{"ParentWaitsReset", false, true, false},
                                           CrossCase{"ParentWaitsResetThenSet", false, true, true}),
                         [](const auto& testInfo) { return std::string(testInfo.param.label); });

}  // namespace
}  // namespace sorvik::platform
