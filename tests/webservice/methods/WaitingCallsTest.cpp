// Web-API calls that wait for the recorder cannot take every worker thread
// of the service: beyond the limit (slots - 1 with the default 4 slots, so
// 3) a waiting call answers at once as if its time-out had passed, and the
// other requests are answered meanwhile.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "ServiceFixture.h"
#include "TestSupport.h"

namespace sorvik::test {
namespace {

using WaitingCalls = IdleRecorderFixture;

TEST_F(WaitingCalls, BeyondTheLimitTheyAnswerAtOnceAndOthersStillGetThrough) {
  ASSERT_NE(Call("QxStartAcquisition").find("\"result\":4"), std::string::npos);
  // Eight endless waits for the end of the acquisition, as many as the
  // service once had workers.
  std::vector<std::future<std::string>> waits;
  for (int i = 0; i < 8; ++i) waits.push_back(CallInBackground(ApiQuery("QxWaitForEndOfAcquisition", {"-1"})));
  // However the test ends, the waits end with the acquisition.
  struct AtEnd {
    std::function<void()> run;
    ~AtEnd() { run(); }
  } stopAtEnd{[this] { Call("QxStopAcquisition"); }};
  auto ready = [&] {
    int n = 0;
    for (auto& wait : waits) n += wait.valid() && wait.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    return n;
  };
  ASSERT_TRUE(WaitFor([&] { return ready() >= 5; }));
  EXPECT_EQ(ready(), 5) << "only the calls beyond the limit answer before the acquisition ends";
  for (auto& wait : waits) {
    if (wait.wait_for(std::chrono::seconds(0)) != std::future_status::ready) continue;
    const std::string body = wait.get();
    EXPECT_NE(body.find("\"result\":8,"), std::string::npos) << body;
  }

  const Clock::time_point before = Clock::now();
  EXPECT_NE(Call("QxGetDllVersion").find("\"result\":"), std::string::npos);
  EXPECT_LT(Clock::now() - before, std::chrono::seconds(2));

  // The three that wait end with the acquisition.
  ASSERT_NE(Call("QxStopAcquisition").find("\"result\":4"), std::string::npos);
  int ended = 0;
  for (auto& wait : waits) {
    if (!wait.valid()) continue;
    const std::string body = wait.get();
    EXPECT_NE(body.find("\"result\":4,"), std::string::npos) << body;
    ++ended;
  }
  EXPECT_EQ(ended, 3);
}

TEST_F(WaitingCalls, ShutdownEndsThemAtOnce) {
  ASSERT_NE(Call("QxStartAcquisition").find("\"result\":4"), std::string::npos);
  // One more than the limit: the one beyond it answers at once, so then the
  // others hold their places and wait (10 s each).
  std::vector<std::future<std::string>> waits;
  for (int i = 0; i < 4; ++i) waits.push_back(CallInBackground(ApiQuery("QxWaitForEndOfAcquisition", {"-1"})));
  auto ready = [&] {
    int n = 0;
    for (auto& wait : waits) n += wait.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    return n;
  };
  ASSERT_TRUE(WaitFor([&] { return ready() >= 1; }));
  ASSERT_EQ(ready(), 1);

  service_->Kill(SIGTERM);
  // Well before the waits' own 10 s.
  EXPECT_EQ(service_->Wait(std::chrono::seconds(5)), 0);
  for (auto& wait : waits) {
    const std::string body = wait.get();
    EXPECT_NE(body.find("\"result\":8,"), std::string::npos) << body;
  }
  if (service_->Wait(std::chrono::seconds(20)).has_value()) service_.reset();
}

}  // namespace
}  // namespace sorvik::test
