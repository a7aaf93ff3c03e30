/*
 * Bounds the web API's waits on the recorder through three shared atomics: the limit of waiting
 * calls, the number of calls waiting now, and the shutdown flag. Each wait first takes a
 * WaitingPlace, which raises the count for its lifetime or fails at the limit. It then caps the
 * time-out and hands it to WaitInSlices, which calls the library in short slices and checks the
 * shutdown flag before each one. ApiWaitForNewData may wait in two phases, the second one for the
 * event reset.
 */
#include "methods/WaitingCalls.h"

#include <algorithm>
#include <atomic>

#include "QxRetVal.h"
#include "SorvikDll.h"
#include "platform/Time.h"

namespace sorvik::ws {
namespace {

constexpr int kDefaultSlotCount = 4;

// Starts at 3, which is WaitingCallLimitFor(4).
std::atomic<int> g_limit{WaitingCallLimitFor(kDefaultSlotCount)};
std::atomic<int> g_waiting{0};
std::atomic<bool> g_ended{false};

// One place among the waiting calls, while it lives; ok() false when every
// place was taken.
class WaitingPlace {
 public:
  WaitingPlace() {
    int now = g_waiting.load();
    while (now < g_limit.load()) {
      // When compare_exchange_weak fails it reloads now, so the limit is checked again against the
      // current count. With limit 3 and 3 calls waiting, the loop never runs and ok_ stays false.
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

void EndWaitingCalls() { g_ended = true; }

int32_t WaitInSlices(int32_t timeoutMs, LaterInactive inactive, const WaitSlice& slice, bool begun) {
  const uint32_t start = platform::TickCount();
  const auto limit = static_cast<uint32_t>(timeoutMs);
  uint32_t elapsed = 0;
  bool later = begun;
  do {
    if (g_ended.load()) return QxTimeout;
    const auto ms = static_cast<int32_t>(std::min<uint32_t>(limit - elapsed, kWaitSliceMs));
    const int32_t status = slice(ms);
    if (later && status == QxAcquisitionInactive) {
      if (inactive == LaterInactive::kAcquisitionEnded) return QxSuccess;
      // The library refused at once; this slice's time is waited here.
      platform::Sleep(static_cast<uint32_t>(ms));
    } else if (status != QxTimeout) {
      return status;
    }
    later = true;
    // Unsigned tick differences stay correct across a counter wrap. Clamping to limit keeps limit
    // - elapsed from underflowing in the next slice.
    elapsed = std::min(platform::TickCount() - start, limit);
  } while (elapsed < limit);
  return QxTimeout;
}

int32_t ApiWaitForNewData(int32_t timeoutMs, SharedMemoryDescriptor* descriptor, bool waitForReset) {
  if (timeoutMs < 0) return _QxWaitForNewData(timeoutMs, descriptor, nullptr, waitForReset);
  const WaitingPlace place;
  if (!place.ok()) return QxTimeout;
  const int32_t bounded = std::min(timeoutMs, kMaxApiWaitMs);
  const uint32_t start = platform::TickCount();
  const int32_t status = WaitInSlices(bounded, LaterInactive::kWaitOn, [&](int32_t ms) {
    return _QxWaitForNewData(ms, waitForReset ? nullptr : descriptor, nullptr, false);
  });
  if (status != QxSuccess || !waitForReset) return status;
  // The data event stays set until the recorder resets it; each slice sees
  // it set at once and then waits for the reset.
  const uint32_t elapsed = platform::TickCount() - start;
  // Example: with bounded 10000 and 10200 ms already spent, left is 0, and WaitInSlices still
  // makes one call. Because begun is set, an inactive acquisition there means wait on.
  const int32_t left = elapsed >= static_cast<uint32_t>(bounded) ? 0 : bounded - static_cast<int32_t>(elapsed);
  return WaitInSlices(
      left, LaterInactive::kWaitOn, [&](int32_t ms) { return _QxWaitForNewData(ms, descriptor, nullptr, true); },
      true);
}

int32_t ApiWaitForEndOfAcquisition(int32_t timeoutMs) {
  const WaitingPlace place;
  if (!place.ok()) return QxTimeout;
  const int32_t bounded = timeoutMs < 0 ? kMaxApiWaitMs : std::min(timeoutMs, kMaxApiWaitMs);
  return WaitInSlices(bounded, LaterInactive::kAcquisitionEnded,
                      [](int32_t ms) { return _QxWaitForEndOfAcquisition(ms); });
}

}  // namespace sorvik::ws
