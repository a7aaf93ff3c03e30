#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <future>
#include <string>

#include "../support/PlatformChild.h"
#include "TestSupport.h"
#include "platform/LifeSign.h"
#include "platform/ObjectNames.h"

namespace sorvik::platform {
namespace {

constexpr const char* kSign = "SORVIKRecorderLifeSign";

TEST(LifeSignTest, NeverHeldSignCannotBeWatched) {
  errno = 0;
  EXPECT_EQ(LifeSign::Watch(kSign), nullptr);
  EXPECT_EQ(errno, ENOENT);
}

// Each hold is one more start; an observer sees the holder's start while it
// holds and 0 between holders; only one hold at a time, even in one process.
TEST(LifeSignTest, HoldsCountStartsAndObserversFollowThem) {
  auto first = LifeSign::Hold(kSign);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->Start(), 1u);
  EXPECT_EQ(first->LiveStart(), 1u);

  auto observer = LifeSign::Watch(kSign);
  ASSERT_TRUE(observer);
  EXPECT_EQ(observer->Start(), 0u);
  EXPECT_EQ(observer->LiveStart(), 1u);

  errno = 0;
  EXPECT_EQ(LifeSign::Hold(kSign), nullptr);
  EXPECT_EQ(errno, EAGAIN);
  // From another thread as well: the lock belongs to the open object, not to a thread.
  EXPECT_EQ(std::async(std::launch::async, [] { return LifeSign::Hold(kSign) == nullptr; }).get(), true);

  first.reset();
  EXPECT_EQ(observer->LiveStart(), 0u);
  EXPECT_FALSE(observer->Alive());

  auto second = LifeSign::Hold(kSign);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->Start(), 2u);
  EXPECT_EQ(observer->LiveStart(), 2u);
  EXPECT_TRUE(observer->Alive());
}

// A holder that is killed, or ends without giving the sign up, leaves no
// sign behind; the next holder, in any process, counts on.
TEST(LifeSignTest, SignDiesWithItsProcess) {
  auto child = test::StartPlatformChild();
  ASSERT_TRUE(child);
  EXPECT_EQ(child->Command(std::string("life-hold ") + kSign, "child: life-hold").value_or(""), "child: life-hold 1");
  auto observer = LifeSign::Watch(kSign);
  ASSERT_TRUE(observer);
  EXPECT_EQ(observer->LiveStart(), 1u);
  EXPECT_EQ(LifeSign::Hold(kSign), nullptr) << "held by the child";

  child->Kill(SIGKILL);
  ASSERT_TRUE(child->Wait().has_value());
  EXPECT_EQ(observer->LiveStart(), 0u);

  auto second = test::StartPlatformChild();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->Command(std::string("life-hold ") + kSign, "child: life-hold").value_or(""), "child: life-hold 2");
  EXPECT_EQ(observer->LiveStart(), 2u);
  ASSERT_TRUE(second->WriteLine("exit 0"));
  ASSERT_TRUE(second->Wait().has_value());
  EXPECT_EQ(observer->LiveStart(), 0u);

  auto mine = LifeSign::Hold(kSign);
  ASSERT_TRUE(mine);
  EXPECT_EQ(mine->Start(), 3u);
}

// An observer opened on an object that was removed (a namespace clean-up)
// follows the new object of the same name.
TEST(LifeSignTest, ObserverFollowsAnObjectMadeAgain) {
  auto old = LifeSign::Hold(kSign);
  ASSERT_TRUE(old);
  auto observer = LifeSign::Watch(kSign);
  ASSERT_TRUE(observer);
  old.reset();
  EXPECT_GE(RemoveNamespaceObjects(), 1);

  auto fresh = LifeSign::Hold(kSign);
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->Start(), 1u) << "the count starts over with the object";
  EXPECT_EQ(observer->LiveStart(), 1u);
}

}  // namespace
}  // namespace sorvik::platform
