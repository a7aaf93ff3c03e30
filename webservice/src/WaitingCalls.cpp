/*
 * Bounds how many API calls may block in the acquisition library's waits at once. Each bounded
 * wait holds a WaitingPlace counted in a shared atomic, and a call that finds every place taken
 * returns QxTimeout at once instead of waiting.
 */
#include "WaitingCalls.h"

#include <algorithm>
#include <atomic>

#include "QxRetVal.h"
#include "SorvikDll.h"

namespace sorvik::ws {
namespace {

constexpr int kDefaultSlotCount = 4;

std::atomic<int> g_limit{WaitingCallLimitFor(kDefaultSlotCount)};
std::atomic<int> g_waiting{0};

// One place among the waiting calls, while it lives; ok() false when every
// place was taken.
class WaitingPlace {
 public:
  WaitingPlace() {
    int now = g_waiting.load();
    while (now < g_limit.load()) {
      // On failure `now` is reloaded, so the limit is checked again; a lowered limit only stops
      // new places.
      if (g_waiting.compare_exchange_weak(now, now + 1)) {
        ok_ = true;
        return;
      }
    }
  }
  WaitingPlace(const WaitingPlace&) = delete;
  WaitingPlace& operator=(const WaitingPlace&) = delete;
  ~WaitingPlace() {
    if (ok_) --g_waiting;
  }
  bool ok() const { return ok_; }

 private:
  bool ok_ = false;
};

}  // namespace

void SetWaitingCallLimit(int limit) { g_limit = std::max(limit, 1); }

int32_t ApiWaitForNewData(int32_t timeoutMs, SharedMemoryDescriptor* descriptor, bool waitForReset) {
  // A negative timeout neither takes a place nor is bounded.
  if (timeoutMs < 0) return _QxWaitForNewData(timeoutMs, descriptor, nullptr, waitForReset);
  const WaitingPlace place;
  if (!place.ok()) return QxTimeout;
  return _QxWaitForNewData(std::min(timeoutMs, kMaxApiWaitMs), descriptor, nullptr, waitForReset);
}

int32_t ApiWaitForEndOfAcquisition(int32_t timeoutMs) {
  const WaitingPlace place;
  if (!place.ok()) return QxTimeout;
  const int32_t bounded = timeoutMs < 0 ? kMaxApiWaitMs : std::min(timeoutMs, kMaxApiWaitMs);
  return _QxWaitForEndOfAcquisition(bounded);
}

}  // namespace sorvik::ws
