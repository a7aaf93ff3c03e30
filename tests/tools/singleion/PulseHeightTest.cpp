// Pulse-height distribution fits as callers see them.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "QxToolDll.h"
#include "TestSupport.h"

namespace sorvik::test {
namespace {

// The log-normal written out on its own (A, s, m, x0).
double LogNormal(const double* p, double x) {
  // Anything at or below the shift p[3] gives 0, as does a width of 0. This matches the zero
  // results the evaluation test expects at and below x0.
  const double d = x - p[3];
  if (p[1] == 0.0 || d <= 0.0) {
    return 0.0;
  }
  // The density is A / (s·√(2π)·d) · exp(−l²/2s²), with l = ln(d/m). Example: p = {1, 0.5, 10, 0}
  // at x = 10 gives l = 0 and 1 / (0.5·2.5066·10) = 0.0797885, the value checked in the evaluation
  // test.
  const double l = std::log(d / p[2]);
  return p[0] / (p[1] * std::sqrt(2.0 * M_PI) * d) * std::exp(-l * l / (2.0 * p[1] * p[1]));
}

// The peak of the log-normal lies at l = −s², so the mode is m·e^(−s²) + x0. For truth {5000, 0.4,
// 40, 3} that is 40·e^(−0.16) + 3 ≈ 37.09.
double ModeOf(const double* p) { return p[2] * std::exp(-p[1] * p[1]) + p[3]; }

double FwhmOf(const double* p) {
  // The density falls to half its peak where l = −s² ± c·s, with c = √(2 ln 2) ≈ 1.1774. The width
  // between those points is m·e^(−s²)·(e^(cs) − e^(−cs)); for the same truth that is about
  // 34.09·0.977 ≈ 33.3.
  const double c = std::sqrt(2.0 * std::log(2.0));
  return p[2] * std::exp(-p[1] * p[1]) * (std::exp(c * p[1]) - std::exp(-c * p[1]));
}

TEST(PhdEvalTest, Values) {
  double p[4] = {1.0, 0.5, 10.0, 0.0};
  EXPECT_NEAR(_QxSiEvalPhd(p, 10.0), 0.07978845608, 1e-10);
  // Away from the median, the result must match the written-out formula to a relative 1e-12.
  for (double x : {0.5, 3.0, 25.0}) {
    EXPECT_NEAR(_QxSiEvalPhd(p, x), LogNormal(p, x), 1e-12 * LogNormal(p, x)) << x;
  }
  double flat[4] = {1.0, 0.0, 10.0, 0.0};
  EXPECT_EQ(_QxSiEvalPhd(flat, 10.0), 0.0);
  double shifted[4] = {1.0, 0.5, 10.0, 2.0};
  EXPECT_EQ(_QxSiEvalPhd(shifted, 2.0), 0.0);
  EXPECT_EQ(_QxSiEvalPhd(shifted, 1.0), 0.0);
  // A null parameter array yields NaN rather than a number.
  EXPECT_TRUE(std::isnan(_QxSiEvalPhd(nullptr, 1.0)));
}

TEST(PhdFitTest, RecoversSampledLogNormal) {
  const double truth[4] = {5000.0, 0.4, 40.0, 3.0};
  // A fixed seed makes the noisy samples, and so the fitted values, the same on every run.
  std::mt19937 rng(21u);
  std::normal_distribution<double> noise(0.0, 0.5);
  std::vector<double> x, y;
  // The points x = 1..3 lie at or below the shift 3, so they carry only noise.
  for (int k = 1; k <= 200; ++k) {
    x.push_back(k);
    y.push_back(LogNormal(truth, k) + noise(rng));
  }
  double fwhm = 0.0;
  double mode = 0.0;
  double p[4] = {};
  DebugCapture capture;
  // The capture must hold the single-peak pre-fit message, which is checked below.
  ASSERT_EQ(_QxSiFitPhd(200, x.data(), y.data(), &fwhm, &mode, p), QxSuccess);
  EXPECT_NEAR(p[0], truth[0], 0.01 * truth[0]);
  EXPECT_NEAR(p[1], truth[1], 0.01);
  EXPECT_NEAR(p[2], truth[2], 0.5);
  EXPECT_NEAR(p[3], truth[3], 0.5);
  EXPECT_NEAR(mode, ModeOf(truth), 0.1);
  EXPECT_NEAR(fwhm, FwhmOf(truth), 0.2);
  EXPECT_TRUE(capture.Contains("single-peak pre-fit: position "));
  // Without the parameter array the same mode and width.
  double fwhm2 = 0.0;
  double mode2 = 0.0;
  // The parameter array is optional, and leaving it out must give bit-identical mode and width.
  ASSERT_EQ(_QxSiFitPhd(200, x.data(), y.data(), &fwhm2, &mode2, nullptr), QxSuccess);
  EXPECT_EQ(mode2, mode);
  EXPECT_EQ(fwhm2, fwhm);
}

TEST(PhdFitTest, RefusalsLeaveTheOutputsUntouched) {
  std::vector<double> x = {1.0, 2.0, 3.0, 4.0, 5.0};
  std::vector<double> rising = {1.0, 2.0, 3.0, 4.0, 5.0};
  std::vector<double> falling = {5.0, 4.0, 3.0, 2.0, 1.0};
  std::vector<double> peak = {1.0, 3.0, 5.0, 3.0, 1.0};
  struct Case {
    const char* what;
    int n;
    double* x;
    double* y;
    bool nullFwhm;
    bool nullMode;
  };
  const Case cases[] = {
      {"largest first", 5, x.data(), falling.data(), false, false},
      {"largest last", 5, x.data(), rising.data(), false, false},
      {"null x", 5, nullptr, peak.data(), false, false},
      {"null y", 5, x.data(), nullptr, false, false},
      {"no points", 0, x.data(), peak.data(), false, false},
      {"null fwhm", 5, x.data(), peak.data(), true, false},
      {"null mode", 5, x.data(), peak.data(), false, true},
  };
  // The outputs are preset to 7 so that any write shows up. Each case must return QxError: a
  // monotonic y puts its largest value at an end point, and null or empty inputs are refused.
  for (const Case& c : cases) {
    double fwhm = 7.0;
    double mode = 7.0;
    double p[4] = {7.0, 7.0, 7.0, 7.0};
    EXPECT_EQ(_QxSiFitPhd(c.n, c.x, c.y, c.nullFwhm ? nullptr : &fwhm, c.nullMode ? nullptr : &mode, p), QxError)
        << c.what;
    EXPECT_EQ(fwhm, 7.0) << c.what;
    EXPECT_EQ(mode, 7.0) << c.what;
    EXPECT_EQ(p[0], 7.0) << c.what;
  }
}

// A measured multi-ion distribution, made here by direct convolution in
// long double on a grid of its own (step 0.025), with Poisson weights for
// k = 1..10 ions, scaled to 10 000 counts: 160 points at x = 0.25..40.
struct Mixture {
  std::vector<double> x, y;
};

// The result is the sum over k = 1..10 of the Poisson weight e^(−rate)·rate^k/k! times the k-fold
// convolution of the single-ion density. It is sampled on 0.25..40.
Mixture MakeMixture(const double* phd, double rate) {
  using LD = long double;
  const LD h = 0.025L;
  // The 3200 steps of 0.025 cover 0..79.975, twice the sampled range.
  const int n = 3200;
  std::vector<LD> single(n);
  for (int i = 0; i < n; ++i) {
    single[i] = LogNormal(phd, static_cast<double>(i * h));
  }
  std::vector<LD> mixture(n, 0.0L);
  std::vector<LD> power = single;
  // The weight starts at e^(−rate), and each pass multiplies it by rate/k. For rate 0.5 this gives
  // 0.303 for k = 1 and 0.0758 for k = 2.
  LD weight = std::exp(-static_cast<LD>(rate));
  for (int k = 1; k <= 10; ++k) {
    weight *= rate / k;
    for (int i = 0; i < n; ++i) {
      mixture[i] += weight * power[i];
    }
    std::vector<LD> next(n, 0.0L);
    // This is a rectangle-rule convolution of single with power, scaled by h, so that after the
    // swap power holds the (k+1)-fold density. It costs n² operations per k.
    for (int i = 0; i < n; ++i) {
      for (int j = 0; j <= i; ++j) {
        next[i] += single[j] * power[i - j];
      }
      next[i] *= h;
    }
    power.swap(next);
  }
  Mixture m;
  // Grid index 10·j sits at x = 0.25·j, so j = 1..160 gives x = 0.25..40.
  for (int j = 1; j <= 160; ++j) {
    m.x.push_back(0.25 * j);
    m.y.push_back(static_cast<double>(10000.0L * mixture[10 * j]));
  }
  return m;
}

const double kSingleIon[4] = {1.0, 0.3, 5.0, 0.0};

class RateTest : public ::testing::TestWithParam<double> {};

TEST_P(RateTest, RecoversThePoissonRate) {
  const double rate = GetParam();
  Mixture m = MakeMixture(kSingleIon, rate);
  double phd[4] = {kSingleIon[0], kSingleIon[1], kSingleIon[2], kSingleIon[3]};
  double fitted[160];
  double found = 0.0;
  // Only the rate and the fitted curve are asked for here; the component count and rows are null.
  ASSERT_EQ(_QxSiFitRateFromPhd(160, m.x.data(), m.y.data(), phd, &found, fitted, nullptr, nullptr), QxSuccess);
  EXPECT_NEAR(found, rate, 0.02 * rate);
  double peak = 0.0;
  for (double v : m.y) {
    peak = std::max(peak, v);
  }
  for (int j = 0; j < 160; ++j) {
    // Each fitted point must lie within 1 % of the mixture's peak count.
    EXPECT_NEAR(fitted[j], m.y[j], 0.01 * peak) << "x=" << m.x[j];
  }
}

INSTANTIATE_TEST_SUITE_P(Rates, RateTest, ::testing::Values(0.5, 1.5));

TEST(RateFitTest, ComponentCountProtocol) {
  Mixture m = MakeMixture(kSingleIon, 0.5);
  // A single-ion PHD at twelve times the scale: the start rate comes out
  // near 0.1, where the weights of one and two ions pass 0.001.
  double phd[4] = {1.0, 0.3, 60.0, 0.0};
  double rate = 0.0;
  double fitted[160];
  // Rows are preset to −7 so that unwritten rows can be detected.
  std::vector<std::vector<double>> rows(5, std::vector<double>(160, -7.0));
  double* components[5] = {rows[0].data(), rows[1].data(), rows[2].data(), rows[3].data(), rows[4].data()};
  int nbrComponents = 5;
  // Five rows are offered but only two components are used. The call therefore reports
  // QxValueAdjusted and writes back 2.
  ASSERT_EQ(_QxSiFitRateFromPhd(160, m.x.data(), m.y.data(), phd, &rate, fitted, &nbrComponents, components),
            QxValueAdjusted);
  EXPECT_EQ(nbrComponents, 2);
  for (int j = 0; j < 160; ++j) {
    // The two component rows must sum to the fitted curve. The 1e-300 term lets zero entries
    // compare equal.
    EXPECT_NEAR(rows[0][j] + rows[1][j], fitted[j], 1e-12 * std::fabs(fitted[j]) + 1e-300) << j;
    EXPECT_EQ(rows[2][j], -7.0);
  }
  // Asked again with the right count: 4; without a count: 4.
  EXPECT_EQ(_QxSiFitRateFromPhd(160, m.x.data(), m.y.data(), phd, &rate, nullptr, &nbrComponents, components),
            QxSuccess);
  EXPECT_EQ(_QxSiFitRateFromPhd(160, m.x.data(), m.y.data(), phd, &rate, nullptr, nullptr, components), QxSuccess);
  // A count of 1 writes one row and learns 2.
  nbrComponents = 1;
  // Row 1 is reset so that the check below proves only the first row is written when the count is
  // 1.
  rows[1].assign(160, -7.0);
  EXPECT_EQ(_QxSiFitRateFromPhd(160, m.x.data(), m.y.data(), phd, &rate, nullptr, &nbrComponents, components),
            QxValueAdjusted);
  EXPECT_EQ(nbrComponents, 2);
  EXPECT_EQ(rows[1][0], -7.0);
}

// Inputs the model cannot start from answer at once, without writing.
TEST(RateFitTest, RefusalsAnswerAtOnce) {
  std::vector<double> x = {1.0, 2.0, 3.0, 4.0, 5.0};
  std::vector<double> y = {1.0, 3.0, 5.0, 3.0, 1.0};
  std::vector<double> zeros(5, 0.0);
  std::vector<double> tiny = {0.01, 0.02, 0.03, 0.04, 0.045};
  // A grid of 120 000 points.
  std::vector<double> far = {1.0, 2.0, 3.0, 4.0, 3000.0};
  // A start rate near 20 on a grid of 100 000 points: about 35 components.
  std::vector<double> wide = {1.0, 1060.0, 1061.0, 2000.0, 2500.0};
  // Every case must return QxError quickly and leave rate, fitted and the count untouched.
  std::vector<double> wideY = {0.0, 1.0, 1.0, 0.0, 0.0};
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::vector<double> withNan = {1.0, 2.0, nan, 4.0, 5.0};
  double phd[4] = {1.0, 0.3, 2.0, 0.0};
  double flatPhd[4] = {1.0, 0.0, 2.0, 0.0};
  double widePhd[4] = {1.0, 0.3, 50.0, 0.0};
  // A PHD far above the data: start rate about 3e-5, no component passes.
  double highPhd[4] = {1.0, 0.3, 1e5, 0.0};
  std::vector<double> reach = {1.0, 2.0, 3.0, 4.0, 2500.0};
  std::vector<double> nothingFar = {1.0, 3.0, 5.0, 3.0, 0.0};
  struct Case {
    const char* what;
    int n;
    double* x;
    double* y;
    double* phd;
    bool nullRate;
  };
  const Case cases[] = {
      {"null x", 5, nullptr, y.data(), phd, false},
      {"null y", 5, x.data(), nullptr, phd, false},
      {"null PHD", 5, x.data(), y.data(), nullptr, false},
      {"null rate", 5, x.data(), y.data(), phd, true},
      {"no points", 0, x.data(), y.data(), phd, false},
      {"y sums to 0", 5, x.data(), zeros.data(), phd, false},
      {"largest x below one step", 5, tiny.data(), y.data(), phd, false},
      {"grid above 100 000 points", 5, far.data(), y.data(), phd, false},
      {"PHD of width 0", 5, x.data(), y.data(), flatPhd, false},
      {"x not a number", 5, withNan.data(), y.data(), phd, false},
      {"no component", 5, reach.data(), nothingFar.data(), highPhd, false},
      {"too many components for the grid", 5, wide.data(), wideY.data(), widePhd, false},
  };
  for (const Case& c : cases) {
    double rate = 7.0;
    double fitted[5] = {7.0, 7.0, 7.0, 7.0, 7.0};
    int nbrComponents = 7;
    // Each refusal must come back within 5 seconds, timed per case.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(_QxSiFitRateFromPhd(c.n, c.x, c.y, c.phd, c.nullRate ? nullptr : &rate, fitted, &nbrComponents, nullptr),
              QxError)
        << c.what;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << c.what;
    EXPECT_EQ(rate, 7.0) << c.what;
    EXPECT_EQ(fitted[0], 7.0) << c.what;
    EXPECT_EQ(nbrComponents, 7) << c.what;
  }
}

// Pulses whose heights follow a log-normal (median 40 codes, width 0.3),
// three samples wide (0.3, 1 and 0.4 of the height), one per spectrum:
// their areas are about 1.7 times the heights, most likely near
// 1.7 * 40 * exp(-0.09).
TEST(PhdEndToEndTest, AreaHistogramOfSyntheticPulsesIsFitted) {
  double lo = 90.0;
  double hi = 110.0;
  // There is one window, 90..110 in mass. The calibration options below make it map onto samples
  // near 100.
  ASSERT_EQ(_QxSiInitializeHistograms(1, &lo, &hi, nullptr), QxSuccess);
  // Masses are samples, a code is one signal unit.
  ASSERT_EQ(_QxSiSetProcessingOptions("MassCalibMode", 2.0, -1), QxSuccess);
  ASSERT_EQ(_QxSiSetProcessingOptions("MassCalibParam1", 1.0, -1), QxSuccess);
  ASSERT_EQ(_QxSiSetProcessingOptions("MassCalibParam3", 1.0, -1), QxSuccess);
  ASSERT_EQ(_QxSiSetProcessingOptions("FullScale", 256.0, -1), QxSuccess);
  std::mt19937 rng(33u);
  std::lognormal_distribution<double> height(std::log(40.0), 0.3);
  for (int k = 0; k < 3000; ++k) {
    // Each spectrum has a baseline of 5 in all 200 samples and a three-sample pulse at 99..101
    // inside the window.
    std::vector<float> s(200, 5.0f);
    const double h = height(rng);
    // Heights are rounded to whole codes. Example: h = 40 adds 12, 40 and 16, an area of 68 =
    // 1.7·40.
    s[99] += static_cast<float>(std::round(0.3 * h));
    s[100] += static_cast<float>(std::round(h));
    s[101] += static_cast<float>(std::round(0.4 * h));
    ASSERT_EQ(_QxSiProcessSpectrum(s.data(), 200, 0, nullptr, nullptr), QxSuccess);
  }
  unsigned n = 0;
  // The first call, with null arrays, only learns the bin count and so returns QxValueAdjusted.
  ASSERT_EQ(_QxSiGetHistogram(0, nullptr, nullptr, &n, nullptr, nullptr), QxValueAdjusted);
  std::vector<float> bins(n);
  std::vector<unsigned> counts(n);
  int spectra = 0;
  ASSERT_EQ(_QxSiGetHistogram(0, bins.data(), counts.data(), &n, &spectra, nullptr), QxSuccess);
  EXPECT_EQ(spectra, 3000);
  // The cleanup runs after the histogram is copied out; the fit below works only on those copies.
  _QxSiCleanup();

  std::vector<double> x(bins.begin(), bins.end());
  std::vector<double> y(counts.begin(), counts.end());
  double fwhm = 0.0;
  double mode = 0.0;
  ASSERT_EQ(_QxSiFitPhd(static_cast<int>(n), x.data(), y.data(), &fwhm, &mode, nullptr), QxSuccess);
  // The area mode is 1.7·40·e^(−0.3²) ≈ 62.15, within 3 codes.
  EXPECT_NEAR(mode, 1.7 * 40.0 * std::exp(-0.09), 3.0);
}

TEST(PhdLibraryTest, SharedLibraryExportsThePhdFits) {
  const std::string path = std::string(SORVIK_LIB_DIR) + "/libQxToolDll.so";
  // RTLD_NOW resolves every symbol at load, so unresolved dependencies fail here rather than on
  // the first call.
  void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  for (const char* name : {"_QxSiFitPhd", "_QxSiEvalPhd", "_QxSiFitRateFromPhd"}) {
    EXPECT_NE(dlsym(lib, name), nullptr) << name;
  }
  dlclose(lib);
}

}  // namespace
}  // namespace sorvik::test
