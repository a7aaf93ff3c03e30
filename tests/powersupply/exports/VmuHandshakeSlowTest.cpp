// A connect that outlasts the export's wait, against sorvikvmu-standin in
// its own process: the request stays, and no call for another target ever
// takes that link for its own.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "SorvikDll.h"
#include "TestSupport.h"
#include "VmuStandIn.h"
#include "link/Library.h"

namespace sorvik::powersupply {
namespace {

using Clock = std::chrono::steady_clock;

TEST(VmuHandshakeSlowTest, PendingConnectIsNoLinkForAnotherTarget) {
  test::VmuStandIn slow;
  test::VmuStandIn other;
  ASSERT_TRUE(slow.ready());
  ASSERT_TRUE(other.ready());
  // About 8 s in all, each request within the client's 5 s transfer limit.
  slow.Must("delay /vmu.cfg 4000");
  slow.Must("delay /vmu1rc.cfg 4000");
  test::DebugCapture capture;
  const std::string slowHost = slow.Address();
  const std::string otherHost = other.Address();

  const auto start = Clock::now();
  EXPECT_EQ(_QxVmuConnect2(slowHost.c_str(), 1), QxError);
  const auto waited = Clock::now() - start;
  EXPECT_GE(waited, std::chrono::milliseconds(5000));
  EXPECT_LT(waited, std::chrono::milliseconds(6500));

  // Still under way: another target is refused at once.
  EXPECT_EQ(_QxVmuConnect2(otherHost.c_str(), 1), QxError);
  EXPECT_EQ(capture.CountContaining("Failed to connect to " + otherHost + " (type: 1). VMU already connected to " +
                                    slowHost + " (type: 1)."),
            1);

  // Once the first link is up, still not.
  acquisition::UpdateThread* context = acquisition::Context();
  ASSERT_NE(context, nullptr);
  ASSERT_TRUE(test::WaitFor([&] { return context->PowerSupply().Connected(); }, test::kMustComeWait));
  EXPECT_EQ(_QxVmuConnect2(otherHost.c_str(), 1), QxError);
  EXPECT_TRUE(other.Log().empty()) << "the other device was never asked";
  EXPECT_EQ(_QxVmuConnect2(slowHost.c_str(), 1), QxSuccess);
  _QxCleanupDll();
}

}  // namespace
}  // namespace sorvik::powersupply
