// Helpers of the value-exchange tests against the stand-in.
#ifndef SORVIK_TESTS_POWERSUPPLY_NEWVMU_NEW_VMU_EXCHANGE_SUPPORT_H_
#define SORVIK_TESTS_POWERSUPPLY_NEWVMU_NEW_VMU_EXCHANGE_SUPPORT_H_

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "VmuStandIn.h"
#include "TestSupport.h"

namespace sorvik::test {

// SDOs of the stand-in's built-in profile.
inline constexpr const char* kLens1SetSdo = "1F64010104";
inline constexpr const char* kLens1MonSdo = "1F64010204";
inline constexpr const char* kPressureMantSdo = "2A30010104";
inline constexpr const char* kPressureExpSdo = "2A30010204";
inline constexpr const char* kRfAmpMonSdo = "2B40020207";

// The read requests ("/cgi-bin/readsdo?...") of `log`, from entry `from` on.
inline std::vector<std::string> Reads(const std::vector<VmuLogLine>& log, size_t from = 0) {
  return RequestsIn(log, "/cgi-bin/readsdo?", from);
}

// Waits until the stand-in has logged at least `count` reads after entry
// `from`, asking it every 50 ms. Returns the log, or an empty one after the
// deadline.
inline std::vector<VmuLogLine> WaitForReads(VmuStandIn& standIn, size_t from, size_t count,
                                            std::chrono::milliseconds deadline = kMustComeWait) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (std::chrono::steady_clock::now() < end) {
    auto log = standIn.Log();
    if (Reads(log, from).size() >= count) return log;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return {};
}

// A clock the test moves by hand.
struct ManualClock {
  std::atomic<uint32_t> now{1000000};
  uint32_t operator()() const { return now.load(); }
};

}  // namespace sorvik::test

#endif  // SORVIK_TESTS_POWERSUPPLY_NEWVMU_NEW_VMU_EXCHANGE_SUPPORT_H_
