// WakeSignal: lets other threads cut one thread's timed pause short.
//
//   while (!stop) {
//     Work();
//     wake.Pause(std::chrono::milliseconds(200), stop);  // Wake() ends it early
//   }
//
// A Wake() that comes while the thread works is kept and ends its next
// Pause() at once; several Wake()s before a Pause() count as one.
//
// Thread-safety: Wake() from any thread; Pause() from one thread at a time.
// The lock is its own and held only inside these calls.
#ifndef SORVIK_COMMON_WAKE_SIGNAL_H_
#define SORVIK_COMMON_WAKE_SIGNAL_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace sorvik {

class WakeSignal {
 public:
  WakeSignal() = default;
  WakeSignal(const WakeSignal&) = delete;
  WakeSignal& operator=(const WakeSignal&) = delete;

  // Returns after `wait`, or sooner once woken or once `stop` is true (seen
  // at a Wake()); either way the wake is used up.
  void Pause(std::chrono::milliseconds wait, const std::atomic<bool>& stop) {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait_for(lock, wait, [&] { return woken_ || stop; });
    woken_ = false;
  }
  void Wake() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      woken_ = true;
    }
    cv_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool woken_ = false;  // guarded by mutex_
};

}  // namespace sorvik

#endif  // SORVIK_COMMON_WAKE_SIGNAL_H_
