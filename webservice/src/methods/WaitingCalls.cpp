#include "methods/WaitingCalls.h"

#include <algorithm>
#include <atomic>

#include "QxRetVal.h"
#include "SorvikDll.h"
#include "platform/Time.h"

namespace sorvik::ws {
namespace {

constexpr int kDefaultSlotCount = 4;

std::atomic<int> g_limit{WaitingCallLimitFor(kDefaultSlotCount)};
std::atomic<int> g_waiting{0};
std::atomic<bool> g_ended{false};

// Calls `wait(slice, first)` with time-outs of at most kWaitSliceMs until it
// answers other than QxTimeout, `timeoutMs` has passed, or waiting calls
// were ended. A time-out of 0 still makes one call.
template <typename Wait>
int32_t WaitInSlices(int32_t timeoutMs, Wait wait) {
  const uint32_t start = platform::TickCount();
  const auto limit = static_cast<uint32_t>(timeoutMs);
  uint32_t elapsed = 0;
  bool first = true;
  do {
    if (g_ended.load()) return QxTimeout;
    const int32_t status = wait(static_cast<int32_t>(std::min<uint32_t>(limit - elapsed, kWaitSliceMs)), first);
    if (status != QxTimeout) return status;
    first = false;
    elapsed = std::min(platform::TickCount() - start, limit);
  } while (elapsed < limit);
  return QxTimeout;
}

// A later slice that finds no acquisition (or no recorder) tells what
// happened during the wait, which one whole call would not have looked at.
bool EndedMeanwhile(int32_t status) { return status == QxAcquisitionInactive || status == QxRecorderNotRunning; }

// One place among the waiting calls, while it lives; ok() false when every
// place was taken.
class WaitingPlace {
 public:
  WaitingPlace() {
    int now = g_waiting.load();
    while (now < g_limit.load()) {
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

int32_t ApiWaitForNewData(int32_t timeoutMs, SharedMemoryDescriptor* descriptor, bool waitForReset) {
  if (timeoutMs < 0) return _QxWaitForNewData(timeoutMs, descriptor, nullptr, waitForReset);
  const WaitingPlace place;
  if (!place.ok()) return QxTimeout;
  const int32_t bounded = std::min(timeoutMs, kMaxApiWaitMs);
  const uint32_t start = platform::TickCount();
  // One whole call waits on the data event alone: an acquisition that ends
  // meanwhile leaves it waiting out its time-out.
  auto dataSlice = [](int32_t slice, bool first, auto call) {
    const int32_t status = call(slice);
    if (first || !EndedMeanwhile(status)) return status;
    platform::Sleep(static_cast<uint32_t>(slice));
    return int32_t{QxTimeout};
  };
  const int32_t status = WaitInSlices(bounded, [&](int32_t slice, bool first) {
    return dataSlice(slice, first, [&](int32_t ms) {
      return _QxWaitForNewData(ms, waitForReset ? nullptr : descriptor, nullptr, false);
    });
  });
  if (status != QxSuccess || !waitForReset) return status;
  // The data event stays set until the recorder resets it; each slice sees
  // it set at once and then waits for the reset.
  const uint32_t elapsed = platform::TickCount() - start;
  const int32_t left = elapsed >= static_cast<uint32_t>(bounded) ? 0 : bounded - static_cast<int32_t>(elapsed);
  // The call began with the first phase, so every slice here is a later one.
  return WaitInSlices(left, [&](int32_t slice, bool /*first*/) {
    return dataSlice(slice, false, [&](int32_t ms) { return _QxWaitForNewData(ms, descriptor, nullptr, true); });
  });
}

int32_t ApiWaitForEndOfAcquisition(int32_t timeoutMs) {
  const WaitingPlace place;
  if (!place.ok()) return QxTimeout;
  const int32_t bounded = timeoutMs < 0 ? kMaxApiWaitMs : std::min(timeoutMs, kMaxApiWaitMs);
  // One whole call answers QxSuccess when the acquisition ends (or the
  // recorder leaves) while it waits.
  return WaitInSlices(bounded, [](int32_t slice, bool first) {
    const int32_t status = _QxWaitForEndOfAcquisition(slice);
    return !first && EndedMeanwhile(status) ? int32_t{QxSuccess} : status;
  });
}

}  // namespace sorvik::ws
