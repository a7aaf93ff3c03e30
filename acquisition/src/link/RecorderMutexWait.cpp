#include "link/RecorderMutexWait.h"

#include <algorithm>

#include "platform/Time.h"

namespace sorvik::acquisition {
namespace {

// Short enough that a waiter answers "not running" about as soon as the
// recorder is gone; each slice is one timed lock call.
constexpr uint32_t kSliceMs = 10;
// A dying process's mutexes are given up thread by thread before its life
// sign goes; a mutex whose owner died is held only once the sign has stayed
// alive this long (or gone).
constexpr uint32_t kOwnerDeathSettleMs = 500;

// Whether the recorder `life` still runs once a mutex owner's death has
// settled: its own death shows within kOwnerDeathSettleMs.
bool LivesOnAfterOwnerDeath(UpdateThread& context, uint64_t life) {
  const uint32_t start = platform::TickCount();
  while (platform::TickCount() - start < kOwnerDeathSettleMs) {
    if (context.LiveRecorderStart() != life) return false;
    platform::Sleep(1);
  }
  return context.LiveRecorderStart() == life;
}

}  // namespace

RecorderMutexWait LockWhileRecorderLives(UpdateThread& context, uint64_t life, platform::NamedMutex& mutex,
                                         uint32_t ms) {
  const uint32_t start = platform::TickCount();
  for (;;) {
    if (life == 0 || context.LiveRecorderStart() != life) return RecorderMutexWait::kRecorderGone;
    const uint32_t waited = platform::TickCount() - start;
    const uint32_t slice = waited >= ms ? 0 : std::min(kSliceMs, ms - waited);
    const platform::WaitStatus status = mutex.Lock(slice);
    if (platform::Acquired(status)) {
      // Had because its owner died: that owner may have been the recorder.
      const bool lives = status == platform::WaitStatus::kAbandoned ? LivesOnAfterOwnerDeath(context, life)
                                                                    : context.LiveRecorderStart() == life;
      if (lives) return RecorderMutexWait::kHeld;
      mutex.Unlock();
      return RecorderMutexWait::kRecorderGone;
    }
    if (status != platform::WaitStatus::kTimeout) return RecorderMutexWait::kFailed;
    if (slice == 0) return RecorderMutexWait::kTimeout;
  }
}

}  // namespace sorvik::acquisition
