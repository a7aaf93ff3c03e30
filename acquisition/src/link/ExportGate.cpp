#include "link/ExportGate.h"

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

void ExportGate::Leave() {
  inFlight_.fetch_sub(1);
  if (closed_.load()) {
    // Taken so the wake-up cannot fall between Close()'s test and its wait.
    std::lock_guard<std::mutex> lock(mu_);
    cv_.notify_all();
  }
}

void ExportGate::Close(int own) {
  std::unique_lock<std::mutex> lock(mu_);
  closed_.store(true);
  cv_.wait(lock, [&] { return inFlight_.load() <= own; });
}

void ExportGate::Open() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    closed_.store(false);
  }
  cv_.notify_all();
}

}  // namespace sorvik::acquisition
