// CVmu2O's sets and commands against the login variant's stand-in in its
// own process.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "TestSupport.h"
#include "Vmu2OStandIn.h"
#include "login/CVmu2O.h"

namespace sorvik::powersupply {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr int32_t kLens = 20;       // LENS1: 3 digits, -50 to 2000 V in positive mode
constexpr int32_t kExtractor = 14;  // fixed at 120 V (positive) / -120 V (negative)

class Vmu2OCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(device_.ready());
    vmu_ = device_.Connect();
    ASSERT_TRUE(vmu_->connected());
    from_ = device_.LogSize();
  }
  // Queries since SetUp (or the last call).
  std::vector<std::string> NewQueries() {
    // Advancing from_ by the number returned makes the next call report only later queries.
    auto queries = device_.Queries(from_);
    from_ += queries.size();
    return queries;
  }

  Vmu2OStandIn device_;
  std::unique_ptr<CVmu2O> vmu_;
  size_t from_ = 0;
};

TEST_F(Vmu2OCommandsTest, ValuesBecomeRoundedDeviceIntegers) {
  struct Case {
    double value;
    const char* query;
  };
  // LENS1 has 3 digits, so a value is multiplied by 1000 and rounded to the nearest integer:
  // 2.4996 gives 2499.6 and then 2500, -0.0006 gives -1, -0.0004 gives 0 (not -0), and 2000.0 is
  // accepted because the maximum is inclusive.
  const Case cases[] = {
      {2.4996, "set=LENS1+2500&UUID=***"},  {-0.0006, "set=LENS1+-1&UUID=***"},
      {-0.0004, "set=LENS1+0&UUID=***"},    {2000.0, "set=LENS1+2000000&UUID=***"},  // the maximum itself
      {-50.0, "set=LENS1+-50000&UUID=***"},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(vmu_->Vmu1SetTargetValue(kLens, c.value)) << c.value;
    EXPECT_THAT(NewQueries(), ElementsAre(c.query)) << c.value;
  }
}

TEST_F(Vmu2OCommandsTest, OutOfRangeAndNonFiniteValuesAreNeverSent) {
  const double nan = std::nan("");
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double value;
    const char* line;
  };
  // NaN is expected to be reported against the minimum, while the infinities go to the side of
  // their sign; the limits are printed with a space before the closing parenthesis.
  const Case cases[] = {
      {nan, "CVmu2O::Vmu1SetTargetValue: nan is smaller than minimum value of module 20 (-50 )"},
      {inf, "CVmu2O::Vmu1SetTargetValue: inf is larger than maximum value of module 20 (2000 )"},
      {-inf, "CVmu2O::Vmu1SetTargetValue: -inf is smaller than minimum value of module 20 (-50 )"},
      {2000.0001, "CVmu2O::Vmu1SetTargetValue: 2000.0001 is larger than maximum value of module 20 (2000 )"},
      {-50.5, "CVmu2O::Vmu1SetTargetValue: -50.5 is smaller than minimum value of module 20 (-50 )"},
  };
  for (const Case& c : cases) {
    test::DebugCapture capture;
    EXPECT_FALSE(vmu_->Vmu1SetTargetValue(kLens, c.value)) << c.value;
    EXPECT_EQ(capture.Count(c.line), 1) << c.value;
  }
  test::DebugCapture capture;
  EXPECT_FALSE(vmu_->Vmu1SetTargetValue(62, 1.0));  // no limits
  EXPECT_EQ(capture.Count("CVmu2O::Vmu1SetTargetValue: Failed to get module limits"), 1);
  // Below the range checks, the conversion refuses too.
  EXPECT_FALSE(vmu_->SetTargetValue("LENS1", nan));
  EXPECT_FALSE(vmu_->SetTargetValue("LENS1", 1e7));  // 10^10 does not fit 32 bits
  // An identifier the table does not hold is refused without a request.
  EXPECT_FALSE(vmu_->SetTargetValue("NOSUCH", 1.0));
  // None of the refused values or identifiers reached the device.
  EXPECT_THAT(NewQueries(), IsEmpty());
}

