// Processing spectra: levels, pulses and windows.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "SingleIonTestSupport.h"
#include "TestSupport.h"

namespace sorvik::test {
namespace {

// Logged once for each window whose mass range gives no usable sample range;
// WindowsOutsideTheSpectrumAreSkipped expects it four times, once per bad window.
const std::string kRangeLine =
    "QxToolDll::CSingleIon::ProcessSpectrum: invalid data range, check your range table and/or mass calibration "
    "parameters\n";
// Logged when BaselineAndThresholdFromData 2 cannot use its histogram, as with the flat spectrum
// in LevelsFromDataByHistogram.
const std::string kFallbackLine =
    "CSingleIon::ProcessSpectrum: Histogram-based determination of baseline samples failed, falling back to simple "
    "standard deviation based algorithm.\n";

// One window, samples 50..80 of a 100-sample spectrum at level 5; what the
// pulses add to its area and amplitude histograms.
struct PulseCase {
  const char* what;
  // Applied after UseSamplesAndCodes, so an entry such as FullScale overrides the fixture's
  // setting.
  std::vector<std::pair<const char*, double>> options;
  float level;
  // Index of the first value of pulse; the rest follow at at+1, at+2 and so on.
  int at;
  std::vector<float> pulse;
  // Window bounds are masses, and they equal sample indices under UseSamplesAndCodes.
  int windowLo;
  int windowHi;
  float area;  // bin values: codes times h = FullScale / 256
  float amplitude;
};

class PulseTest : public SingleIonTest, public ::testing::WithParamInterface<PulseCase> {};

// Every case expects exactly one event in each histogram, even when the window holds two separate
// pulses.
TEST_P(PulseTest, AddsAreaAndAmplitude) {
  const PulseCase& c = GetParam();
  ASSERT_EQ(Init({{static_cast<double>(c.windowLo), static_cast<double>(c.windowHi), 0}}), QxSuccess);
  UseSamplesAndCodes();
  for (const auto& [key, value] : c.options) {
    Set(key, value);
  }
  // A 100-sample spectrum at c.level with c.pulse written from sample c.at on.
  std::vector<float> s = Spectrum(100, c.level, c.at, c.pulse);
  float baseline = 0.0f;
  float threshold = 0.0f;
  // The level pointers are filled in but not checked here: the cases use fixed levels.
  ASSERT_EQ(Process(s, 0, &baseline, &threshold), QxSuccess);
  const HistogramRead area = Read(0);
  const HistogramRead amplitude = Read(0, true);
  ASSERT_EQ(area.counts, std::vector<unsigned>{1});
  // The area sums each event sample's height over the baseline, e.g. "one pulse":
  // (15-5)+(25-5)+(12-5)+(5-5) = 37; "pre samples before the window" also counts samples 48 and
  // 49, which lie outside the 50..80 window.
  EXPECT_EQ(area.bins[0], c.area);
  ASSERT_EQ(amplitude.counts, std::vector<unsigned>{1});
  // Amplitude is the largest height over the baseline, e.g. 25-5 = 20; with NegativeSignal it is
  // measured downward, 100-60 = 40.
  EXPECT_EQ(amplitude.bins[0], c.amplitude);
  EXPECT_EQ(area.nbrSpectra, 1);
}

// Fixed levels: baseline 5 and threshold 8 codes unless set. A pulse
// ends with its first sample back under the threshold.
const PulseCase kPulses[] = {
    {"one pulse", {}, 5.0f, 60, {15.0f, 25.0f, 12.0f, 5.0f}, 50, 80, 10 + 20 + 7 + 0, 20},
    {"two pulses, one count",
     {},
     5.0f,
     60,
     {15.0f, 25.0f, 12.0f, 5.0f, 5.0f, 9.0f, 11.0f, 5.0f},
     50,
     80,
     37 + 4 + 6,
     20},
    {"negative signal",
     {{"NegativeSignal", 1.0}, {"Baseline", 100.0}, {"Threshold", 90.0}},
     100.0f,
     60,
     {80.0f, 60.0f, 100.0f},
     50,
     80,
     20 + 40,
     40},
    {"pre and post samples",
     {{"PreSamples", 2.0}, {"PostSamples", 3.0}},
     5.0f,
     58,
     {6.0f, 7.0f, 15.0f, 25.0f, 12.0f, 7.0f, 6.0f, 6.0f, 5.0f},
     50,
     80,
     1 + 2 + 10 + 20 + 7 + 2 + 1 + 1 + 0,
     20},
    {"pulse at the end with post samples past it",
     {{"PostSamples", 5.0}},
     5.0f,
     97,
     {10.0f, 20.0f, 30.0f},
     80,
     99,
     5 + 15 + 25,
     25},
    {"pre samples before the window",
     {{"PreSamples", 3.0}},
     5.0f,
     48,
     {6.0f, 6.0f, 15.0f, 5.0f},
     50,
     80,
     1 + 1 + 10 + 0,
     10},
    {"levels in signal units",
     {{"BaselineAndThresholdInCodes", 0.0}, {"FullScale", 128.0}, {"Baseline", 2.5}, {"Threshold", 4.0}},
     2.5f,
     60,
     {10.0f},
     50,
     80,
     15 * 0.5f,
     15 * 0.5f},
};

// Test names are built from each case's label.
INSTANTIATE_TEST_SUITE_P(Pulses, PulseTest, ::testing::ValuesIn(kPulses),
                         [](const ::testing::TestParamInfo<PulseCase>& testInfo) {
                           std::string name;
                           for (const char* p = testInfo.param.what; *p != '\0'; ++p) {
                             // Non-alphanumerics become '_' so the label is a valid test name,
                             // e.g. "one pulse" -> "one_pulse"; the cast avoids passing a negative
                             // char to isalnum.
                             name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           }
                           return name;
                         });

TEST_F(SingleIonTest, WindowsOutsideTheSpectrumAreSkipped) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Of these five windows, the first four fail: 150..250 and 90..120 reach past sample 99, one
  // starts at NaN, and 1e12..2e12 is far out. Only 10..20 fits.
  ASSERT_EQ(Init({{150.0, 250.0, 0}, {90.0, 120.0, 0}, {nan, 20.0, 0}, {1e12, 2e12, 0}, {10.0, 20.0, 0}}), QxSuccess);
  UseSamplesAndCodes();
  std::vector<float> s = Spectrum(100, 5.0f, 15, {50.0f});
  DebugCapture capture;
  ASSERT_EQ(Process(s), QxSuccess);
  EXPECT_EQ(capture.Count(kRangeLine), 4);
  for (int i = 0; i < 4; ++i) {
    // Skipped windows collect no events but still count the spectrum as processed.
    EXPECT_TRUE(Read(i).counts.empty()) << i;
    EXPECT_EQ(Read(i).nbrSpectra, 1) << i;
  }
  EXPECT_EQ(Read(4).counts, std::vector<unsigned>{1});
}

TEST_F(SingleIonTest, SpectrumWithoutCrossingsCountsAsProcessed) {
  ASSERT_EQ(Init({{10.0, 20.0, 0}}), QxSuccess);
  UseSamplesAndCodes();
  // The pulse of 8 equals the default threshold of 8 codes, so it makes no crossing.
  std::vector<float> s = Spectrum(100, 5.0f, 15, {8.0f});
  ASSERT_EQ(Process(s), QxSuccess);
  ASSERT_EQ(Process(s), QxSuccess);
  const HistogramRead r = Read(0);
  EXPECT_EQ(r.status, QxSuccess);
  EXPECT_TRUE(r.counts.empty());
  // Each call counts, even without events; the mean of an empty histogram reads 0.
  EXPECT_EQ(r.nbrSpectra, 2);
  EXPECT_EQ(r.mean, 0.0);
}

TEST_F(SingleIonTest, ExtremeSamplesAreHeldToTheCodeRange) {
  ASSERT_EQ(Init({{10.0, 20.0, 0}, {30.0, 40.0, 0}, {50.0, 60.0, 0}}), QxSuccess);
  UseSamplesAndCodes();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  std::vector<float> s = Spectrum(100, 5.0f);
  // A NaN sample makes no event in window 10..20.
  s[15] = nan;  // counts as the baseline
  s[35] = 1e30f;
  s[55] = -1e30f;
  ASSERT_EQ(Process(s), QxSuccess);
  EXPECT_TRUE(Read(0).counts.empty());
  const HistogramRead high = Read(1, true);
  ASSERT_EQ(high.counts.size(), 1u);
  // The huge sample is held at the largest int code, 2147483647, so its amplitude is that minus
  // baseline 5, rounded to float like the bin.
  EXPECT_EQ(high.bins[0], static_cast<float>(2147483647.0 - 5.0));
  EXPECT_TRUE(Read(2).counts.empty());
}

TEST_F(SingleIonTest, RefusalsOfProcessing) {
  // Types 1 to 3 each get one bad setting below; type 0 keeps the defaults.
  ASSERT_EQ(Init({{10.0, 20.0, 0}, {10.0, 20.0, 1}, {10.0, 20.0, 2}, {10.0, 20.0, 3}}), QxSuccess);
  Set("FullScale", 0.0, 1);
  Set("NbrBits", 2000.0, 2);
  Set("PreampGain", 0.0, 3);
  std::vector<float> s = Spectrum(100, 5.0f);
  // These three return QxError before the capture starts, so their log lines are not counted.
  EXPECT_EQ(_QxSiProcessSpectrum(nullptr, 100, 0, nullptr, nullptr), QxError);
  EXPECT_EQ(_QxSiProcessSpectrum(s.data(), 0, 0, nullptr, nullptr), QxError);
  EXPECT_EQ(_QxSiProcessSpectrum(s.data(), -5, 0, nullptr, nullptr), QxError);
  DebugCapture capture;
  // No window has type 7: out of bounds.
  EXPECT_EQ(Process(s, 7), QxOutOfBounds);
  EXPECT_EQ(capture.Count("QxToolDll::CSingleIon::ProcessSpectrum: invalid specType\n"), 1);
  for (int type = 1; type <= 3; ++type) {
    EXPECT_EQ(Process(s, type), QxError) << type;
    // A refused spectrum is not counted.
    EXPECT_EQ(Read(type).nbrSpectra, 0) << type;
  }
  EXPECT_EQ(capture.Count("QxToolDll::CSingleIon::ProcessSpectrum: invalid conversion factor, check FullScale, "
                          "NbrBits and PreampGain\n"),
            3);
}

TEST_F(SingleIonTest, OptionDumpOnceAfterCreationAndAfterReset) {
  ASSERT_EQ(Init({{10.0, 20.0, 0}}), QxSuccess);
  std::vector<float> s = Spectrum(100, 5.0f);
  const std::string header = "Single ion processing parameters for spectrum type 0\n";
  DebugCapture capture;
  ASSERT_EQ(Process(s), QxSuccess);
  ASSERT_EQ(Process(s), QxSuccess);
  EXPECT_EQ(capture.Count(header), 1);
  // The default end of the baseline window is the last sample, 99 for 100 samples.
  EXPECT_EQ(capture.Count("DynBaselineEndSample: 99\n"), 1);
  // A reset zeroes the spectrum count and makes the next spectrum print the parameters again.
  ASSERT_EQ(_QxSiResetHistograms(), QxSuccess);
  EXPECT_EQ(Read(0).nbrSpectra, 0);
  ASSERT_EQ(Process(s), QxSuccess);
  EXPECT_EQ(capture.Count(header), 2);
}

// Integer codes: a baseline of seeded noise (mean 50, deviation 2) with
// pulses every 50 samples.
std::vector<float> NoisySpectrum(unsigned seed, float codesPerUnit) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> noise(50.0, 2.0);
  std::vector<float> s(2000);
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Rounding makes integer codes; samples 25, 75, 125 and so on get a 150-code pulse.
    const double code = std::round(noise(rng)) + (i % 50 == 25 ? 150.0 : 0.0);
    // Dividing by codesPerUnit lets the processor's code conversion land back on these integers.
    s[i] = static_cast<float>(code / codesPerUnit);
  }
  return s;
}

