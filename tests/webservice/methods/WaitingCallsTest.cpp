// Web-API calls that wait for the recorder cannot take every worker thread
// of the service: beyond the limit (slots - 1 with the default 4 slots, so
// 3) a waiting call answers at once as if its time-out had passed, and the
// other requests are answered meanwhile. A recorder that dies or quits
// during a waiting call makes it answer "recorder not running" soon, as
// the library's own wait does.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "ServiceFixture.h"
#include "TestSupport.h"
#include "methods/WaitingCalls.h"
#include "platform/NamedEvent.h"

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

  // Answered while the three still hold their workers, however slow the
  // machine: they end only with the acquisition or their own 10 s.
  EXPECT_NE(Call("QxGetDllVersion").find("\"result\":"), std::string::npos);
  EXPECT_EQ(ready(), 0) << "the version was answered only once the waits had ended";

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
  // None of them can end on its own before this plus the longest wait.
  const Clock::time_point sent = Clock::now();
  for (int i = 0; i < 4; ++i) waits.push_back(CallInBackground(ApiQuery("QxWaitForEndOfAcquisition", {"-1"})));
  auto ready = [&] {
    int n = 0;
    for (auto& wait : waits) n += wait.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    return n;
  };
  ASSERT_TRUE(WaitFor([&] { return ready() >= 1; }));
  ASSERT_EQ(ready(), 1);

  service_->Kill(SIGTERM);
  // Ended before the waits' own time-out could have ended them.
  const auto ownEnd = sent + std::chrono::milliseconds(ws::kMaxApiWaitMs);
  EXPECT_EQ(service_->Wait(std::chrono::duration_cast<std::chrono::milliseconds>(ownEnd - Clock::now())), 0);
  for (auto& wait : waits) {
    const std::string body = wait.get();
    EXPECT_NE(body.find("\"result\":8,"), std::string::npos) << body;
  }
  if (service_->Wait().has_value()) service_.reset();
}

// How the recorder leaves during a wait.
enum class Leave { kKilled, kQuit };

struct DeathCase {
  const char* label;
  std::string query;
  // Whether the call waits on the data event (its waiters show it).
  bool onDataEvent;
};

// Far longer than any deadline below: an answer that sat out the time-out
// cannot pass for one that noticed the recorder leave.
constexpr const char* kLongWait = "8000";

TEST_F(WaitingCalls, ARecorderThatLeavesDuringTheWaitIsNotRunning) {
  const DeathCase waits[] = {
      {"end of acquisition", ApiQuery("QxWaitForEndOfAcquisition", {kLongWait}), false},
      {"new data", ApiQuery("QxWaitForNewData", {kLongWait, "false"}), true},
      {"new data and its reset", ApiQuery("QxWaitForNewData", {kLongWait, "true"}), true},
      {"newest stick spectrum", ApiQuery("QxGetStickSpectrumFromShMem", {"0", "0", "-8000", "0"}), true},
      {"stick with location", ApiQuery("WsWaitForStickWithLocation", {kLongWait}), true},
  };
  auto data = platform::NamedEvent::CreateOrOpen("SORVIKSharedMemoryServerDataAvailable");
  ASSERT_TRUE(data);
  for (const Leave leave : {Leave::kKilled, Leave::kQuit}) {
    for (const DeathCase& c : waits) {
      const std::string what = std::string(c.label) + (leave == Leave::kKilled ? ", killed" : ", quit");
      // A recorder of its own for each case, acquiring from its start; the
      // service finds it by itself.
      if (recorder_->WriteLine("quit")) recorder_->Wait();
      std::vector<std::string> options = RecorderOptions();
      options.push_back("--start");
      recorder_ = std::make_unique<ChildProcess>(BinPath("sorvikrec-standin"), options);
      ASSERT_TRUE(recorder_->WaitForLine("ok ready").has_value()) << what;
      ASSERT_TRUE(WaitFor([&] { return Call("QxDaqActive").find("\"result\":true") != std::string::npos; })) << what;
      const Clock::time_point sent = Clock::now();
      std::future<std::string> wait = CallInBackground(c.query);
      // Well into the wait, past its first slice, so that the wait has to
      // notice the recorder leave in a later one.
      ASSERT_TRUE(WaitFor([&] {
        return (!c.onDataEvent || data->Waiters() > 0) && Clock::now() - sent > std::chrono::milliseconds(500);
      })) << what;
      ASSERT_EQ(wait.wait_for(std::chrono::seconds(0)), std::future_status::timeout) << what;
      if (leave == Leave::kKilled) {
        recorder_->Kill(SIGKILL);
      } else {
        ASSERT_TRUE(recorder_->WriteLine("quit")) << what;
      }
      ASSERT_TRUE(recorder_->Wait().has_value()) << what;
      // Well before the call's own time-out.
      ASSERT_EQ(wait.wait_for(std::chrono::seconds(4)), std::future_status::ready) << what;
      const std::string body = wait.get();
      EXPECT_NE(body.find("\"result\":0,"), std::string::npos) << what << ": " << body;
    }
  }
}

TEST_F(WaitingCalls, ANormalEndOfAcquisitionStillEndsTheWaitForIt) {
  ASSERT_NE(Call("QxStartAcquisition").find("\"result\":4"), std::string::npos);
  const Clock::time_point sent = Clock::now();
  std::future<std::string> wait = CallInBackground(ApiQuery("QxWaitForEndOfAcquisition", {kLongWait}));
  ASSERT_TRUE(WaitFor([&] { return Clock::now() - sent > std::chrono::milliseconds(500); }));
  Recorder("stop");
  ASSERT_EQ(wait.wait_for(std::chrono::seconds(4)), std::future_status::ready);
  const std::string body = wait.get();
  EXPECT_NE(body.find("\"result\":4,"), std::string::npos) << body;
}

}  // namespace
}  // namespace sorvik::test
