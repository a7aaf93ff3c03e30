/*
 * Tests NamedMutex: exclusion between processes through a PlatformChild helper, recursive
 * ownership when one thread locks through two handles, and that closing a handle keeps the lock.
 * It also checks that a mutex whose owner died goes to the next locker as abandoned and is
 * reported once. TryFromOtherThread probes from a separate thread with its own handle, because a
 * probe from the owning thread would succeed recursively.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <future>

#include "../support/PlatformChild.h"
#include "TestSupport.h"
#include "platform/NamedMutex.h"

namespace sorvik::platform {
namespace {

// Lock(0) from a thread of its own through a handle of its own, unlocking at
// once when it got the mutex.
WaitStatus TryFromOtherThread(const char* name) {
  // get() blocks until the probe thread ends, so the caller has its status before going on.
  return std::async(std::launch::async,
                    [name] {
                      auto m = NamedMutex::CreateOrOpen(name);
                      if (!m) return WaitStatus::kFailed;
                      const WaitStatus s = m->Lock(0);
                      if (Acquired(s)) m->Unlock();
                      return s;
                    })
      .get();
}

TEST(NamedMutexTest, ExcludesAcrossProcesses) {
  auto m = NamedMutex::CreateOrOpen("SorvikDll_MapBuffers_Mutex");
  ASSERT_TRUE(m);
  auto child = test::StartPlatformChild();
  ASSERT_TRUE(child);

  auto r = child->Command("mutex-lock SorvikDll_MapBuffers_Mutex 0", "child: mutex-lock");
  ASSERT_EQ(r.value_or(""), "child: mutex-lock signalled");
  // While the child owns the mutex, Lock(0) and Lock(30) both time out, and Unlock fails because
  // this process does not own it.
  EXPECT_EQ(m->Lock(0), WaitStatus::kTimeout);
  EXPECT_EQ(m->Lock(30), WaitStatus::kTimeout);
  EXPECT_FALSE(m->Unlock()) << "not the owner";

  // Waits while the child releases.
  ASSERT_TRUE(child->WriteLine("mutex-unlock SorvikDll_MapBuffers_Mutex"));
  // The unlock command is sent without reading its answer, so this Lock can block while the child
  // releases; the answer is read only afterwards.
  EXPECT_EQ(m->Lock(20000), WaitStatus::kSignalled);
  EXPECT_EQ(child->WaitForLine("child: mutex-unlock").value_or(""), "child: mutex-unlock true");

  // Now this process owns it; the child is shut out.
  r = child->Command("mutex-lock SorvikDll_MapBuffers_Mutex 30", "child: mutex-lock");
  EXPECT_EQ(r.value_or(""), "child: mutex-lock timeout");
  r = child->Command("mutex-unlock SorvikDll_MapBuffers_Mutex", "child: mutex-unlock");
  EXPECT_EQ(r.value_or(""), "child: mutex-unlock false");
  EXPECT_TRUE(m->Unlock());
  // Once this process has unlocked, the child's long wait succeeds.
  r = child->Command("mutex-lock SorvikDll_MapBuffers_Mutex 20000", "child: mutex-lock");
  EXPECT_EQ(r.value_or(""), "child: mutex-lock signalled");
}

TEST(NamedMutexTest, TwoHandlesInOneThreadAreOneRecursiveOwner) {
  auto mapBuffers = NamedMutex::CreateOrOpen("SORVIKTwoHandles_Mutex");
  auto rc = NamedMutex::CreateOrOpen("SORVIKTwoHandles_Mutex");
  ASSERT_TRUE(mapBuffers && rc);

  // Three acquisitions in all, one through mapBuffers and two through rc, all by this one thread.
  ASSERT_EQ(mapBuffers->Lock(1000), WaitStatus::kSignalled);
  ASSERT_EQ(rc->Lock(0), WaitStatus::kSignalled) << "taken again through the second handle";
  ASSERT_EQ(rc->Lock(kInfinite), WaitStatus::kSignalled);
  EXPECT_EQ(TryFromOtherThread("SORVIKTwoHandles_Mutex"), WaitStatus::kTimeout);

  EXPECT_TRUE(mapBuffers->Unlock());
  EXPECT_TRUE(rc->Unlock());
  // Two unlocks leave one of the three levels held.
  EXPECT_EQ(TryFromOtherThread("SORVIKTwoHandles_Mutex"), WaitStatus::kTimeout) << "one level still held";
  EXPECT_TRUE(mapBuffers->Unlock());
  EXPECT_EQ(TryFromOtherThread("SORVIKTwoHandles_Mutex"), WaitStatus::kSignalled);
  EXPECT_FALSE(rc->Unlock()) << "released as often as taken";
}

TEST(NamedMutexTest, ClosingTheHandleDoesNotRelease) {
  auto first = NamedMutex::CreateOrOpen("SORVIKSharedMemoryDescriptorExclusiveAccess");
  ASSERT_TRUE(first);
  ASSERT_EQ(first->Lock(0), WaitStatus::kSignalled);
  // Destroying a locked handle leaves this thread as owner, so another thread still times out and
  // a new handle in this same thread can unlock it.
  first.reset();
  EXPECT_EQ(TryFromOtherThread("SORVIKSharedMemoryDescriptorExclusiveAccess"), WaitStatus::kTimeout);

  auto second = NamedMutex::CreateOrOpen("SORVIKSharedMemoryDescriptorExclusiveAccess");
  ASSERT_TRUE(second);
  EXPECT_TRUE(second->Unlock());
  EXPECT_EQ(TryFromOtherThread("SORVIKSharedMemoryDescriptorExclusiveAccess"), WaitStatus::kSignalled);
}

struct DeathCase {
  const char* label;
  bool killWhileWaiting;  // else the owner exits before anyone waits
};

// Makes gtest print the case label rather than the raw bytes of the struct.
void PrintTo(const DeathCase& c, std::ostream* os) { *os << c.label; }

class NamedMutexAbandoned : public ::testing::TestWithParam<DeathCase> {};

TEST_P(NamedMutexAbandoned, NextWaiterAcquiresAsAbandoned) {
  // Captures debug output so the abandonment report can be counted.
  test::DebugCapture capture;
  // Each case gets its own mutex name, so one case's abandoned state cannot reach the other.
  const std::string name = std::string("SORVIKAbandoned") + GetParam().label;
  auto m = NamedMutex::CreateOrOpen(name);
  ASSERT_TRUE(m);
  auto child = test::StartPlatformChild();
  ASSERT_TRUE(child);
  auto r = child->Command("mutex-lock " + name + " 0", "child: mutex-lock");
  ASSERT_EQ(r.value_or(""), "child: mutex-lock signalled");

  WaitStatus status;
  if (GetParam().killWhileWaiting) {
    // The waiter blocks in Lock(20000) while the child still owns the mutex; killing the child
    // then hands the mutex to it.
    auto waiter = std::async(std::launch::async, [&] {
      const WaitStatus s = m->Lock(20000);
      if (Acquired(s)) m->Unlock();
      return s;
    });
    child->Kill(SIGKILL);
    status = waiter.get();
  } else {
    // The child exits normally while still owning the mutex, and only afterwards does Lock(0) try
    // it.
    child->WriteLine("exit 0");
    ASSERT_EQ(child->Wait().value_or(-1), 0);
    status = m->Lock(0);
    if (Acquired(status)) {
      EXPECT_TRUE(m->Unlock());
    }
  }
  EXPECT_EQ(status, WaitStatus::kAbandoned);
  // Exactly one report, naming the mutex.
  EXPECT_EQ(capture.Count("platform: mutex " + name + " abandoned by its previous owner\n"), 1);

  // Made consistent: usable as before, and no second report.
  EXPECT_EQ(m->Lock(1000), WaitStatus::kSignalled);
  EXPECT_TRUE(m->Unlock());
  EXPECT_EQ(TryFromOtherThread(name.c_str()), WaitStatus::kSignalled);
  EXPECT_EQ(capture.CountContaining("abandoned"), 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, NamedMutexAbandoned,
                         ::testing::Values(DeathCase{"OwnerExited", false}, DeathCase{"OwnerKilledWhileWaiting", true}),
                         [](const auto& testInfo) { return std::string(testInfo.param.label); });

}  // namespace
}  // namespace sorvik::platform
