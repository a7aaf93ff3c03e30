// The handshake's 10000 ms budgets, sat through in real time.
#include <gtest/gtest.h>

#include <chrono>

#include "BusStandIn.h"
#include "TestSupport.h"
#include "messagebus/VmuMessageLink.h"

namespace sorvik::powersupply {
namespace {

// knob is the command sent to the program before connecting; connects is whether Connect must then
// succeed.
struct Case {
  const char* what;
  const char* knob;
  bool connects;
};

class VmuMessageSlowTest : public ::testing::TestWithParam<Case> {};

TEST_P(VmuMessageSlowTest, HandshakeBudget) {
  test::BusStandIn program;
  ASSERT_TRUE(program.ready());
  ASSERT_TRUE(program.Do(GetParam().knob));
  VmuRcMap values;
  int32_t filament = -1;
  // The pump pause is 50 ms, so only the handshake's budgets account for the time spent.
  VmuMessageLink link(values, filament, 50);
  test::DebugCapture capture;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(link.Connect(), GetParam().connects);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(capture.Count("VmuRc::Connect: timed out\n"), GetParam().connects ? 0 : 1);
  // A failure must sit through the whole 10000 ms budget, with 100 ms allowed for timer slack. The
  // reply after 9000 ms must take at least 8900 ms, and 13000 bounds both.
  EXPECT_GE(took, std::chrono::milliseconds(GetParam().connects ? 8900 : 9900));
  EXPECT_LT(took, std::chrono::milliseconds(13000));
}

// Each instance is named after its what field.
INSTANTIATE_TEST_SUITE_P(Budgets, VmuMessageSlowTest,
                         ::testing::Values(Case{"ReplyAfterNineSeconds", "hello 9000", true},
                                           Case{"NoReply", "hello never", false},
                                           Case{"NoModuleCount", "count never", false}),
                         [](const ::testing::TestParamInfo<Case>& p) { return std::string(p.param.what); });

}  // namespace
}  // namespace sorvik::powersupply
