// Power-supply commands behind a device that holds its answers
// (sorvikvmu-standin in its own process, its writes delayed for a minute):
// no queue without bound, and a clean-up that cancels what runs and waits.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "SorvikDll.h"
#include "TestSupport.h"
#include "VmuStandIn.h"
#include "link/Library.h"

namespace sorvik::powersupply {
namespace {

using Clock = std::chrono::steady_clock;

// The client's limit of one device request.
constexpr auto kRequestTimeout = std::chrono::seconds(5);
// The library's limits of commands waiting for a running one.
constexpr int kWaitingLimit = 8;
constexpr auto kWaitBound = std::chrono::seconds(5);
// What a busy machine may add to the bounds under test.
constexpr auto kSlack = std::chrono::seconds(10);

struct Answer {
  int32_t result = -1;
  Clock::time_point end;
  Clock::duration took{};
};

class VmuCommandQueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    standIn_.emplace();
    ASSERT_TRUE(standIn_->ready());
    ASSERT_EQ(_QxVmuConnect2(standIn_->Address().c_str(), 1), QxSuccess);
    standIn_->Must("delay /cgi-bin/writesdo 60000");
  }

  void TearDown() override {
    // The device goes first: a request it still holds ends at once, so
    // callers still queued (as they were before the bound) drain quickly.
    standIn_.reset();
    for (std::thread& t : callers_) t.join();
    _QxCleanupDll();
  }

  // Starts `count` shut-down commands, each on a thread of its own.
  void StartShutdowns(int count) {
    const size_t first = answers_.size();
    answers_.resize(first + static_cast<size_t>(count));
    for (size_t i = first; i < answers_.size(); ++i) {
      callers_.emplace_back([this, i] {
        const auto start = Clock::now();
        const int32_t result = _QxVmuShutdown();
        const auto end = Clock::now();
        std::lock_guard<std::mutex> lock(mutex_);
        answers_[i] = Answer{result, end, end - start};
        ++answered_;
      });
    }
  }

  int Answered() {
    std::lock_guard<std::mutex> lock(mutex_);
    return answered_;
  }

  std::vector<Answer> Answers() {
    std::lock_guard<std::mutex> lock(mutex_);
    return answers_;
  }

  // The first shut-down has reached the device, which holds it.
  bool DeviceHolds() { return !standIn_->Requests("/cgi-bin/writesdo?").empty(); }

  std::optional<test::VmuStandIn> standIn_;
  std::mutex mutex_;
  std::vector<Answer> answers_;
  int answered_ = 0;
  std::vector<std::thread> callers_;
};

// Twenty shut-downs at once: one runs (the device holds it until the
// request's time-out; a failed shut-down still answers 4), a few wait for
// it at most the wait bound, and the rest answer 8 (time-out) at once. So
// every call is answered within the bound plus one request time-out,
// instead of one every 5 s.
TEST_F(VmuCommandQueueTest, CommandsBehindAHeldDeviceAnswerWithinTheBound) {
  constexpr int kCalls = 20;
  StartShutdowns(kCalls);
  EXPECT_TRUE(test::WaitFor([&] { return Answered() == kCalls; }, kWaitBound + kRequestTimeout + kSlack));
  int refusedAtOnce = 0;
  int ran = 0;
  for (const Answer& a : Answers()) {
    EXPECT_TRUE(a.result == QxSuccess || a.result == QxTimeout) << a.result;
    if (a.result == QxTimeout && a.took < kRequestTimeout / 2) ++refusedAtOnce;
    if (a.result == QxSuccess) ++ran;
  }
  EXPECT_EQ(refusedAtOnce, kCalls - 1 - kWaitingLimit) << "beyond the waiting limit, answered without waiting";
  EXPECT_GE(ran, 1);
  // A status asked meanwhile was never held up (it answers from the link).
  uint32_t status = 0;
  EXPECT_EQ(_QxVmuGetStatus(&status), QxSuccess);
}

// A clean-up with one shut-down held by the device and ten more behind it
// (as many as may wait; the rest are refused) cuts the held request short
// and ends the waiting ones at once, so it ends well within one request
// time-out. Value and status exports called while it runs answer at once
// (not connected), instead of waiting for its end.
TEST_F(VmuCommandQueueTest, CleanupCancelsTheHeldAndTheWaitingCommands) {
  constexpr int kQueued = 10;
  StartShutdowns(1);
  ASSERT_TRUE(test::WaitFor([&] { return DeviceHolds(); }));
  StartShutdowns(kQueued);
  // Those beyond the limit are refused only once the others wait.
  const int waiting = std::min(kQueued, kWaitingLimit);
  EXPECT_TRUE(
      test::WaitFor([&] { return Answered() == kQueued - waiting && acquisition::ExportsInFlight() == 1 + waiting; }));

  struct Probe {
    Clock::time_point start;
    Clock::time_point end;
    int32_t result;
  };
  std::vector<Probe> probes;
  std::atomic<bool> stop{false};
  std::thread prober([&] {
    for (int i = 0; !stop; ++i) {
      const auto start = Clock::now();
      uint32_t status = 0;
      double value = 0;
      const int32_t result = i % 2 == 0 ? _QxVmuGetStatus(&status) : _QxVmuGetMonitorValue(20, &value);
      probes.push_back(Probe{start, Clock::now(), result});
    }
  });

  const auto cleanupStart = Clock::now();
  _QxCleanupDll();
  const auto cleanupEnd = Clock::now();
  stop = true;
  prober.join();

  EXPECT_LT(cleanupEnd - cleanupStart, std::chrono::seconds(2));
  // Every command had answered by then: the clean-up waits for the exports
  // in flight.
  EXPECT_EQ(Answered(), 1 + kQueued);
  for (const Answer& a : Answers()) {
    EXPECT_LE(a.end, cleanupEnd);
    // The held one failed (its line says so), the waiting ones found no
    // link, the ones beyond the limit were refused.
    EXPECT_TRUE(a.result == QxSuccess || a.result == QxError || a.result == QxTimeout) << a.result;
  }

  int duringCleanup = 0;
  for (const Probe& p : probes) {
    if (p.start < cleanupStart || p.start >= cleanupEnd) continue;
    EXPECT_TRUE(p.result == QxSuccess || p.result == QxError) << p.result;
    EXPECT_LT(p.end - p.start, std::chrono::milliseconds(500)) << "held up by the clean-up";
    if (p.end < cleanupEnd) ++duringCleanup;
  }
  EXPECT_GT(duringCleanup, 0) << "no export answered while the clean-up ran";
}

}  // namespace
}  // namespace sorvik::powersupply
