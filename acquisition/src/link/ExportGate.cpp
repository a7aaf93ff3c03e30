#include "link/ExportGate.h"

#include <chrono>

namespace sorvik::acquisition {

// The count and the flag are sequentially consistent: an entering caller
// counts itself in before it looks at the flag, and Close() sets the flag
// before it looks at the count, so at least one of them sees the other.

void ExportGate::Enter() {
  for (;;) {
    inFlight_.fetch_add(1);
    if (!closed_.load()) return;
    Leave();
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [&] { return !closed_.load(); });
  }
}

bool ExportGate::TryEnter() {
  inFlight_.fetch_add(1);
  if (!closed_.load()) return true;
  Leave();
  return false;
}

void ExportGate::Leave() {
  inFlight_.fetch_sub(1);
  if (closed_.load()) {
    // Taken so the wake-up cannot fall between Close()'s test and its wait.
    std::lock_guard<std::mutex> lock(mu_);
    cv_.notify_all();
  }
}

void ExportGate::Close(int own, const std::function<void()>& cancel) {
  // Again and again: a caller in flight may make what is to be cancelled
  // (a new context) after the first call.
  constexpr auto kCancelAgain = std::chrono::milliseconds(50);
  std::unique_lock<std::mutex> lock(mu_);
  closed_.store(true);
  while (inFlight_.load() > own) {
    if (cancel) {
      lock.unlock();
      cancel();
      lock.lock();
    }
    cv_.wait_for(lock, kCancelAgain, [&] { return inFlight_.load() <= own; });
  }
}

void ExportGate::Open() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    closed_.store(false);
  }
  cv_.notify_all();
}

}  // namespace sorvik::acquisition
