// Brute-force calibration: recovering a known law from a synthetic
// spectrum, the peak picking it relies on, and refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "QxToolDll.h"
#include "calibration/BruteForceCalibrator.h"

namespace {

using sorvik::tools::BruteForceCalibrator;

// Masses of the synthetic peaks. Their multiples are integers too, so a
// law with p1/sqrt(k) is an alias; the test laws keep aliases out of the
// searched window or far enough from the coarse grid.
const double kMasses[] = {18, 28, 32, 40, 44, 57, 69, 78, 91, 106};
constexpr int kPeakCount = sizeof(kMasses) / sizeof(kMasses[0]);

double Position(double mass, double p1, double p2) { return p1 * std::sqrt(mass) + p2; }

// Gaussian peaks (sigma 1.2 samples, heights 300..1000) on a baseline of 1.
std::vector<double> SyntheticSpectrum(int nbrSamples, double p1, double p2) {
  std::vector<double> s(nbrSamples, 1.0);
  for (int n = 0; n < kPeakCount; ++n) {
    const double centre = Position(kMasses[n], p1, p2);
    const double height = 300.0 + 50.0 * ((n * 7) % 15);
    for (int k = static_cast<int>(centre) - 10; k <= static_cast<int>(centre) + 10; ++k) {
      const double z = (k - centre) / 1.2;
      s[k] += height * std::exp(-0.5 * z * z);
    }
  }
  return s;
}

struct LawCase {
  const char* what;
  unsigned char mode;
  double p1, p2;
  int nbrSamples;
  int timeOffset;
  double sampleInterval;
};

class RecoveryTest : public ::testing::TestWithParam<LawCase> {};

TEST_P(RecoveryTest, FindsTheLawOfTheSpectrum) {
  const LawCase& c = GetParam();
  std::vector<double> spectrum = SyntheticSpectrum(c.nbrSamples, c.p1, c.p2);
  const std::vector<double> original = spectrum;
  double p1 = 0.0;
  double p2 = 0.0;
  ASSERT_EQ(_QxBruteForceCalibrate(c.nbrSamples, spectrum.data(), kPeakCount, c.mode, c.timeOffset, 2000,
                                   c.sampleInterval, &p1, &p2),
            QxSuccess);
  EXPECT_EQ(spectrum, original) << "works on a copy";
  // Apexes sit on whole samples, so the law is found to what half a sample
  // allows (p2 only loosely, the peaks lying far from the origin); every
  // peak must come out at its own mass.
  EXPECT_NEAR(p1, c.p1, 1e-3 * c.p1);
  EXPECT_NEAR(p2, c.p2, 20.0);
  for (double mass : kMasses) {
    const double root = (Position(mass, c.p1, c.p2) - p2) / p1;
    EXPECT_NEAR(root * root, mass, 0.05) << "mass " << mass;
  }
}

INSTANTIATE_TEST_SUITE_P(Laws, RecoveryTest,
                         ::testing::Values(LawCase{"LongPath", 0, 3250.2, 111.1, 34000, 0, 1.0},
                                           // Half-unit samples double p1; an offset of 100 units
                                           // moves the p2 range by -200 samples.
                                           LawCase{"MediumPathFineSamples", 0, 3421.9, -120.4, 36000, 100, 0.5},
                                           LawCase{"WideSearch", 1, 6543.2, -777.7, 67000, 0, 1.0}),
                         [](const ::testing::TestParamInfo<LawCase>& testInfo) {
                           return std::string(testInfo.param.what);
                         });

TEST(BruteForce, RefusesWithoutWritingOrHanging) {
  std::vector<double> spectrum = SyntheticSpectrum(12000, 711.37, 43.6);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* what;
    int nbrSamples;
    double* spectrum;
    int nbrPeaks;
    unsigned char mode;
    double sampleInterval;
    QxRetVal status;
  } cases[] = {
      {"one peak", 12000, spectrum.data(), 1, 0, 1.0, QxError},
      {"null spectrum", 12000, nullptr, 10, 0, 1.0, QxError},
      {"fewer than ten samples a peak", 99, spectrum.data(), 10, 0, 1.0, QxError},
      {"peak count that overflows", 12000, spectrum.data(), 0x7fffffff, 0, 1.0, QxError},
      {"interval 0", 12000, spectrum.data(), 10, 0, 0.0, QxInvalidParameter},
      {"interval 0, wide search", 12000, spectrum.data(), 10, 1, 0.0, QxInvalidParameter},
      {"negative interval", 12000, spectrum.data(), 10, 0, -1.0, QxInvalidParameter},
      {"interval not a number", 12000, spectrum.data(), 10, 1, nan, QxInvalidParameter},
      {"infinite interval", 12000, spectrum.data(), 10, 0, inf, QxInvalidParameter},
      {"interval 0 as a float", 12000, spectrum.data(), 10, 0, 1e-50, QxInvalidParameter},
      {"interval beyond a float", 12000, spectrum.data(), 10, 0, 1e50, QxInvalidParameter},
      {"interval that explodes the grid", 12000, spectrum.data(), 10, 0, 1e-4, QxInvalidParameter},
      {"interval whose steps vanish", 12000, spectrum.data(), 10, 0, 1e-30, QxInvalidParameter},
  };
  for (const Case& c : cases) {
    double p1 = -7.0;
    double p2 = -7.0;
    EXPECT_EQ(_QxBruteForceCalibrate(c.nbrSamples, c.spectrum, c.nbrPeaks, c.mode, 0, 2000, c.sampleInterval, &p1, &p2),
              c.status)
        << c.what;
    EXPECT_EQ(p1, -7.0) << c.what;
    EXPECT_EQ(p2, -7.0) << c.what;
  }
  double p1 = -7.0;
  EXPECT_EQ(_QxBruteForceCalibrate(12000, spectrum.data(), 10, 0, 0, 2000, 1.0, &p1, nullptr), QxError);
  EXPECT_EQ(p1, -7.0);
}

