// The digitiser requests poll in 50 ms steps up to fixed limits of 8 s and
// 10 s, whatever the API time-out; these tests sit through them.
#include <gtest/gtest.h>

#include "RequestTestSupport.h"

namespace sorvik::test {
namespace {

struct DeviceRequest {
  const char* name;
  int32_t (*call)();
  const char* event;
  int sleeps;  // 50 ms sleeps until the sum exceeds the limit
};

void PrintTo(const DeviceRequest& r, std::ostream* os) { *os << r.name; }

class SlowDeviceRequest : public StandInTest, public ::testing::WithParamInterface<DeviceRequest> {};

TEST_P(SlowDeviceRequest, NeverServedTimesOutAtItsFixedLimit) {
  const DeviceRequest& r = GetParam();
  StandInProcess standIn;
  ASSERT_TRUE(standIn.ready());
  standIn.Must(std::string("noreset ") + r.event + " on");
  _QxSetTimeout(20);  // not theirs
  DebugCapture capture;
  PollSleepCounter sleeps;
  EXPECT_EQ(r.call(), QxTimeout);
  EXPECT_EQ(sleeps.Count(50), r.sleeps);
  EXPECT_EQ(capture.CountContaining("Timeout"), 0);
  EXPECT_TRUE(EventIsSet(r.event));
}

INSTANTIATE_TEST_SUITE_P(Device, SlowDeviceRequest,
                         ::testing::Values(DeviceRequest{"Initialize", [] { return _QxInitializeDaqDevice(); },
                                                         "SORVIKInitializeDaqDevice", 161},
                                           DeviceRequest{"AutoSetup", [] { return _QxAutoSetupDaqDevice(); },
                                                         "SORVIKAutoSetupDaqDevice", 201}),
                         [](const ::testing::TestParamInfo<DeviceRequest>& testInfo) {
                           return std::string(testInfo.param.name);
                         });

}  // namespace
}  // namespace sorvik::test
