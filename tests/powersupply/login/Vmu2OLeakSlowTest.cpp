// The leak check with a request that outlives the client's transfer
// time-out (a real 5 s wait, so labelled slow).
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "Vmu2OLeakCheck.h"
#include "Vmu2OStandIn.h"
#include "login/CVmu2O.h"

namespace sorvik::powersupply {
namespace {

// A reply that comes after the client's transfer time-out.
TEST(Vmu2OLeakSlowTest, TimedOutRequests) {
  ExpectNoSecretInLines([](Vmu2OStandIn& device, test::DebugCapture& capture) {
    auto vmu = device.Connect();
    ASSERT_TRUE(vmu->connected());
    device.device().Must("delay /fcgi-bin/VMUClient.fcgi?set 5600");
    EXPECT_FALSE(vmu->SetTargetValue("LENS1", 1.0));
    EXPECT_EQ(capture.Count("CVmu2O::SetTargetValue: Failed to set target value"), 1);
    EXPECT_EQ(capture.Count("CVmu2O::SetTargetValue: request: /fcgi-bin/VMUClient.fcgi?set=LENS1+1000&UUID="), 1);
  });
}

}  // namespace
}  // namespace sorvik::powersupply