struct Expected {
  double baseline;
  double threshold;
};

// The documented standard-deviation method, written out on its own.
Expected StdDevLevels(const std::vector<int>& codes, int k) {
  // Uses the n-1 deviation, or 1.0 for fewer than three values or no spread.
  auto meanDev = [](const std::vector<int>& v) {
    double sum = 0.0;
    for (int c : v) {
      sum += c;
    }
    const double mean = v.empty() ? 0.0 : sum / v.size();
    double q = 0.0;
    for (int c : v) {
      q += (c - mean) * (c - mean);
    }
    return std::pair<double, double>(mean, v.size() > 2 && q > 0.0 ? std::sqrt(q / (v.size() - 1)) : 1.0);
  };
  const auto [mean, dev] = meanDev(codes);
  // Bounds are rounded half up with trunc(x + 0.5), e.g. mean 50, dev 2, k 3 gives 44 and 56.
  const double lower = std::trunc(mean - k * dev + 0.5);
  const double upper = std::trunc(mean + k * dev + 0.5);
  std::vector<int> base;
  for (int c : codes) {
    // The bounds are strict, so with 44 and 56 only codes 45..55 are kept.
    if (lower < c && c < upper) {
      base.push_back(c);
    }
  }
  const auto [m, d] = meanDev(base);
  // Threshold is the kept codes' mean plus k of their deviations.
  return {m, m + k * d};
}

