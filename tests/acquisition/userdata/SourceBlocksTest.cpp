// A source's blocks as the serving side may leave them: counts that do not
// fit the mapping are bounded by its size. And every export without a
// recorder.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "UserDataTestSupport.h"
#include "platform/NamedMutex.h"
#include "platform/SharedMapping.h"

namespace sorvik::test {
namespace {

// The three objects of a source, made here as the recorder would, with
// whatever counts and sizes a test wants.
struct HandMadeSource {
  HandMadeSource(const std::string& location, double storedCount, size_t valueSlots, int32_t storedDescriptions,
                 size_t descBytes, const std::vector<std::string>& texts = {}) {
    mutex = platform::NamedMutex::CreateOrOpen(location + "Mutex");
    values = platform::SharedMapping::Create(location + "SharedMemory", 8 + 8 * valueSlots);
    descs = platform::SharedMapping::Create(location + "DescSharedMemory", descBytes);
    EXPECT_TRUE(mutex && values && values->Map() && descs && descs->Map());
    std::memcpy(values->view(), &storedCount, sizeof storedCount);
    char* d = static_cast<char*>(descs->view());
    std::memcpy(d, &storedDescriptions, sizeof storedDescriptions);
    for (size_t i = 0; i < texts.size() && 4 + 256 * (i + 1) <= descBytes; ++i)
      std::strcpy(d + 4 + 256 * i, texts[i].c_str());
  }
  std::unique_ptr<platform::NamedMutex> mutex;
  std::unique_ptr<platform::SharedMapping> values;
  std::unique_ptr<platform::SharedMapping> descs;
};

using Blocks = StandInTest;

TEST_F(Blocks, CountsAreBoundedByTheMappedSize) {
  StandInProcess standIn;
  ASSERT_TRUE(standIn.ready());
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* location;
    double stored;
    size_t slots;
    int32_t count;
  };
  const Case cases[] = {
      {"Rounded", 4.9999999, 5, 5},  // the integer part of n + 0.5
      {"Huge", 1e9, 2, 2},           // more than the block holds
      {"Max", 2147483648.0 * 4, 3, 3},
      {"Nan", nan, 2, 0},
      {"Negative", -3.0, 2, 0},
  };
  std::vector<std::unique_ptr<HandMadeSource>> sources;
  for (const Case& c : cases) {
    sources.push_back(std::make_unique<HandMadeSource>(c.location, c.stored, c.slots, 0, 4));
    int32_t n = -1;
    EXPECT_EQ(_QxQueryRegUserDataSize(c.location, &n), QxSuccess) << c.location;
    EXPECT_EQ(n, c.count) << c.location;
    std::vector<double> v(c.slots + 1, 7.0);
    EXPECT_EQ(_QxReadRegUserData(c.location, static_cast<int32_t>(c.slots) + 1, v.data()), QxOutOfBounds) << c.location;
    EXPECT_EQ(_QxUpdateUserData(c.location, static_cast<int32_t>(c.slots) + 1, v.data()), QxOutOfBounds) << c.location;
    if (c.count > 0) {
      EXPECT_EQ(_QxUpdateUserData(c.location, c.count, v.data()), QxSuccess) << c.location;
      EXPECT_EQ(_QxReadRegUserData(c.location, c.count, v.data()), QxSuccess) << c.location;
    }
  }

  // Descriptions: a count above what the block holds, and a block too small
  // for one record.
  HandMadeSource wide("WideDesc", 3, 3, 1000, 4 + 256 * 2, {"x [0;1]", "pending changes flag"});
  int32_t count = 0;
  EXPECT_EQ(_QxGetRegUserDataDesc("WideDesc", &count, nullptr), QxValueAdjusted);
  EXPECT_EQ(count, 2);
  double lo = 0, hi = 0;
  EXPECT_EQ(_QxGetRegUserDataTargetRange("WideDesc", 0, &lo, &hi), QxSuccess);
  // Element 2 has no record in the block: no range, and the flag (the last
  // element's description) is missing, so the source is not settable.
  EXPECT_EQ(_QxGetRegUserDataTargetRange("WideDesc", 2, &lo, &hi), QxNoData);
  EXPECT_EQ(_QxSetRegUserDataTarget("WideDesc", 0, 0.5, 0), QxError);

  HandMadeSource tiny("TinyDesc", 1, 1, 5, 100);
  count = 0;
  EXPECT_EQ(_QxGetRegUserDataDesc("TinyDesc", &count, nullptr), QxValueAdjusted);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(_QxGetRegUserDataTargetRange("TinyDesc", 0, &lo, &hi), QxNoData);
}

TEST(NoRecorder, EveryExportSaysSoAfterItsArgumentChecks) {
  const double v[2] = {1, 2};
  double out[2] = {};
  double lo = 0, hi = 0;
  int32_t n = 0;
  EXPECT_EQ(_QxUpdateUserData("x", 1, v), QxRecorderNotRunning);
  EXPECT_EQ(_QxReadRegUserData("x", 1, out), QxRecorderNotRunning);
  EXPECT_EQ(_QxQueryRegUserDataSize("x", &n), QxRecorderNotRunning);
  EXPECT_EQ(_QxGetRegUserDataTargetRange("x", 0, nullptr, &hi), QxError);
  EXPECT_EQ(_QxGetRegUserDataTargetRange("x", 0, &lo, &hi), QxRecorderNotRunning);
  EXPECT_EQ(_QxSetRegUserDataTarget("x", 0, 1.0, 0), QxRecorderNotRunning);
  EXPECT_EQ(_QxAddUserData("x", 1, nullptr, nullptr, 0), QxError);
  EXPECT_EQ(_QxAddUserData("x", 0, nullptr, v, 0), QxOutOfBounds);
  EXPECT_EQ(_QxAddUserData("x", 1, nullptr, v, 0), QxRecorderNotRunning);
  EXPECT_EQ(_QxRegisterUserDataBuf("x", 0, nullptr, 0), QxError);
  EXPECT_EQ(_QxRegisterUserDataBuf("x", 1, nullptr, 0), QxRecorderNotRunning);
  EXPECT_EQ(_QxRegisterUserDataWrite("x", 1, nullptr, 0), QxRecorderNotRunning);
  EXPECT_EQ(_QxRegisterUserDataNoStore("x", 1, nullptr), QxRecorderNotRunning);
  EXPECT_EQ(_QxUnregisterUserData("x"), QxRecorderNotRunning);
  EXPECT_EQ(_QxGetRegUserDataSources(&n, nullptr, nullptr, nullptr), QxRecorderNotRunning);
  EXPECT_EQ(_QxGetRegUserDataDesc("x", &n, nullptr), QxRecorderNotRunning);
  _QxCleanupDll();
}

}  // namespace
}  // namespace sorvik::test
