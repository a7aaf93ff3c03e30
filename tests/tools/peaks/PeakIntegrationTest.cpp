// Integration of peak windows in spectra, against sums the test makes
// itself from the sample indices each window must cover.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "QxToolDll.h"

namespace {

constexpr int kSamples = 64;
constexpr float kScale = 2.5f;
// Law i = 2*sqrt(m) - 50: positions down to -50 have a mass.
double gParams[2] = {2.0, -50.0};

// Inverts the law: mass = ((position − p1) / p0)², so position 10.25 gives (60.25 / 2)², which is
// 907.515625.
float MassAt(double position) {
  const double root = (position - gParams[1]) / gParams[0];
  return static_cast<float>(root * root);
}

// Builds a window from the masses at two positions, with the centre mass at their midpoint.
PeakParameter Peak(double loPosition, double hiPosition) {
  PeakParameter p{};
  std::strcpy(p.label, "peak");
  p.loMass = MassAt(loPosition);
  p.hiMass = MassAt(hiPosition);
  p.mass = (p.loMass + p.hiMass) / 2;
  return p;
}

// Values 1 to 13 are small integers, so float sums of whole samples are exact.
std::vector<float> MakeSpectrum(int seed) {
  std::vector<float> s(kSamples);
  for (int k = 0; k < kSamples; ++k) {
    s[k] = static_cast<float>((k * 37 + seed * 11) % 13 + 1);
  }
  return s;
}

// What a window must give, as sample ranges: whole samples first..last
// (empty when last < first), plus weighted neighbours for algorithm 1.
struct WindowCase {
  const char* what;
  double lo, hi;  // positions
  int first0, last0;
  int first1, last1;
  double belowWeight;  // of sample first1 - 1
  double aboveWeight;  // of sample last1 + 1
};

constexpr int kNone = -1;

// For "inside", algorithm 0 rounds 10.25 and 12.75 to samples 10 to 13; algorithm 1 takes whole
// samples 10 to 12 plus 0.75 of sample 9 and 0.75 of sample 13. kNone marks a window that covers
// no sample.
const WindowCase kWindows[] = {
    {"inside", 10.25, 12.75, 10, 13, 10, 12, 0.75, 0.75},
    {"inside, masses reversed", 12.75, 10.25, 10, 13, 10, 12, 0.75, 0.75},
    {"inside, tenths", 10.4, 12.6, 10, 13, 10, 12, 0.6, 0.6},
    {"long window", 10.3, 20.6, 10, 21, 10, 20, 0.7, 0.6},
    {"half sample to whole sample", 0.5, 3.0, 1, 3, 0, 3, 0.0, 0.0},
    {"straddles the start", -5.25, 3.25, 0, 3, 0, 3, 0.0, 0.25},
    {"just below the start rounds to it", -0.9, 2.0, 0, 2, 0, 2, 0.0, 0.0},
    {"straddles the end", 60.25, 70.0, 60, 63, 60, 63, 0.75, 0.0},
    {"edge beyond any index", 60.25, 1e19, 60, 63, 60, 63, 0.75, 0.0},
    {"last sample only", 63.4, 80.0, 63, 63, 63, 63, 0.6, 0.0},
    {"covers the spectrum", -10.0, 100.0, 0, 63, 0, 63, 0.0, 0.0},
    {"beyond the end", 64.0, 80.0, kNone, kNone, kNone, kNone, 0.0, 0.0},
    {"before the start", -20.0, -2.0, kNone, kNone, kNone, kNone, 0.0, 0.0},
    // -1 rounds to sample 0 (add 0.5, truncate toward zero).
    {"ends at -1", -20.0, -1.0, 0, 0, kNone, kNone, 0.0, 0.0},
};
constexpr int kPeaks = sizeof(kWindows) / sizeof(kWindows[0]);

// Gives 0 for a window marked kNone; otherwise sums the whole samples and, for algorithm 1, the
// weighted neighbours, then scales by kScale as the library must.
double Expected(const std::vector<float>& s, const WindowCase& w, int algorithm) {
  const int first = algorithm == 0 ? w.first0 : w.first1;
  const int last = algorithm == 0 ? w.last0 : w.last1;
  double sum = 0.0;
  if (first == kNone) {
    return 0.0;
  }
  for (int k = first; k <= last; ++k) {
    sum += s[k];
  }
  if (algorithm == 1) {
    // A zero weight leaves the neighbour out, which also keeps reads inside the spectrum at its
    // edges.
    if (w.belowWeight > 0.0) {
      sum += w.belowWeight * s[first - 1];
    }
    if (w.aboveWeight > 0.0) {
      sum += w.aboveWeight * s[last + 1];
    }
  }
  return sum * kScale;
}

std::vector<PeakParameter> AllPeaks() {
  std::vector<PeakParameter> peaks;
  for (const WindowCase& w : kWindows) {
    peaks.push_back(Peak(w.lo, w.hi));
  }
  return peaks;
}

class IntegrationTest : public ::testing::TestWithParam<int> {};

TEST_P(IntegrationTest, EachWindowSumsItsSamples) {
  const int algorithm = GetParam();
  std::vector<PeakParameter> peaks = AllPeaks();
  std::vector<std::vector<float>> spectra = {MakeSpectrum(0), MakeSpectrum(1), MakeSpectrum(2)};
  // Results are prefilled with −7 so that any slot the call fails to write shows up.
  std::vector<std::vector<float>> results(3, std::vector<float>(kPeaks, -7.0f));
  float* spectrumRows[3] = {spectra[0].data(), spectra[1].data(), spectra[2].data()};
  float* resultRows[3] = {results[0].data(), results[1].data(), results[2].data()};

  ASSERT_EQ(_QxIntegrateTofSpectra(spectrumRows, kSamples, 3, kScale, 0, gParams, kPeaks, peaks.data(), resultRows,
                                   algorithm, nullptr),
            QxSuccess);
  for (int s = 0; s < 3; ++s) {
    for (int p = 0; p < kPeaks; ++p) {
      const double expected = Expected(spectra[s], kWindows[p], algorithm);
      // Whole samples of small integers sum exactly; weights carry the
      // float rounding of the masses.
      EXPECT_NEAR(results[s][p], expected, algorithm == 0 ? 0.0 : 1e-3 * (1.0 + expected))
          << kWindows[p].what << ", spectrum " << s;
    }
  }

  // The one-spectrum form gives the same row.
  std::vector<float> single(kPeaks, -7.0f);
  ASSERT_EQ(_QxIntegrateTofSpectrum(spectra[1].data(), kSamples, kScale, 0, gParams, kPeaks, peaks.data(),
                                    single.data(), algorithm, nullptr),
            QxSuccess);
  // The one-spectrum form must write exactly the batch's row for the same spectrum.
  EXPECT_EQ(single, results[1]);
}

INSTANTIATE_TEST_SUITE_P(Algorithms, IntegrationTest, ::testing::Values(0, 1));

TEST(Integration, RefusalsWriteNothing) {
  std::vector<PeakParameter> peaks = AllPeaks();
  std::vector<float> spectrum = MakeSpectrum(0);
  std::vector<float> result(kPeaks, -7.0f);
  float* spectra[1] = {spectrum.data()};
  float* results[1] = {result.data()};
  float* nullRow[1] = {nullptr};
  PeakParameter nanPeak = Peak(1.0, 2.0);
  // A NaN edge mass must give QxInvalidValue rather than QxError.
  nanPeak.hiMass = std::numeric_limits<float>::quiet_NaN();

  struct Case {
    const char* what;
    float** spectra;
    int nbrSamples;
    int nbrSpectra;
    int mode;
    double* params;
    int nbrPeaks;
    PeakParameter* peaks;
    float** results;
    int algorithm;
    QxRetVal status;
  } cases[] = {
      {"null spectra", nullptr, kSamples, 1, 0, gParams, kPeaks, peaks.data(), results, 0, QxError},
      {"null params", spectra, kSamples, 1, 0, nullptr, kPeaks, peaks.data(), results, 0, QxError},
      {"null peaks", spectra, kSamples, 1, 0, gParams, kPeaks, nullptr, results, 0, QxError},
      {"no samples", spectra, 0, 1, 0, gParams, kPeaks, peaks.data(), results, 0, QxError},
      {"no peaks", spectra, kSamples, 1, 0, gParams, 0, peaks.data(), results, 0, QxError},
      {"algorithm 2", spectra, kSamples, 1, 0, gParams, kPeaks, peaks.data(), results, 2, QxError},
      {"algorithm -1", spectra, kSamples, 1, 0, gParams, kPeaks, peaks.data(), results, -1, QxError},
      {"unknown mode", spectra, kSamples, 1, 6, gParams, kPeaks, peaks.data(), results, 0, QxError},
      {"null results", spectra, kSamples, 1, 0, gParams, kPeaks, peaks.data(), nullptr, 0, QxError},
      {"null spectrum row", nullRow, kSamples, 1, 0, gParams, kPeaks, peaks.data(), results, 0, QxError},
      {"null result row", spectra, kSamples, 1, 0, gParams, kPeaks, peaks.data(), nullRow, 1, QxError},
      {"mass not a number", spectra, kSamples, 1, 0, gParams, 1, &nanPeak, results, 0, QxInvalidValue},
      {"mass not a number, fractional", spectra, kSamples, 1, 0, gParams, 1, &nanPeak, results, 1, QxInvalidValue},
      {"no spectra", spectra, kSamples, 0, 0, gParams, kPeaks, peaks.data(), results, 0, QxSuccess},
      {"negative spectrum count", spectra, kSamples, -3, 0, gParams, kPeaks, peaks.data(), nullptr, 0, QxSuccess},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(_QxIntegrateTofSpectra(c.spectra, c.nbrSamples, c.nbrSpectra, kScale, c.mode, c.params, c.nbrPeaks,
                                     c.peaks, c.results, c.algorithm, nullptr),
              c.status)
        << c.what;
    // After every case, refused or no-op, the result row must still hold the −7 fill.
    EXPECT_EQ(result, std::vector<float>(kPeaks, -7.0f)) << c.what;
  }
  // The one-spectrum form must also refuse a null spectrum or a null result row.
  EXPECT_EQ(
      _QxIntegrateTofSpectrum(nullptr, kSamples, kScale, 0, gParams, kPeaks, peaks.data(), result.data(), 0, nullptr),
      QxError);
  EXPECT_EQ(
      _QxIntegrateTofSpectrum(spectrum.data(), kSamples, kScale, 0, gParams, kPeaks, peaks.data(), nullptr, 0, nullptr),
      QxError);
  EXPECT_EQ(result, std::vector<float>(kPeaks, -7.0f));
}

}  // namespace