TEST_F(SingleIonTest, LevelsFromDataByDeviation) {
  ASSERT_EQ(Init({{10.0, 20.0, 0}}), QxSuccess);
  Set("BaselineAndThresholdFromData", 1.0);
  Set("NbrStdDevs", 3.0);
  // Codes per unit 0.512: found levels in signal units.
  Set("BaselineAndThresholdInCodes", 0.0);
  // This window holds pulses at 125, 175 and so on; the first pass of StdDevLevels drops them.
  Set("DynBaselineStartSample", 100.0);
  Set("DynBaselineEndSample", 1499.0);
  const float f = 0.512f;
  std::vector<float> s = NoisySpectrum(3u, f);
  std::vector<int> codes;
  for (int i = 100; i <= 1499; ++i) {
    // Rebuilds the codes the processor sees from the signal-unit samples.
    codes.push_back(static_cast<int>(std::lround(s[i] * f)));
  }
  const Expected e = StdDevLevels(codes, 3);
  float baseline = 0.0f;
  float threshold = 0.0f;
  DebugCapture capture;
  ASSERT_EQ(Process(s, 0, &baseline, &threshold), QxSuccess);
  // With BaselineAndThresholdInCodes 0 the levels come back in signal units, so the code levels
  // are divided by f.
  EXPECT_NEAR(baseline, e.baseline / f, 1e-4);
  EXPECT_NEAR(threshold, e.threshold / f, 1e-4);
  EXPECT_NEAR(e.baseline, 50.0, 0.3);
  EXPECT_FALSE(capture.Contains("Histogram-based"));
}

