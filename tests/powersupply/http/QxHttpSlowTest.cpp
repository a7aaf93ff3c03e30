// QxHTTP's transfer time-out: a reply that comes too late (sits through the
// 5 s limit).
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "TestSupport.h"
#include "VmuStandIn.h"
#include "http/QxHTTP.h"

namespace sorvik::powersupply {
namespace {

TEST(QxHttpSlowTest, LateReplyFailsAfterTheTimeOutWithOneLine) {
  test::VmuStandIn standIn;
  ASSERT_TRUE(standIn.ready());
  // A 6000 ms delay outlasts the 5 s transfer limit, so curl gives up before the reply arrives.
  standIn.Must("delay /vmu.cfg 6000");
  QxHTTP http("");
  http.Init("127.0.0.1", static_cast<uint32_t>(standIn.port()));
  test::DebugCapture capture;
  std::string reply;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(http.Get("/vmu.cfg", reply));
  const auto took = std::chrono::steady_clock::now() - start;
  // The lower bound allows 100 ms of timer slack under the limit. Staying under 6000 ms shows the
  // client gave up rather than waiting for the late reply.
  EXPECT_GE(took, std::chrono::milliseconds(4900));
  EXPECT_LT(took, std::chrono::milliseconds(6000));
  // The timed-out transfer gives exactly one line, which names the full URL and curl's time-out
  // reason.
  EXPECT_EQ(capture.Lines(),
            std::vector<std::string>{"QxHTTP: curl_easy_perform failed for: " + http.Url("/vmu.cfg") +
                                     ", reason: " + curl_easy_strerror(CURLE_OPERATION_TIMEDOUT) + "\n"});
}

}  // namespace
}  // namespace sorvik::powersupply
