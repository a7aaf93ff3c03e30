// With a single WebSocket slot, one streaming connection and one waiting
// call leave a worker for every other request.
#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "StreamingFixture.h"

namespace sorvik::test {
namespace {

using namespace std::chrono_literals;

TEST_F(Streaming, OneSlotStillLeavesAWorkerForOtherRequests) {
  StartRecorder();
  StartService(1);
  WsTestClient& stream = NewClient();
  ASSERT_TRUE(stream.ReadDataFrame().has_value());
  const std::string api = "http://127.0.0.1:" + std::to_string(port_) + "/Sorvik?method=";
  // Two waits for the end of the acquisition (each at most the ceiling of
  // 10 s) where one slot allows one: the one beyond the limit answers at
  // once, which shows the other is waiting and holds its worker.
  std::vector<std::future<std::optional<HttpResponse>>> waits;
  for (int i = 0; i < 2; ++i) {
    waits.push_back(std::async(std::launch::async, [&] { return HttpGet(api + "QxWaitForEndOfAcquisition&p1=-1"); }));
  }
  // However the test ends, the waits end with the acquisition.
  struct AtEnd {
    std::function<void()> run;
    ~AtEnd() { run(); }
  } stopAtEnd{[&] { HttpGet(api + "QxStopAcquisition"); }};
  auto ready = [&](size_t i) { return waits[i].wait_for(0s) == std::future_status::ready; };
  ASSERT_TRUE(WaitFor([&] { return ready(0) || ready(1); }));
  const size_t refused = ready(0) ? 0 : 1;
  const size_t waiting = 1 - refused;
  const auto refusedReply = waits[refused].get();
  ASSERT_TRUE(refusedReply.has_value());
  EXPECT_NE(refusedReply->body.find("\"result\":8,"), std::string::npos) << refusedReply->body;

  for (int round = 0; round < 3; ++round) {
    const auto reply = HttpGet(api + "QxSorvikRunning");
    ASSERT_TRUE(reply.has_value());
    EXPECT_NE(reply->body.find("\"result\":true"), std::string::npos) << reply->body;
  }
  // The waiting call ends only with the acquisition, stopped after the
  // probes: so they were answered while it waited. The fault made them
  // wait for the waiting call's 10 s, which then ended with 8.
  const auto stopped = HttpGet(api + "QxStopAcquisition");
  ASSERT_TRUE(stopped.has_value());
  const auto ended = waits[waiting].get();
  ASSERT_TRUE(ended.has_value());
  EXPECT_NE(ended->body.find("\"result\":4,"), std::string::npos)
      << "the call did not wait beside the others: " << ended->body;
}

}  // namespace
}  // namespace sorvik::test
