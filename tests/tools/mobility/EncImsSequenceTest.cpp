// The packed sequence description and the shift register's output.
#include <gtest/gtest.h>
#include <kiss_fft.h>

#include <vector>

#include "EncImsTestData.h"
#include "mobility/EncImsSequence.h"

namespace sorvik::test {
namespace {

using tools::GenerateSequence;
using tools::SequenceLength;
using tools::UnpackSequence;

// Packed first word: order in the low five bits, oversampling in the next six, tap mask from bit
// 11; the second word is the seed, negative here. Bit 30 lies above the 18-bit tap field, so the
// mask must still read as 9.
TEST(EncImsSequenceTest, UnpacksEveryFieldAndIgnoresBitsAboveTheTapMask) {
  const int packed[2] = {4 | (3 << 5) | (9 << 11) | (1 << 30), -7};
  const tools::SequenceDescription d = UnpackSequence(packed);
  EXPECT_EQ(d.order, 4);
  EXPECT_EQ(d.oversampling, 3);
  EXPECT_EQ(d.tapMask, 9);
  EXPECT_EQ(d.seed, -7);

  const int widest[2] = {31 | (63 << 5) | (0x3FFFF << 11), 0};
  const tools::SequenceDescription w = UnpackSequence(widest);
  EXPECT_EQ(w.order, 31);
  EXPECT_EQ(w.oversampling, 63);
  EXPECT_EQ(w.tapMask, 0x3FFFF);
  // Length is oversampling × (2^order − 1), here 63 × 2147483647, which exceeds int and is why it
  // is compared as long long.
  EXPECT_EQ(SequenceLength(w), 63LL * 2147483647LL);
  // A zero order or a zero oversampling gives an empty sequence.
  EXPECT_EQ(SequenceLength({0, 5, 1, 1}), 0);
  EXPECT_EQ(SequenceLength({4, 0, 1, 1}), 0);
}

TEST(EncImsSequenceTest, MaximalRegisterOfOrderFour) {
  std::vector<kiss_fft_cpx> out(15);
  // Taps 9 at order 4 cycle through all 15 states, so after 15 steps the register is back at seed
  // 1, as the return value shows.
  EXPECT_EQ(GenerateSequence({4, 1, 9, 1}, out.data()), 1u);  // back at the seed
  // Traced by hand: state 1 emits 1, parity of 9 & 1 is 1 and enters bit 4, giving state 8, which
  // emits 0, and so on.
  const float expected[15] = {1, 0, 0, 0, 1, 1, 1, 1, 0, 1, 0, 1, 1, 0, 0};
  for (int i = 0; i < 15; ++i) {
    EXPECT_EQ(out[i].r, expected[i]) << i;
    EXPECT_EQ(out[i].i, 0.0f) << i;
  }

  const SequenceCase threeTimes{4, 3, 9, 1};
  ASSERT_EQ(LengthOf(threeTimes), 45);
  std::vector<kiss_fft_cpx> over(45);
  GenerateSequence({4, 3, 9, 1}, over.data());
  // With oversampling 3, each register bit is repeated three times, so sample i must equal bit i /
  // 3.
  for (int i = 0; i < 45; ++i) EXPECT_EQ(over[i].r, expected[i / 3]) << i;
}

TEST(EncImsSequenceTest, AgreesWithTheReferenceRegister) {
  // Orders, oversamplings and seeds differ between cases; samples are only 0 or 1, so the float
  // output must equal the double reference exactly.
  for (const SequenceCase c : {SequenceCase{7, 1, 3, 5}, SequenceCase{10, 2, 9, 77}, SequenceCase{9, 1, 0x15, 300}}) {
    const std::vector<double> reference = SequenceSamples(c);
    std::vector<kiss_fft_cpx> out(reference.size());
    GenerateSequence({c.order, c.oversampling, c.tapMask, c.seed}, out.data());
    for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i].r, reference[i]) << c.order << " sample " << i;
  }
}

}  // namespace
}  // namespace sorvik::test