TEST(BruteForce, OtherModesDoNothing) {
  std::vector<double> spectrum = SyntheticSpectrum(12000, 711.37, 43.6);
  for (unsigned char mode : {2, 255}) {
    double p1 = -7.0;
    double p2 = -7.0;
    // Not even an unusable interval matters when nothing is searched.
    EXPECT_EQ(_QxBruteForceCalibrate(12000, spectrum.data(), 10, mode, 0, 2000, 0.0, &p1, &p2), QxSuccess);
    EXPECT_EQ(p1, 0.0);
    EXPECT_EQ(p2, 0.0);
  }
}

struct BlankCase {
  const char* what;
  int timeOffset, blankingTime;
  float sampleInterval;
  int blanked;  // leading samples set to 0
};

TEST(BruteForceCalibrator, BlanksOnlyWhatLiesInTheSpectrum) {
  const BlankCase cases[] = {
      {"default", 0, 2000, 1.0f, 2700},          {"offset and coarse samples", 1000, 2000, 4.0f, 425},
      {"count truncated", 0, 0, 3.0f, 233},      {"count negative", 5000, 2000, 1.0f, 0},
      {"count is the length", 0, 2300, 1.0f, 0}, {"count beyond any index", -2000000000, 2000000000, 1.0f, 0},
  };
  const std::vector<double> ones(3000, 1.0);
  for (const BlankCase& c : cases) {
    BruteForceCalibrator calibrator(ones.data(), 3000, c.timeOffset, c.blankingTime, c.sampleInterval);
    calibrator.Blank();
    const std::vector<double>& s = calibrator.Spectrum();
    int zeros = 0;
    while (zeros < 3000 && s[zeros] == 0.0) {
      ++zeros;
    }
    EXPECT_EQ(zeros, c.blanked) << c.what;
    for (int k = zeros; k < 3000; ++k) {
      ASSERT_EQ(s[k], 1.0) << c.what << " sample " << k;
    }
  }
}

TEST(BruteForceCalibrator, PicksPeaksAndErasesAsFarAgain) {
  // Peak at 10 (half height reached at 8 and 13): erased 6..16.
  // Peak at 30, negative surroundings: erased as far again beyond its
  // half-height points 29 and 31, i.e. 28..32.
  std::vector<double> s(40, 0.5);
  const double shape[] = {2, 4, 6, 8, 6, 5, 4, 2};  // samples 7..14, apex 10
  for (int k = 0; k < 8; ++k) {
    s[7 + k] = shape[k];
  }
  s[29] = -1.0;
  s[30] = 3.0;
  s[31] = 1.0;
  BruteForceCalibrator calibrator(s.data(), 40, 0, -700, 1.0f);
  calibrator.PickPeaks(2);
  ASSERT_EQ(calibrator.PeakPositions(), (std::vector<int32_t>{10, 30}));
  for (int k = 0; k < 40; ++k) {
    const bool erased = (k >= 6 && k <= 16) || (k >= 28 && k <= 32);
    EXPECT_EQ(calibrator.Spectrum()[k], erased ? 0.0 : s[k]) << "sample " << k;
  }
}

TEST(BruteForceCalibrator, PeakWithoutPositiveMaximumErasesOnlyItself) {
  std::vector<double> s = {-3.0, -1.0, -2.0, -1.0, -5.0};
  BruteForceCalibrator calibrator(s.data(), 5, 0, -700, 1.0f);
  calibrator.PickPeaks(1);
  EXPECT_EQ(calibrator.PeakPositions(), (std::vector<int32_t>{1}));
  EXPECT_EQ(calibrator.Spectrum(), (std::vector<double>{-3.0, 0.0, -2.0, -1.0, -5.0}));
  // Once everything left is erased, each further pick is the first of the
  // largest remaining value.
  calibrator.PickPeaks(3);
  EXPECT_EQ(calibrator.PeakPositions(), (std::vector<int32_t>{1, 1, 1, 1}));
}

TEST(BruteForceCalibrator, CostOfPairsThatPlaceNoMass) {
  const std::vector<double> s = {0, 5, 0, 0, 9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  BruteForceCalibrator calibrator(s.data(), 20, 0, -700, 1.0f);
  EXPECT_EQ(calibrator.Cost(1.0, 0.0), 0.0) << "no peaks picked";
  calibrator.PickPeaks(2);
  // Masses 16 and 1 under p1 = 1: integers. Under p1 = 2: 4 and 0.25.
  EXPECT_EQ(calibrator.Cost(1.0, 0.0), 0.0);
  EXPECT_DOUBLE_EQ(calibrator.Cost(2.0, 0.0), 0.25);
  // p1 = 0 places no mass; such a pair can never win a search.
  EXPECT_EQ(calibrator.Cost(0.0, 0.0), HUGE_VAL);
  EXPECT_EQ(calibrator.Cost(1e-10, 0.0), HUGE_VAL);
}

}  // namespace
