// Whatever fails on the way, the diagnostics never show the login password
// or a session id the device issued.
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "Vmu2OLeakCheck.h"
#include "Vmu2OStandIn.h"
#include "login/CVmu2O.h"

namespace sorvik::powersupply {
namespace {

TEST(Vmu2OLeakTest, DroppedAndDelayedRequests) {
  ExpectNoSecretInLines([](Vmu2OStandIn& device, test::DebugCapture&) {
    auto& d = device.device();
    // A login the transfer loses, then one that works.
    d.Must("drop /fcgi-bin/VMUClient.fcgi?login");
    EXPECT_FALSE(device.Connect()->connected());
    d.Must("drop /fcgi-bin/VMUClient.fcgi?login off");
    d.Must("delay /fcgi-bin/VMUClient.fcgi?getall 200");
    d.Must("interlock 1 stuck");
    auto vmu = device.Connect();
    ASSERT_TRUE(vmu->connected());
    d.Must("delay /fcgi-bin/VMUClient.fcgi?getall 0");

    const char* knobs[][2] = {
        {"drop /fcgi-bin/VMUClient.fcgi?getall", "drop /fcgi-bin/VMUClient.fcgi?getall off"},
        {"drop /fcgi-bin/VMUClient.fcgi?set", "drop /fcgi-bin/VMUClient.fcgi?set off"},
        {"fault 9", "fault 0"},
        {"rights read", "rights write"},
        {"status /fcgi-bin/VMUClient.fcgi?getall 500", "status /fcgi-bin/VMUClient.fcgi?getall 0"},
    };
    for (const auto& knob : knobs) {
      d.Must(knob[0]);
      vmu->Update();
      vmu->Vmu1SetTargetValue(20, 3.0);
      vmu->Vmu1Initialize();
      d.Must(knob[1]);
    }
    // Rights granted, then the retry lost.
    d.Must("fault 4 once");
    d.Must("drop /fcgi-bin/VMUClient.fcgi?rights");
    EXPECT_FALSE(vmu->SetTargetValue("LENS1", 1.0));
    d.Must("drop /fcgi-bin/VMUClient.fcgi?rights off");
    d.Must("fault 4 once");
    d.Must("fail 1");  // the set itself lost
    EXPECT_FALSE(vmu->SetTargetValue("LENS1", 1.0));
    d.Must("drop /fcgi-bin/VMUClient.fcgi?logout");
    vmu.reset();
  });
}

}  // namespace
}  // namespace sorvik::powersupply