TEST_F(SingleIonTest, LevelsFromDataByHistogram) {
  ASSERT_EQ(Init({{10.0, 20.0, 0}}), QxSuccess);
  UseSamplesAndCodes();
  Set("BaselineAndThresholdFromData", 2.0);
  std::vector<float> s = NoisySpectrum(4u, 1.0f);
  float baseline = 0.0f;
  float threshold = 0.0f;
  DebugCapture capture;
  ASSERT_EQ(Process(s, 0, &baseline, &threshold), QxSuccess);
  EXPECT_FALSE(capture.Contains("Histogram-based"));
  // The baseline codes lie within the fitted peak's narrower FWHM of its
  // centre (about two deviations each side), so their deviation is a little
  // below the noise's and the threshold about 6 * 1.8 codes above 50.
  EXPECT_NEAR(baseline, 50.0, 0.3);
  // These bounds test that threshold only loosely, since it depends on the fit.
  EXPECT_GT(threshold, 57.0);
  EXPECT_LT(threshold, 62.5);

  // A flat baseline has a one-bin histogram: the deviation method instead.
  std::vector<float> flat = Spectrum(200, 50.0f, 100, {200.0f});
  std::vector<int> codes(flat.begin(), flat.end());
  // k 6 is the default NbrStdDevs. Traced: 199 codes of 50 and one of 200 give mean 50.75 and dev
  // about 10.61. The bounds are -12 and 114, which drop the 200; the 50s have no spread, so dev is
  // 1.0 and the levels are 50 and 56.
  const Expected e = StdDevLevels(codes, 6);
  ASSERT_EQ(Process(flat, 0, &baseline, &threshold), QxSuccess);
  EXPECT_EQ(capture.Count(kFallbackLine), 1);
  EXPECT_EQ(baseline, static_cast<float>(e.baseline));
  EXPECT_EQ(threshold, static_cast<float>(e.threshold));
}

// The baseline window is held inside the spectrum: a start before it
// reads from sample 0, a start past it reads the last sample only.
TEST_F(SingleIonTest, BaselineWindowStartIsHeldToTheSpectrum) {
  ASSERT_EQ(Init({{10.0, 20.0, 0}}), QxSuccess);
  UseSamplesAndCodes();
  Set("BaselineAndThresholdFromData", 1.0);
  std::vector<float> s = NoisySpectrum(5u, 1.0f);
  // A distinct last sample shows when only it is read.
  s.back() = 47.0f;
  float fromZero = 0.0f;
  // Starts unlike fromZero so that the equality check shows a write.
  float fromBefore = 1.0f;
  float fromPast = 0.0f;
  float threshold = 0.0f;
  ASSERT_EQ(Process(s, 0, &fromZero, &threshold), QxSuccess);
  Set("DynBaselineStartSample", -5.0);
  ASSERT_EQ(Process(s, 0, &fromBefore, &threshold), QxSuccess);
  EXPECT_EQ(fromBefore, fromZero);
  Set("DynBaselineStartSample", 1e9);
  ASSERT_EQ(Process(s, 0, &fromPast, &threshold), QxSuccess);
  EXPECT_EQ(fromPast, 47.0f);
  // One sample has deviation 1.0, as in StdDevLevels, so threshold is 47 + 6 * 1.
  EXPECT_EQ(threshold, 47.0f + 6.0f);
}

}  // namespace
}  // namespace sorvik::test
