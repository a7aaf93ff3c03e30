// Shared pieces of the request tests.
#ifndef SORVIK_TESTS_ACQUISITION_REQUESTS_REQUEST_TEST_SUPPORT_H_
#define SORVIK_TESTS_ACQUISITION_REQUESTS_REQUEST_TEST_SUPPORT_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "PeerBudget.h"
#include "SorvikDll.h"
#include "StandInProcess.h"
#include "TestSupport.h"
#include "platform/NamedEvent.h"
#include "requests/RequestRoundTrip.h"

namespace sorvik::test {

// Counts the poll sleeps of requests, per step, while it lives.
class PollSleepCounter {
 public:
  PollSleepCounter() {
    acquisition::SetPollSleepObserver([this](uint32_t ms) {
      std::lock_guard<std::mutex> lock(mu_);
      ++counts_[ms];
    });
  }
  ~PollSleepCounter() { acquisition::SetPollSleepObserver({}); }
  PollSleepCounter(const PollSleepCounter&) = delete;
  PollSleepCounter& operator=(const PollSleepCounter&) = delete;

  int Count(uint32_t stepMs) const {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = counts_.find(stepMs);
    return it == counts_.end() ? 0 : it->second;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mu_);
    counts_.clear();
  }

 private:
  mutable std::mutex mu_;
  std::map<uint32_t, int> counts_;
};

inline bool EventIsSet(const std::string& name) {
  auto event = platform::NamedEvent::CreateOrOpen(name);
  return event && event->IsSet();
}

// Base of the tests that run the library against the stand-in process.
class StandInTest : public ::testing::Test {
 protected:
  StandInTest() { _QxSetTimeout(kPeerBudgetMs); }
  void TearDown() override { _QxCleanupDll(); }

  // Starts an acquisition in the stand-in and waits until the library sees it.
  void StartAcquisition(StandInProcess& standIn) {
    standIn.Must("start");
    ASSERT_TRUE(WaitFor([] { return _QxDaqActive(); }));
  }
};

}  // namespace sorvik::test

#endif  // SORVIK_TESTS_ACQUISITION_REQUESTS_REQUEST_TEST_SUPPORT_H_
