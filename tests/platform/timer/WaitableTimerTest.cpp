/*
 * Checks that a timer created by one process sees each Set made through another handle, whether
 * from the helper process or a second Open in this process. It records this as a running count and
 * the last due time. Open alone fails with ENOENT for a timer nobody created.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include "../support/PlatformChild.h"
#include "TestSupport.h"
#include "platform/WaitableTimer.h"

namespace sorvik::platform {
namespace {

TEST(WaitableTimerTest, SetsFromEveryProcessAreObserved) {
  // errno is cleared so the check below reflects only Open.
  errno = 0;
  EXPECT_EQ(WaitableTimer::Open("SORVIKSetDio4Pulse"), nullptr);
  EXPECT_EQ(errno, ENOENT);

  auto recorder = WaitableTimer::CreateOrOpen("SORVIKSetDio4Pulse");
  ASSERT_TRUE(recorder);
  EXPECT_EQ(recorder->SetCount(), 0u);
  EXPECT_EQ(recorder->LastDueTime(), 0);

  auto child = test::StartPlatformChild();
  ASSERT_TRUE(child);
  ASSERT_TRUE(child->Command("timer-set SORVIKSetDio4Pulse -10000", "child: timer-set ok"));
  EXPECT_EQ(recorder->SetCount(), 1u);
  EXPECT_EQ(recorder->LastDueTime(), -10000);

  auto library = WaitableTimer::Open("SORVIKSetDio4Pulse");
  ASSERT_TRUE(library);
  ASSERT_TRUE(library->Set(-20000));
  EXPECT_EQ(recorder->SetCount(), 2u);
  EXPECT_EQ(recorder->LastDueTime(), -20000);

  // No process created this timer, so the helper's Open fails.
  ASSERT_TRUE(child->Command("timer-set SORVIKResetDio4Pulse 1", "child: timer-set missing"));
}

}  // namespace
}  // namespace sorvik::platform
