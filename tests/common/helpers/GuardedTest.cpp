#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "TestSupport.h"
#include "common/Guarded.h"

namespace sorvik {
namespace {

// A timed take while another thread holds the lock gives no access; once
// the holder lets go, the value is there with the holder's change.
TEST(Guarded, TimedTakeGivesNothingWhileAnotherThreadHoldsTheLock) {
  Guarded<int, std::timed_mutex> guarded(1);
  std::atomic<bool> held{false};
  std::atomic<bool> release{false};
  std::thread holder([&] {
    auto value = guarded.Lock();
    *value = 2;
    held = true;
    while (!release) std::this_thread::yield();
  });
  const bool wasHeld = test::WaitFor([&] { return held.load(); });
  if (wasHeld) {
    EXPECT_FALSE(guarded.TryLockFor(std::chrono::milliseconds(1)));
    const auto& constGuarded = guarded;
    EXPECT_FALSE(constGuarded.TryLockFor(std::chrono::milliseconds(1)));
  }
  release = true;
  holder.join();
  ASSERT_TRUE(wasHeld);
  const auto value = guarded.TryLockFor(std::chrono::milliseconds(1000));
  ASSERT_TRUE(value);
  EXPECT_EQ(*value, 2);
}

}  // namespace
}  // namespace sorvik
