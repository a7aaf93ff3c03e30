// Settable sources: the range syntax of descriptions, target checks and the
// pending-changes flag, against the stand-in process (which takes raised
// flags after a delay it is told, or never).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "UserDataTestSupport.h"
#include "platform/SharedMapping.h"
#include "userdata/RegUserDataSource.h"

namespace sorvik::test {
namespace {

TEST(RangeSyntax, ValidAndMalformedForms) {
  struct Case {
    const char* text;
    bool valid;
    double min;
    double max;
  };
  const Case cases[] = {
      {"voltage [0;1000]", true, 0, 1000},
      {"[-1.5;2.5e0]", true, -1.5, 2.5},
      {"x [ 1 ; 2 ]", true, 1, 2},
      {"a [0;1] b [2;3]", true, 2, 3},  // the last brackets count
      {"[1;2;3]", true, 1, 3},          // the last ';': min "1;2" reads as 1
      {"reverse [10;1]", true, 10, 1},
      {"", false, 0, 0},
      {"]", false, 0, 0},
      {"x [1;2] ", false, 0, 0},  // must end with "]"
      {"x [1;2]x", false, 0, 0},
      {"x 1;2]", false, 0, 0},   // no "["
      {"x [1 2]", false, 0, 0},  // no ";"
      {"x ;1[2]", false, 0, 0},  // "[" after ";"
      {"mode [off;on]", false, 0, 0},
      {"[1;on]", false, 0, 0},
      {"[;2]", false, 0, 0},
      {"[1;]", false, 0, 0},
      {"pending changes flag", false, 0, 0},
  };
  for (const Case& c : cases) {
    double lo = -99, hi = -99;
    EXPECT_EQ(acquisition::ParseDescriptionRange(c.text, &lo, &hi), c.valid) << c.text;
    EXPECT_EQ(lo, c.valid ? c.min : -99) << c.text;
    EXPECT_EQ(hi, c.valid ? c.max : -99) << c.text;
  }
}

constexpr const char* kLoc = "Vmu/Set";
constexpr int kFlag = 4;

class Settable : public StandInTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(standIn_.ready());
    const auto desc = DescriptionArray(
        {"voltage [0;1000]", "current [-1.5;2.5]", "mode [off;on]", "reverse [10;1]", "pending changes flag"});
    ASSERT_EQ(_QxRegisterUserDataNoStore(kLoc, 5, desc.data()), QxSuccess);
  }

  std::vector<double> Values() {
    std::vector<double> v(5, -1.0);
    EXPECT_EQ(_QxReadRegUserData(kLoc, 5, v.data()), QxSuccess);
    return v;
  }
  bool FlagTaken() {
    return WaitFor([&] { return Values()[kFlag] == 0.0; });
  }

  StandInProcess standIn_;
};

TEST_F(Settable, TargetRangeFromDescriptions) {
  struct Case {
    int index;
    int32_t status;
    double min;
    double max;
  };
  const Case cases[] = {
      {0, QxSuccess, 0, 1000},     {1, QxSuccess, -1.5, 2.5},    {2, QxNoData, -99, -99},       {3, QxSuccess, 10, 1},
      {kFlag, QxNoData, -99, -99}, {5, QxOutOfBounds, -99, -99}, {-1, QxOutOfBounds, -99, -99},
  };
  for (const Case& c : cases) {
    double lo = -99, hi = -99;
    EXPECT_EQ(_QxGetRegUserDataTargetRange(kLoc, c.index, &lo, &hi), c.status) << c.index;
    EXPECT_EQ(lo, c.min) << c.index;
    EXPECT_EQ(hi, c.max) << c.index;
  }
  double lo = 0;
  EXPECT_EQ(_QxGetRegUserDataTargetRange(kLoc, 0, &lo, nullptr), QxError);
  EXPECT_EQ(_QxGetRegUserDataTargetRange(kLoc, 0, nullptr, &lo), QxError);
  EXPECT_EQ(_QxGetRegUserDataTargetRange("NoSuchSource", 0, &lo, &lo), QxError);
}

