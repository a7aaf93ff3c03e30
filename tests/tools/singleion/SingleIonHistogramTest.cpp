// Reading histograms back: sizes, scales and sums.
#include <gtest/gtest.h>

#include <vector>

#include "SingleIonTestSupport.h"

namespace sorvik::test {
namespace {

// Three spectra whose pulses in window 10..20 are 10, 20 and 30 codes high
// (one sample each), so both histograms have three bins.
class ThreeBinTest : public SingleIonTest {
 protected:
  void SetUp() override {
    // There is one window of type 0 at 10..20. Each spectrum is 50 samples at baseline 5, with one
    // sample at 15 raised by the given height.
    ASSERT_EQ(Init({{10.0, 20.0, 0}}), QxSuccess);
    UseSamplesAndCodes();
    for (float height : {10.0f, 20.0f, 30.0f}) {
      std::vector<float> s = Spectrum(50, 5.0f, 15, {5.0f + height});
      ASSERT_EQ(Process(s), QxSuccess);
    }
  }
};

TEST_F(ThreeBinTest, BinCountProtocol) {
  struct Case {
    const char* what;
    unsigned nbrBins;
    bool bins;
    bool counts;
    QxRetVal expected;
    int written;  // entries written into the given arrays
  };
  // The histogram has 3 bins. A count below 3 is refused, a larger one is adjusted, and a count of
  // 0 or null arrays learns the size.
  const Case cases[] = {
      {"too small", 2, true, true, QxError, 0},       {"larger", 5, true, true, QxValueAdjusted, 3},
      {"equal", 3, true, true, QxSuccess, 3},         {"learn the count", 0, false, false, QxValueAdjusted, 0},
      {"count known", 3, false, false, QxSuccess, 0}, {"one array alone", 0, true, false, QxValueAdjusted, 3},
  };
  for (const Case& c : cases) {
    std::vector<float> bins(5, -1.0f);
    std::vector<unsigned> counts(5, 99u);
    unsigned n = c.nbrBins;
    int spectra = -7;
    double mean = -7.0;
    EXPECT_EQ(_QxSiGetHistogramAmp(0, c.bins ? bins.data() : nullptr, c.counts ? counts.data() : nullptr, &n, &spectra,
                                   &mean),
              c.expected)
        << c.what;
    // The true bin count is written back in every case, including the refusal.
    EXPECT_EQ(n, 3u) << c.what;
    for (int k = 0; k < 5; ++k) {
      const bool written = c.bins && k < c.written;
      EXPECT_EQ(bins[k], written ? 10.0f * (k + 1) : -1.0f) << c.what << " bin " << k;
      EXPECT_EQ(counts[k], c.counts && k < c.written ? 1u : 99u) << c.what << " count " << k;
    }
    // Spectra and mean are written only on success or adjustment. The mean is (10 + 20 + 30)/3 =
    // 20.
    EXPECT_EQ(spectra, c.expected == QxError ? -7 : 3) << c.what;
    EXPECT_EQ(mean, c.expected == QxError ? -7.0 : 20.0) << c.what;
  }
  unsigned n = 3;
  // A null count pointer or a negative window index is refused.
  EXPECT_EQ(_QxSiGetHistogram(0, nullptr, nullptr, nullptr, nullptr, nullptr), QxError);
  EXPECT_EQ(_QxSiGetHistogram(-1, nullptr, nullptr, &n, nullptr, nullptr), QxError);
}

TEST_F(SingleIonTest, DefaultScaleOfACode) {
  // Default options: 256 codes over 500 signal units.
  ASSERT_EQ(Init({{0.0025, 0.0036, 0}}), QxSuccess);  // samples 50..60
  Set("SampleInterval", 2.0);
  // One code is 500/256 = 1.953125 signal units. Inputs are divided by 0.512, which is that same
  // factor, so a pulse of h codes reads as h·1.953125.
  const float perCode = 500.0f / 256.0f;
  for (float height : {10.0f, 10.0f, 20.0f}) {
    std::vector<float> s = Spectrum(100, 5.0f / 0.512f, 55, {(5.0f + height) / 0.512f});
    ASSERT_EQ(Process(s), QxSuccess);
  }
  const HistogramRead amplitude = Read(0, true);
  ASSERT_EQ(amplitude.bins.size(), 2u);
  // A 10-code pulse lands in bin 19.53125. The counts are 2 for the two 10-code pulses and 1 for
  // the 20-code pulse.
  EXPECT_EQ(amplitude.bins[0], 19.53125f);
  EXPECT_EQ(amplitude.counts, (std::vector<unsigned>{2, 1}));
  EXPECT_DOUBLE_EQ(amplitude.mean, 40.0 / 3.0 * perCode);
  const HistogramRead area = Read(0);
  ASSERT_EQ(area.bins.size(), 2u);
  // With a sample interval of 2, a one-sample pulse has twice its height as area.
  EXPECT_EQ(area.bins[0], 2.0f * 19.53125f);
  EXPECT_DOUBLE_EQ(area.mean, 2.0 * 40.0 / 3.0 * perCode);
}

// Windows of type 0 centred at 30 (a pulse of 10 codes in every spectrum),
// 60 (20 codes in every other one) and 90 (none), and one of type 1 at 60.
class SumTest : public SingleIonTest {
 protected:
  void SetUp() override {
    // Pulses fall in the window at 30 in every spectrum, giving rate 1, and in the window at 60
    // for k = 0 and 2, giving rate 0.5. The window at 90 gets none, giving rate 0. Each spectrum
    // is processed as both type 0 and type 1.
    ASSERT_EQ(Init({{25.0, 35.0, 0}, {55.0, 65.0, 0}, {85.0, 95.0, 0}, {55.0, 65.0, 1}}), QxSuccess);
    UseSamplesAndCodes();
    for (int k = 0; k < 4; ++k) {
      std::vector<float> s = Spectrum(100, 5.0f, 30, {15.0f});
      if (k % 2 == 0) {
        s[60] = 25.0f;
      }
      ASSERT_EQ(Process(s, 0), QxSuccess);
      ASSERT_EQ(Process(s, 1), QxSuccess);
    }
  }
};

TEST_F(SumTest, SelectsByTypeCentreAndRate) {
  struct Case {
    const char* what;
    int specType;
    double loMass, hiMass, loRate, hiRate;
    std::vector<float> bins;
    std::vector<unsigned> counts;
    int nbrSpectra;
    double mean;  // -7: not written
  };
  // The loMass and hiRate limits are exclusive: a centre of 30 with loMass 30 is dropped, as is a
  // rate of 0.5 with hiRate 0.5. When no bins remain, the mean is not written.
  const Case cases[] = {
      {"all of type 0", 0, 0.0, 100.0, -1.0, 2.0, {10.0f, 20.0f}, {4, 2}, 4, 80.0 / 6.0},
      {"rate above 0.75", 0, 0.0, 100.0, 0.75, 2.0, {10.0f}, {4}, 4, 10.0},
      {"centres above 50", 0, 50.0, 100.0, -1.0, 2.0, {20.0f}, {2}, 4, 20.0},
      {"centre on the limit", 0, 30.0, 100.0, -1.0, 2.0, {20.0f}, {2}, 4, 20.0},
      {"rate on the limit", 0, 0.0, 100.0, -1.0, 0.5, {}, {}, 4, -7.0},
      {"type 1", 1, 0.0, 100.0, -1.0, 2.0, {20.0f}, {2}, 4, 20.0},
      {"type without options", 5, 0.0, 100.0, -1.0, 2.0, {}, {}, 0, -7.0},
  };
  for (const Case& c : cases) {
    std::vector<float> bins(4, -1.0f);
    std::vector<unsigned> counts(4, 99u);
    unsigned n = 4;
    int spectra = -7;
    double mean = -7.0;
    // Four bins are always offered and at most two exist, so every case reports QxValueAdjusted.
    EXPECT_EQ(_QxSiGetSumHistogramAmp(c.specType, bins.data(), counts.data(), &n, &spectra, &mean, c.loMass, c.hiMass,
                                      c.loRate, c.hiRate),
              QxValueAdjusted)
        << c.what;
    ASSERT_EQ(n, c.bins.size()) << c.what;
    EXPECT_EQ(std::vector<float>(bins.begin(), bins.begin() + n), c.bins) << c.what;
    EXPECT_EQ(std::vector<unsigned>(counts.begin(), counts.begin() + n), c.counts) << c.what;
    EXPECT_EQ(spectra, c.nbrSpectra) << c.what;
    EXPECT_DOUBLE_EQ(mean, c.mean) << c.what;
  }
}

TEST_F(SumTest, AreaSumTakesTheSampleInterval) {
  // The interval is set for type 0 only. It scales areas, so 10 and 20 become 5 and 10, and the
  // mean becomes (4·10 + 2·20)/6·0.5.
  Set("SampleInterval", 0.5, 0);
  float bins[2];
  unsigned counts[2];
  unsigned n = 2;
  double mean = 0.0;
  // Two bins match the offered count, so the call returns QxSuccess; the spectra pointer may be
  // null.
  EXPECT_EQ(_QxSiGetSumHistogram(0, bins, counts, &n, nullptr, &mean, 0.0, 100.0, -1.0, 2.0), QxSuccess);
  // Areas 10 and 20 codes (each pulse one sample high).
  EXPECT_EQ(bins[0], 5.0f);
  EXPECT_EQ(bins[1], 10.0f);
  EXPECT_DOUBLE_EQ(mean, 80.0 / 6.0 * 0.5);
}

}  // namespace
}  // namespace sorvik::test