TEST_F(Vmu2OCommandsTest, MissingWriteRightsAreAskedForOnceThenRetried) {
  // The device refuses the first set with code 4 only once, so the client asks for write rights
  // and repeats the same set, which then succeeds.
  device_.device().Must("fault 4 once");
  EXPECT_TRUE(vmu_->Vmu1SetTargetValue(kLens, 1.5));
  EXPECT_THAT(NewQueries(), ElementsAre("set=LENS1+1500&UUID=***", "rights=write&UUID=***", "set=LENS1+1500&UUID=***"));
}

TEST_F(Vmu2OCommandsTest, RefusedRightsAndOtherFaultsFail) {
  struct Case {
    const char* knob;
    std::vector<std::string> queries;
    const char* line;
  };
  // There are three failure paths: the device grants only read rights, a fault code other than 4
  // fails at once, or code 4 comes again after the rights were granted.
  const Case cases[] = {
      {"rights read",
       {"set=LENS1+1500&UUID=***", "rights=write&UUID=***"},
       "CVmu2O::SetTargetValue: Failed to elevate privilege to write"},
      {"fault 7", {"set=LENS1+1500&UUID=***"}, "CVmu2O::SetTargetValue: Unexpected error code"},
      {"fault 4",  // granted, yet refused again
       {"set=LENS1+1500&UUID=***", "rights=write&UUID=***", "set=LENS1+1500&UUID=***"},
       "CVmu2O::SetTargetValue: Failed to set target value after elevation to write privilege (another client may "
       "have requested write privileges between your upgrade request and set command)"},
  };
  for (const Case& c : cases) {
    device_.device().Must(c.knob);
    test::DebugCapture capture;
    EXPECT_FALSE(vmu_->Vmu1SetTargetValue(kLens, 1.5)) << c.knob;
    EXPECT_EQ(NewQueries(), c.queries) << c.knob;
    EXPECT_EQ(capture.Count(c.line), 1) << c.knob;
    // Each failure logs the request it failed on exactly once.
    EXPECT_EQ(capture.CountContaining("request: /fcgi-bin/VMUClient.fcgi?"), 1) << c.knob;
    device_.device().Must("fault 0");
    device_.device().Must("rights write");
  }
}

// The extractor's fixed 120 V goes out as 1200, its device integer, in positive mode.
TEST_F(Vmu2OCommandsTest, InitialiseSetsFreeAndFixedModules) {
  test::DebugCapture capture;
  EXPECT_TRUE(vmu_->Vmu1Initialize());
  // LENS1 has a module code and a real range: left as the user set it.
  EXPECT_THAT(NewQueries(),
              ElementsAre("set=MODE+3&UUID=***", "set=IONMODE+1&UUID=***", "set=EXTRACTOR+1200&UUID=***"));
  EXPECT_EQ(capture.Count("CVmu2O::Vmu1Initialize: module EXTRACTOR set to 120"), 1);
  EXPECT_TRUE(vmu_->initialized());
  EXPECT_FALSE(vmu_->shutDown());

  // Shutdown zeroes LENS1 as well, although Initialize left it untouched.
  EXPECT_TRUE(vmu_->Shutdown());
  EXPECT_THAT(NewQueries(), ElementsAre("set=LENS1+0&UUID=***", "set=EXTRACTOR+0&UUID=***"));
  EXPECT_EQ(capture.Count("CVmu2O::Shutdown: module LENS1 set to 0"), 1);
  EXPECT_FALSE(vmu_->initialized());
  EXPECT_TRUE(vmu_->shutDown());
}

