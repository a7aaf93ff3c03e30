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
  EXPECT_EQ(b->Wait(kInfinite), WaitStatus::kSignalled) << "a wait does not clear a manual-reset event";
  EXPECT_EQ(a->Wait(0), WaitStatus::kSignalled);
  ASSERT_TRUE(b->Reset());
  EXPECT_FALSE(a->IsSet());
  // A waiter that starts after a Set and Reset has nothing to see.
  a->Set();
  a->Reset();
  EXPECT_EQ(b->Wait(20), WaitStatus::kTimeout);
  EXPECT_EQ(a->Waiters(), 0u);

  // Opening again does not clear a set event.
  a->Set();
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
  ASSERT_TRUE(WaitFor([&] { return ev->Waiters() == 3; }));
  ev->Set();
  ev->Reset();
  for (auto& w : waiters) EXPECT_EQ(w.get(), WaitStatus::kSignalled);
  EXPECT_EQ(ev->Waiters(), 0u);
}

struct CrossCase {
  const char* label;
  bool childWaits;
  bool resetAfterSet;
};

void PrintTo(const CrossCase& c, std::ostream* os) { *os << c.label; }

class NamedEventAcrossProcesses : public ::testing::TestWithParam<CrossCase> {};

// The waiter is known to be inside Wait (Waiters() counts it) before the
// other process sets the event, so a Reset right after the Set must not
// lose the wake-up.
TEST_P(NamedEventAcrossProcesses, SetWakesWaiterInOtherProcess) {
  const CrossCase& c = GetParam();
  const std::string name = std::string("SORVIKCross") + c.label;
  auto ev = NamedEvent::CreateOrOpen(name);
  ASSERT_TRUE(ev);
  auto child = test::StartPlatformChild();
  ASSERT_TRUE(child);

  if (c.childWaits) {
    ASSERT_TRUE(child->WriteLine("event-wait " + name + " 20000"));
    ASSERT_TRUE(WaitFor([&] { return ev->Waiters() == 1; }));
    ev->Set();
    if (c.resetAfterSet) ev->Reset();
    auto line = child->WaitForLine("child: event-wait", std::chrono::seconds(30));
    ASSERT_TRUE(line);
    EXPECT_EQ(*line, "child: event-wait signalled");
  } else {
    auto waiter = std::async(std::launch::async, [&] { return ev->Wait(20000); });
    ASSERT_TRUE(WaitFor([&] { return ev->Waiters() == 1; }));
    const std::string command = c.resetAfterSet ? "event-set-reset" : "event-set";
    ASSERT_TRUE(child->Command(command + " " + name, "child: " + command + " done"));
    EXPECT_EQ(waiter.get(), WaitStatus::kSignalled);
  }
  EXPECT_EQ(ev->IsSet(), !c.resetAfterSet);
  EXPECT_EQ(ev->Waiters(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, NamedEventAcrossProcesses,
                         ::testing::Values(CrossCase{"ChildWaitsSet", true, false},
                                           CrossCase{"ChildWaitsSetThenReset", true, true},
                                           CrossCase{"ParentWaitsSet", false, false},
                                           CrossCase{"ParentWaitsSetThenReset", false, true}),
                         [](const auto& testInfo) { return std::string(testInfo.param.label); });

}  // namespace
}  // namespace sorvik::platform