TEST_F(Settable, TargetChecks) {
  DebugCapture capture;
  const std::string rangeText = "SorvikDll::QxSetRegUserDataTarget: the specified value is not in the allowed range!\n";
  // The flag element and anything outside [0, n-1) are not targets.
  for (int index : {kFlag, 5, -1}) EXPECT_EQ(_QxSetRegUserDataTarget(kLoc, index, 1.0, 0), QxOutOfBounds) << index;
  struct Case {
    int index;
    double value;
    int32_t status;
    int rangeLines;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Case refused[] = {
      {0, 1000.5, QxError, 1}, {0, -0.1, QxError, 1},
      {0, nan, QxError, 1},    {3, 5.0, QxError, 1},  // [10;1] admits nothing
      {2, 0.0, QxError, 0},                           // no valid range: refused without a line
  };
  for (const Case& c : refused) {
    capture.Clear();
    EXPECT_EQ(_QxSetRegUserDataTarget(kLoc, c.index, c.value, 0), c.status) << c.index << " " << c.value;
    EXPECT_EQ(capture.Count(rangeText), c.rangeLines) << c.index << " " << c.value;
  }
  EXPECT_EQ(Values(), std::vector<double>(5, 0.0)) << "a refused target was written";

  // The bounds themselves are allowed; the value lands at byte 8 + 8 * index.
  EXPECT_EQ(_QxSetRegUserDataTarget(kLoc, 0, 1000.0, 0), QxSuccess);
  ASSERT_TRUE(FlagTaken());
  EXPECT_EQ(_QxSetRegUserDataTarget(kLoc, 1, -1.5, 5000), QxSuccess);
  auto block = platform::SharedMapping::Open(std::string(kLoc) + "SharedMemory", true);
  ASSERT_TRUE(block && block->Map());
  double at[2];
  std::memcpy(at, static_cast<const char*>(block->view()) + 8, sizeof at);
  EXPECT_EQ(at[0], 1000.0);
  EXPECT_EQ(at[1], -1.5);

  // A source without the flag description cannot be set.
  const auto plain = DescriptionArray({"a [0;1]", "b"});
  ASSERT_EQ(_QxRegisterUserDataNoStore("Plain", 2, plain.data()), QxSuccess);
  capture.Clear();
  EXPECT_EQ(_QxSetRegUserDataTarget("Plain", 0, 0.5, 0), QxError);
  EXPECT_EQ(capture.Count("SorvikDll::QxSetRegUserDataTarget: the specified data source does not seem to support "
                          "setting values!\n"),
            1);
}

TEST_F(Settable, FlagBusyThenTaken) {
  _QxSetTimeout(100);
  standIn_.Must("userdata flag never");
  // Block time 0: back at once, the change pending.
  EXPECT_EQ(_QxSetRegUserDataTarget(kLoc, 0, 100.0, 0), QxSuccess);
  auto v = Values();
  EXPECT_EQ(v[0], 100.0);
  EXPECT_EQ(v[kFlag], 1.0);
  // A second target waits for the flag, gives up after the API time-out
  // and writes nothing.
  DebugCapture capture;
  EXPECT_EQ(_QxSetRegUserDataTarget(kLoc, 0, 200.0, 0), QxTimeout);
  EXPECT_EQ(Values()[0], 100.0);
  EXPECT_EQ(capture.CountContaining("QxSetRegUserDataTarget"), 0);

  // Once the serving side takes changes, the next target goes through and,
  // with a block time, returns after its own change was taken.
  _QxSetTimeout(5000);
  standIn_.Must("userdata flag 30");
  EXPECT_EQ(_QxSetRegUserDataTarget(kLoc, 0, 300.0, 5000), QxSuccess);
  v = Values();
  EXPECT_EQ(v[0], 300.0);
  EXPECT_EQ(v[kFlag], 0.0);
  EXPECT_EQ(standIn_.Do("userdata sources"), "count=1 taken=2");
}

TEST_F(Settable, FlagNeverTaken) {
  _QxSetTimeout(100);
  standIn_.Must("userdata flag never");
  DebugCapture capture;
  EXPECT_EQ(_QxSetRegUserDataTarget(kLoc, 1, 2.5, 200), QxTimeout);
  EXPECT_EQ(capture.Count("SorvikDll::QxSetRegUserDataTarget: timeout waiting for pending changes flag reset!\n"), 1);
  // The target and the raised flag stay.
  auto v = Values();
  EXPECT_EQ(v[1], 2.5);
  EXPECT_EQ(v[kFlag], 1.0);
  EXPECT_EQ(_QxSetRegUserDataTarget(kLoc, 1, 1.0, 200), QxTimeout);
  EXPECT_EQ(Values()[1], 2.5);
}

TEST_F(Settable, SourceMutexHeldElsewhere) {
  _QxSetTimeout(50);
  standIn_.Must(std::string("hold ") + kLoc + "Mutex 5000");
  DebugCapture capture;
  double values[5] = {};
  int32_t n = 0;
  EXPECT_EQ(_QxSetRegUserDataTarget(kLoc, 0, 1.0, 0), QxTimeout);
  EXPECT_EQ(capture.Count("SorvikDll::QxSetRegUserDataTarget: timeout waiting for shared memory exclusive access!\n"),
            1);
  EXPECT_EQ(_QxUpdateUserData(kLoc, 5, values), QxTimeout);
  EXPECT_EQ(_QxReadRegUserData(kLoc, 5, values), QxTimeout);
  EXPECT_EQ(_QxQueryRegUserDataSize(kLoc, &n), QxTimeout);
  // Descriptions are read without it.
  double lo = 0, hi = 0;
  EXPECT_EQ(_QxGetRegUserDataTargetRange(kLoc, 0, &lo, &hi), QxSuccess);
}

}  // namespace
}  // namespace sorvik::test
