// With a single WebSocket slot, one streaming connection and one waiting
// call leave a worker for every other request.
#include <chrono>
#include <future>
#include <string>

#include "StreamingFixture.h"

namespace sorvik::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST_F(Streaming, OneSlotStillLeavesAWorkerForOtherRequests) {
  StartRecorder();
  StartService(1);
  WsTestClient& stream = NewClient();
  ASSERT_TRUE(stream.ReadDataFrame().has_value());
  const std::string api = "http://127.0.0.1:" + std::to_string(port_) + "/Sorvik?method=";
  // Waits for the end of the acquisition, at most the ceiling of 10 s.
  auto waiting = std::async(std::launch::async, [&] { return HttpGet(api + "QxWaitForEndOfAcquisition&p1=-1"); });
  for (int round = 0; round < 3; ++round) {
    const Clock::time_point before = Clock::now();
    const auto reply = HttpGet(api + "QxSorvikRunning");
    ASSERT_TRUE(reply.has_value());
    EXPECT_NE(reply->body.find("\"result\":true"), std::string::npos) << reply->body;
    // The fault made it wait for the waiting call's 10 s.
    EXPECT_LT(Clock::now() - before, 2s) << "round " << round;
  }
  EXPECT_EQ(waiting.wait_for(0s), std::future_status::timeout) << "the call did not wait beside the others";
  const auto stopped = HttpGet(api + "QxStopAcquisition");
  ASSERT_TRUE(stopped.has_value());
  const auto ended = waiting.get();
  ASSERT_TRUE(ended.has_value());
  EXPECT_NE(ended->body.find("\"result\":4,"), std::string::npos) << ended->body;
}

}  // namespace
}  // namespace sorvik::test
