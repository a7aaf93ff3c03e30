// The update thread's servicing of the facade beside its recorder work:
// an export that holds the facade for over a second never holds up the
// mapping of a new acquisition. Against sorvikrec-standin and
// sorvikvmu-standin, each in its own process.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "SorvikDll.h"
#include "StandInProcess.h"
#include "TestSupport.h"
#include "VmuStandIn.h"
#include "link/Library.h"

namespace sorvik::powersupply {
namespace {

using Clock = std::chrono::steady_clock;

class VmuServicingTest : public ::testing::Test {
 protected:
  void TearDown() override { _QxCleanupDll(); }

  // How long after the start the update thread has the buffers mapped
  // (nothing else maps them meanwhile), then the acquisition is stopped.
  Clock::duration TimeToMapBuffers() {
    acquisition::UpdateThread* context = acquisition::Context();
    const auto start = Clock::now();
    EXPECT_TRUE(recorder_.Do("start").has_value());
    EXPECT_TRUE(test::WaitFor([&] { return context->BuffersMapped(); }));
    const auto took = Clock::now() - start;
    EXPECT_TRUE(_QxDaqActive());
    EXPECT_TRUE(recorder_.Do("stop").has_value());
    EXPECT_TRUE(test::WaitFor([&] { return !context->BuffersMapped(); }));
    return took;
  }

  test::StandInProcess recorder_{{"--ProcessingLevel=4"}};
  test::VmuStandIn vmu_;
};

TEST_F(VmuServicingTest, LongExportNeverHoldsUpTheRecorderSteps) {
  ASSERT_TRUE(recorder_.ready());
  ASSERT_TRUE(vmu_.ready());
  ASSERT_EQ(_QxVmuConnect2(vmu_.Address().c_str(), 1), QxSuccess);
  const auto alone = TimeToMapBuffers();

  // An ion-mode change holds the facade for over a second: shut down, a
  // second's pause, the new mode's writes.
  const size_t from = vmu_.Log().size();
  auto change = std::async(std::launch::async, [] { return _QxVmuChangeIonMode(1); });
  ASSERT_TRUE(test::WaitFor([&] { return vmu_.Log().size() > from; }));
  const auto held = TimeToMapBuffers();
  EXPECT_EQ(change.wait_for(std::chrono::seconds(0)), std::future_status::timeout) << "mapped while held";
  EXPECT_EQ(change.get(), QxSuccess);

  EXPECT_LT(held, std::chrono::milliseconds(500));
  EXPECT_LT(held, alone + std::chrono::milliseconds(300));
}

// A connect whose first request the device holds up (longer than the
// client's 5 s transfer limit) holds up none of the recorder steps: the
// update thread maps a new acquisition's buffers while the connect is still
// under way. The device's end then ends the connect as failed.
TEST_F(VmuServicingTest, ConnectHeldUpByTheDeviceNeverHoldsUpTheRecorderSteps) {
  ASSERT_TRUE(recorder_.ready());
  ASSERT_TRUE(vmu_.ready());
  vmu_.Must("delay /vmu.cfg 60000");
  const std::string host = vmu_.Address();
  auto connect = std::async(std::launch::async, [&host] { return _QxVmuConnect2(host.c_str(), 1); });
  ASSERT_TRUE(test::WaitFor([&] { return !vmu_.Requests("/vmu.cfg").empty(); }));

  TimeToMapBuffers();
  const FacadeSlot& slot = acquisition::Context()->PowerSupply();
  EXPECT_FALSE(slot.Connected());
  EXPECT_FALSE(slot.ConnectFailed()) << "mapped only once the connect was over";

  EXPECT_TRUE(vmu_.Send("quit"));
  EXPECT_EQ(connect.get(), QxError);
}

}  // namespace
}  // namespace sorvik::powersupply
