// Destroying a connected client while the update stream is busy: frames
// and pings arriving, or the stream closing. Run under AddressSanitizer,
// a handler running on a freed client shows up here.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "NewVmuExchangeSupport.h"
#include "TestSupport.h"
#include "VmuStandIn.h"
#include "networked/NewVmu.h"

namespace sorvik::powersupply {
namespace {

constexpr int kRounds = 50;

std::unique_ptr<CNewVmu> Connected(test::VmuStandIn& standIn) {
  auto vmu = std::make_unique<CNewVmu>();
  if (!vmu->Connect(standIn.Address(), 0) || !vmu->webSocketUp()) return nullptr;
  return vmu;
}

TEST(NewVmuLifetimeTest, DestroyedWhileFramesArrive) {
  test::VmuStandIn standIn;
  ASSERT_TRUE(standIn.ready());
  for (int round = 0; round < kRounds; ++round) {
    auto vmu = Connected(standIn);
    ASSERT_NE(vmu, nullptr) << round;
    for (int k = 0; k < 10; ++k) {
      standIn.Send("push");
      standIn.Send("ping p" + std::to_string(k));
    }
    vmu.reset();
  }
  EXPECT_FALSE(standIn.Log().empty());
}

TEST(NewVmuLifetimeTest, DestroyedWhileTheStreamCloses) {
  test::VmuStandIn standIn;
  ASSERT_TRUE(standIn.ready());
  for (int round = 0; round < kRounds; ++round) {
    auto vmu = Connected(standIn);
    ASSERT_NE(vmu, nullptr) << round;
    standIn.Send("push");
    if (round % 2 == 0) {
      standIn.Send("wsclose");
    } else {
      // This time the close has been seen before the client goes. The
      // stand-in may take a moment to count the new connection as its own,
      // so the close is asked for again until it arrives.
      EXPECT_TRUE(test::WaitFor([&] {
        if (vmu->webSocketUp()) standIn.Do("wsclose");
        return test::WaitFor([&] { return !vmu->webSocketUp(); }, std::chrono::milliseconds(200));
      })) << round;
    }
    vmu.reset();
  }
  EXPECT_FALSE(standIn.Log().empty());
}

// A device that stops answering holds up nobody who destroys its client:
// the read in progress is cut short instead of waiting out its time-out.
TEST(NewVmuLifetimeTest, DestroyedWhileARequestHangs) {
  test::VmuStandIn standIn;
  ASSERT_TRUE(standIn.ready());
  test::DebugCapture capture;
  // Only the device thread's cycles ask for the two-part value alone.
  const std::string cycleRead = std::string("/cgi-bin/readsdo?") + test::kPressureMantSdo;
  standIn.Must("delay " + cycleRead + " 60000");
  auto vmu = Connected(standIn);
  ASSERT_NE(vmu, nullptr);
  ASSERT_TRUE(test::WaitFor([&] { return !standIn.Requests(cycleRead).empty(); }));
  vmu.reset();
  EXPECT_TRUE(capture.Contains("CNewVmu::ThreadExecute: exiting...\n"));
  EXPECT_EQ(capture.CountContaining("Timeout was reached"), 0);
  EXPECT_EQ(capture.CountContaining("ReadRcMonitorValues failed"), 0);
}

}  // namespace
}  // namespace sorvik::powersupply