// A supply that did not take every value is not reported as initialised or
// shut down.
TEST_F(Vmu2OCommandsTest, FlagsFollowTheReplies) {
  // With the EXTRACTOR set lost, Initialize fails and the flags keep their state after the
  // connect: not initialised, still shut down.
  device_.device().Must("drop /fcgi-bin/VMUClient.fcgi?set=EXTRACTOR");
  test::DebugCapture capture;
  EXPECT_FALSE(vmu_->Vmu1Initialize());
  EXPECT_EQ(capture.Count("CVmu2O::Vmu1Initialize: Failed to set init value for module with id EXTRACTOR"), 1);
  EXPECT_FALSE(vmu_->initialized());
  EXPECT_TRUE(vmu_->shutDown());

  device_.device().Must("drop /fcgi-bin/VMUClient.fcgi?set=EXTRACTOR off");
  ASSERT_TRUE(vmu_->Vmu1Initialize());
  // Fault 2 fails the first shutdown set, LENS1, so the client stays initialised and is not marked
  // as shut down.
  device_.device().Must("fault 2");
  EXPECT_FALSE(vmu_->Shutdown());
  EXPECT_EQ(capture.Count("CVmu2O::Shutdown: Failed to set shutdown value for module with id LENS1"), 1);
  EXPECT_TRUE(vmu_->initialized());
  EXPECT_FALSE(vmu_->shutDown());
}

TEST_F(Vmu2OCommandsTest, IonModeChangeSetsModeAndPolarityThenInitialises) {
  test::DebugCapture capture;
  vmu_->Vmu1SetIonMode(0);  // already positive
  vmu_->Vmu1SetIonMode(2);
  vmu_->Vmu1SetIonMode(-1);
  EXPECT_THAT(NewQueries(), IsEmpty());
  EXPECT_EQ(capture.Count("CVmu2O::Vmu1SetIonMode: no change of ion mode required, skipping"), 1);
  EXPECT_EQ(capture.Count("CVmu2O::Vmu1SetIonMode: invalid ionMode (must be 0 for pos. or 1 for neg.)"), 2);

  // Shut down already: no shutdown, no pause.
  vmu_->Vmu1SetIonMode(1);
  // The change sends MODE 4 and IONMODE 2, then the following Initialize sends both again and puts
  // the extractor at its negative value, -1200.
  EXPECT_THAT(NewQueries(), ElementsAre("set=MODE+4&UUID=***", "set=IONMODE+2&UUID=***", "set=MODE+4&UUID=***",
                                        "set=IONMODE+2&UUID=***", "set=EXTRACTOR+-1200&UUID=***"));
  EXPECT_TRUE(vmu_->negativeIonMode());
  EXPECT_TRUE(vmu_->initialized());
  vmu_->Vmu1SetIonMode(1);
  EXPECT_THAT(NewQueries(), IsEmpty());

  // Initialised: shut down first.
  vmu_->Vmu1SetIonMode(0);
  EXPECT_EQ(capture.Count("CVmu2O::Vmu1SetIonMode: shutting down for ion mode change"), 1);
  EXPECT_THAT(NewQueries(), ElementsAre("set=LENS1+0&UUID=***", "set=EXTRACTOR+0&UUID=***", "set=MODE+3&UUID=***",
                                        "set=IONMODE+1&UUID=***", "set=MODE+3&UUID=***", "set=IONMODE+1&UUID=***",
                                        "set=EXTRACTOR+1200&UUID=***"));
  EXPECT_FALSE(vmu_->negativeIonMode());
}

TEST_F(Vmu2OCommandsTest, FailedModeSetStopsTheChangeButKeepsTheNewMode) {
  // The lost IONMODE set stops the change before Initialize, yet negativeIonMode already reports
  // the new mode.
  device_.device().Must("drop /fcgi-bin/VMUClient.fcgi?set=IONMODE");
  test::DebugCapture capture;
  vmu_->Vmu1SetIonMode(1);
  EXPECT_EQ(capture.Count("CVmu2O::Vmu1SetIonMode:failed to set IONMODE"), 1);
  EXPECT_THAT(NewQueries(), ElementsAre("set=MODE+4&UUID=***", "set=IONMODE+2&UUID=***"));
  EXPECT_TRUE(vmu_->negativeIonMode());
  EXPECT_FALSE(vmu_->initialized());
}

}  // namespace
}  // namespace sorvik::powersupply
