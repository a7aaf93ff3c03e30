// The facade on its own: the type word, the servicing clock's gap line on an
// injected counter, a type no link serves.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>

#include "TestSupport.h"
#include "facade/VmuRc.h"

namespace sorvik::powersupply {
namespace {

// The expectations follow word >> 8 with the sign kept. For a non-negative word, the low byte is
// the device type, the higher bits are the option and the pause is 200 ms (0x0102 gives type 2 and
// option 1). For a negative word, the type is 0, the pause is the word's magnitude in ms and the
// option rounds down: -300 gives 300 ms and -300 / 256 = -1.17, so -2.
TEST(VmuRcTest, TypeWordGivesDeviceTypePauseAndOption) {
  struct Case {
    int32_t word;
    uint32_t deviceType;
    uint32_t pumpSleepMs;
    int32_t option;
  };
  const Case cases[] = {
      {257, 1, 200, 1},    {1, 1, 200, 0},          {-300, 0, 300, -2},
      {0x0102, 2, 200, 1}, {-1, 0, 1, -1},          {0, 0, 200, 0},
      {3, 3, 200, 0},      {-10000, 0, 10000, -40}, {0x7FFFFFFF, 255, 200, 0x7FFFFF},
  };
  for (const Case& c : cases) {
    // The word goes in as the uint32_t a caller passes. A fresh facade has no active filament (-1)
    // and no link, whatever its word.
    const VmuRc vmu("10.0.0.5", static_cast<uint32_t>(c.word));
    EXPECT_EQ(vmu.deviceType(), c.deviceType) << c.word;
    EXPECT_EQ(vmu.pumpSleepMs(), c.pumpSleepMs) << c.word;
    EXPECT_EQ(vmu.option(), c.option) << c.word;
    EXPECT_EQ(vmu.activeFilament(), -1);
    EXPECT_FALSE(vmu.connected());
  }
  // A caller's word is bounded: the lowest word has no negative, and the
  // pause is at most 10 s.
  for (const int32_t word : {0, 257, -1, -10000, INT_MAX}) EXPECT_TRUE(VmuRc::ValidTypeWord(word)) << word;
  // -10001 would mean a pause over 10 s, and INT_MIN has no negative to serve as a pause, so both
  // are refused.
  for (const int32_t word : {INT_MIN, -10001, INT_MIN + 1}) EXPECT_FALSE(VmuRc::ValidTypeWord(word)) << word;
}

TEST(VmuRcTest, ServicingCallsFurtherApartThanASecondAreReported) {
  uint64_t now = 5'000'000'000;
  // The injected counter is in nanoseconds, so each step adds afterMs * 1'000'000 to it.
  VmuRc vmu("", 3, [&] { return now; });
  test::DebugCapture capture;
  // The first call only sets the time of the last call and reports nothing.
  vmu.ProcessMsgQueue();
  struct Step {
    uint64_t afterMs;
    const char* line;  // null: none
  };
  // Each gap counts from the call before it, not from the first call. Exactly 1000 ms stays
  // silent, and only a gap above it gives a line.
  const Step steps[] = {
      {1500, "VmuRc::ProcessMsgQueue: 1500.0 ms between calls!\n"}, {999, nullptr}, {1000, nullptr},
      {1001, "VmuRc::ProcessMsgQueue: 1001.0 ms between calls!\n"}, {5, nullptr},
  };
  for (const Step& s : steps) {
    capture.Clear();
    now += s.afterMs * 1'000'000;
    vmu.ProcessMsgQueue();
    EXPECT_EQ(capture.Lines(), s.line ? std::vector<std::string>{s.line} : std::vector<std::string>{}) << s.afterMs;
  }
}

// Type 3 has no device link, so Connect fails before any request. The queries then answer as for
// an unconnected facade: status 0, no link and a refused set.
TEST(VmuRcTest, TypeWithoutALinkFailsAtConnect) {
  VmuRc vmu("127.0.0.1", 3);
  EXPECT_FALSE(vmu.Connect());
  EXPECT_FALSE(vmu.connected());
  EXPECT_EQ(vmu.GetStatus(), 0u);
  EXPECT_EQ(vmu.link(), nullptr);
  EXPECT_FALSE(vmu.SetTargetValue(20, 1.0));
  int32_t codes[2] = {7, 7};
  int32_t capacity = 2;
  // With no link, GetModuleCodes reports zero codes through capacity and writes nothing into the
  // buffer, so codes[0] keeps its 7.
  vmu.GetModuleCodes(codes, capacity);
  EXPECT_EQ(capacity, 0);
  EXPECT_EQ(codes[0], 7);
}

}  // namespace
}  // namespace sorvik::powersupply
