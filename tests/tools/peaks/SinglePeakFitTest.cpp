// Single-peak and resolution fits as callers see them.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "QxToolDll.h"

namespace sorvik::test {
namespace {

// Gauss uses 4·ln2 so that it falls to exactly half height at d = ±w/2: exp(-4·ln2·(w/2)²/w²) =
// exp(-ln2) = 0.5.
constexpr double kLn2 = 0.69314718055994530942;

// Unit-height Gaussian whose full width at half maximum is w. At d = 0 it gives 1, and at d = ±w/2
// it gives 0.5; only w squared enters, so -w and w give the same curve.
double Gauss(double d, double w) { return std::exp(-4.0 * kLn2 * d * d / (w * w)); }
// Unit-height Lorentzian with the same width meaning. At d = 0 it gives w²/w² = 1, at d = w/2 it
// gives w²/(w² + w²) = 0.5, and at d = w it gives w²/5w² = 0.2.
double Lorentz(double d, double w) { return w * w / (4.0 * d * d + w * w); }

// The seven values in the caller's order.
struct Peak {
  // The field order matches the out-pointers of _QxFitSinglePeak and the indices 0..6 of the
  // seven-value arrays: 2 is amplitude, 3 and 4 are the low- and high-side widths, 5 is position
  // and 6 is mixing, as the evaluation test below relies on.
  double offset, slope, amplitude, fwhmLo, fwhmHi, position, mixing;
};

// Reference model for sampling: a linear baseline plus amplitude times a blend of the two
// unit-height shapes.
double PeakValue(const Peak& p, double x) {
  const double d = x - p.position;
  // The high-side width applies only right of the position. At d = 0 both shapes are 1, so that
  // choice does not change the value there.
  const double w = d > 0.0 ? p.fwhmHi : p.fwhmLo;
  // Example with mixing 0.35 at d = w/2: 0.65·0.5 + 0.35·0.5 = 0.5, so the peak sits at half
  // amplitude above the baseline at either half-width, whatever the mixing.
  return p.offset + p.slope * x + p.amplitude * ((1.0 - p.mixing) * Gauss(d, w) + p.mixing * Lorentz(d, w));
}

// Passes the y count as the point count and an empty x as null. p's fields serve both as start
// values and as results; the casts only meet the non-const pointer parameters. The estimate test
// below expects a null x to place the points at their indices.
QxRetVal Fit(const std::vector<double>& x, const std::vector<double>& y, int type, Peak& p) {
  return _QxFitSinglePeak(static_cast<int>(y.size()), const_cast<double*>(y.data()),
                          x.empty() ? nullptr : const_cast<double*>(x.data()), type, &p.offset, &p.slope, &p.amplitude,
                          &p.fwhmLo, &p.fwhmHi, &p.position, &p.mixing);
}

// Uses exact equality rather than a tolerance, so any write, even of a nearly equal value, is
// caught. The refusal tests rely on this.
void ExpectSame(const Peak& a, const Peak& b) {
  EXPECT_EQ(a.offset, b.offset);
  EXPECT_EQ(a.slope, b.slope);
  EXPECT_EQ(a.amplitude, b.amplitude);
  EXPECT_EQ(a.fwhmLo, b.fwhmLo);
  EXPECT_EQ(a.fwhmHi, b.fwhmHi);
  EXPECT_EQ(a.position, b.position);
  EXPECT_EQ(a.mixing, b.mixing);
}

// What each type models.
struct TypeCase {
  // The type handed to the fit. The table lists 0..11 in order in blocks of three: 0–2 plain, 3–5
  // with baseline, 6–8 asymmetric, 9–11 both; within a block, type % 3 picks Gauss, Lorentz or the
  // blend.
  int type;
  // With true, the truth carries offset 10 and slope 0.2 and the fit must recover them. With
  // false, both must come back exactly 0.
  bool baseline;
  // With true, the truth widths are 3.0 and 4.5. With false, both are 3.6 and must come back
  // bit-for-bit equal.
  bool asymmetric;
  double mixing;  // 0 Gauss, 1 Lorentz, else pseudo-Voigt
};

const TypeCase kTypes[] = {
    {0, false, false, 0.0}, {1, false, false, 1.0}, {2, false, false, 0.35}, {3, true, false, 0.0},
    {4, true, false, 1.0},  {5, true, false, 0.35}, {6, false, true, 0.0},   {7, false, true, 1.0},
    {8, false, true, 0.35}, {9, true, true, 0.0},   {10, true, true, 1.0},   {11, true, true, 0.35},
};

Peak TruthOf(const TypeCase& c) {
  Peak t{};
  t.offset = c.baseline ? 10.0 : 0.0;
  t.slope = c.baseline ? 0.2 : 0.0;
  t.amplitude = 100.0;
  t.fwhmLo = c.asymmetric ? 3.0 : 3.6;
  t.fwhmHi = c.asymmetric ? 4.5 : 3.6;
  // Position 20.3 lies between the samples 20.25 and 20.5, so the fit has to place the peak
  // between points rather than on one.
  t.position = 20.3;
  t.mixing = c.mixing;
  return t;
}

// 161 points over 0..40 with seeded Gaussian noise of deviation 0.3.
void Sample(const Peak& truth, unsigned seed, std::vector<double>& x, std::vector<double>& y) {
  // The fixed seed makes the noise, and so each fitted value, the same on every run; this keeps
  // the tolerances below stable.
  std::mt19937 rng(seed);
  std::normal_distribution<double> noise(0.0, 0.3);
  x.clear();
  y.clear();
  // k = 0..160 gives the 161 points x = 0, 0.25, …, 40. The count 161 is written out again in the
  // _QxFitSinglePeak2 calls.
  for (int k = 0; k <= 160; ++k) {
    x.push_back(0.25 * k);
    y.push_back(PeakValue(truth, x.back()) + noise(rng));
  }
}

class PeakTypeTest : public ::testing::TestWithParam<TypeCase> {};

TEST_P(PeakTypeTest, RecoversSampledPeakFromNothing) {
  const TypeCase& c = GetParam();
  const Peak truth = TruthOf(c);
  std::vector<double> x, y;
  // Each type gets its own seed (1000 + type), so every case fits different noise.
  Sample(truth, 1000u + static_cast<unsigned>(c.type), x, y);

  // Zero start values: apart from type 5, the fit is expected to find the truth from nothing.
  Peak p{};
  if (c.type == 5) {
    // Type 5 starts from the caller's mixing: estimate first, then mix.
    ASSERT_EQ(Fit(x, y, -1, p), QxSuccess);
    // Type -1 returns mixing 0, as the estimate test below expects, so 0.5 gives a start between
    // the two pure shapes.
    p.mixing = 0.5;
  }
  ASSERT_EQ(Fit(x, y, c.type, p), QxSuccess);

  // The position must be within 0.02, less than a tenth of the 0.25 sample step; the amplitude
  // must be within 1 of 100.
  EXPECT_NEAR(p.amplitude, truth.amplitude, 1.0);
  EXPECT_NEAR(p.position, truth.position, 0.02);
  EXPECT_NEAR(p.fwhmLo, truth.fwhmLo, 0.05);
  EXPECT_NEAR(p.fwhmHi, truth.fwhmHi, 0.05);
  // For symmetric types a single width is fitted, so both sides must come back identical, not
  // merely close.
  if (!c.asymmetric) {
    EXPECT_EQ(p.fwhmLo, p.fwhmHi);
  }
  if (c.baseline) {
    EXPECT_NEAR(p.offset, truth.offset, 0.3);
    EXPECT_NEAR(p.slope, truth.slope, 0.015);
  } else {
    EXPECT_EQ(p.offset, 0.0);
    EXPECT_EQ(p.slope, 0.0);
  }
  // The pure shapes keep mixing fixed exactly at 0 or 1; only the blended types fit it, to within
  // 0.02 of 0.35.
  if (c.mixing == 0.0 || c.mixing == 1.0) {
    EXPECT_EQ(p.mixing, c.mixing);
  } else {
    EXPECT_NEAR(p.mixing, c.mixing, 0.02);
  }
  // The second form of the call gives the same.
  double params[7] = {};
  // The array form repeats type 5's two-step start. params[6] is the mixing.
  if (c.type == 5) {
    params[6] = 0.5;
    ASSERT_EQ(_QxFitSinglePeak2(161, y.data(), x.data(), -1, params), QxSuccess);
    // The estimate-only call rewrites index 6, so the start mixing is set again before the real
    // fit.
    params[6] = 0.5;
  }
  // Same points, same type and same start as the pointer form, so exact equality with p is
  // expected below.
  ASSERT_EQ(_QxFitSinglePeak2(161, y.data(), x.data(), c.type, params), QxSuccess);
  EXPECT_EQ(params[2], p.amplitude);
  EXPECT_EQ(params[5], p.position);
}

TEST_P(PeakTypeTest, NegativeStartWidthsComeBackPositive) {
  const TypeCase& c = GetParam();
  const Peak truth = TruthOf(c);
  std::vector<double> x, y;
  // Seeds 2000 + type keep this test's noise apart from the first test's.
  Sample(truth, 2000u + static_cast<unsigned>(c.type), x, y);
  // The test starts at the truth except for the widths. For type 6 the start widths are -2.7 and
  // -4.05, which the shapes here treat like 2.7 and 4.05; the fit must still report 3.0 and 4.5
  // with positive signs.
  Peak p = truth;
  p.fwhmLo = -0.9 * truth.fwhmLo;
  p.fwhmHi = -0.9 * truth.fwhmHi;
  ASSERT_EQ(Fit(x, y, c.type, p), QxSuccess);
  EXPECT_NEAR(p.fwhmLo, truth.fwhmLo, 0.05);
  EXPECT_NEAR(p.fwhmHi, truth.fwhmHi, 0.05);
}

INSTANTIATE_TEST_SUITE_P(Types, PeakTypeTest, ::testing::ValuesIn(kTypes),
                         [](const ::testing::TestParamInfo<TypeCase>& testInfo) {
                           // Instances are named type0 … type11 after the TypeCase type.
                           return "type" + std::to_string(testInfo.param.type);
                         });

// A noiseless Gaussian at x = 0..20 centred on 10 with width 4. At k = 8 and k = 12 (d = ±2 = w/2)
// the value is exactly 50.
TEST(SinglePeakEstimateTest, GaussianAtIntegerPointsIsMetExactly) {
  std::vector<double> y;
  for (int k = 0; k <= 20; ++k) {
    y.push_back(100.0 * Gauss(k - 10.0, 4.0));
  }
  // Every start value is 7, so each asserted result, including the zero offset, slope and mixing,
  // proves a write.
  Peak p{7.0, 7.0, 7.0, 7.0, 7.0, 7.0, 7.0};
  // Empty x and type -1: the estimate alone runs, with points at their indices.
  ASSERT_EQ(Fit({}, y, -1, p), QxSuccess);
  // A 1e-9 tolerance means the estimate reproduces a sampled Gaussian exactly rather than
  // approximating it.
  EXPECT_NEAR(p.position, 10.0, 1e-9);
  EXPECT_NEAR(p.amplitude, 100.0, 1e-9);
  EXPECT_NEAR(p.fwhmLo, 4.0, 1e-9);
  EXPECT_EQ(p.fwhmHi, p.fwhmLo);
  EXPECT_EQ(p.offset, 0.0);
  EXPECT_EQ(p.slope, 0.0);
  EXPECT_EQ(p.mixing, 0.0);
}

TEST(SinglePeakEstimateTest, EqualNeighbouringMaximaFallBack) {
  const std::vector<double> x = {1.0, 2.0, 3.0, 4.0, 5.0, 6.0};
  const std::vector<double> y = {1.0, 3.0, 5.0, 5.0, 2.0, 1.0};
  Peak p{7.0, 7.0, 7.0, 7.0, 7.0, 7.0, 7.0};
  // The two equal maxima at x = 3 and x = 4 make the call return QxError, yet the fields below are
  // still written. The position is the first maximum's x, and the widths equal the x step of 1.0.
  EXPECT_EQ(Fit(x, y, -1, p), QxError);
  EXPECT_EQ(p.position, 3.0);
  EXPECT_EQ(p.amplitude, 5.0);
  EXPECT_EQ(p.fwhmLo, 1.0);
  EXPECT_EQ(p.fwhmHi, 1.0);
  EXPECT_EQ(p.offset, 0.0);
  EXPECT_EQ(p.mixing, 0.0);
}

TEST(SinglePeakEstimateTest, RejectedFitKeepsTheEstimate) {
  // Three points cannot carry seven fitted values.
  const std::vector<double> x = {1.0, 2.0, 3.0};
  // Peak 100 at x = 2 with half height 50 at x = 1 and x = 3, so the full width at half maximum is
  // 3 − 1 = 2.0.
  const std::vector<double> y = {50.0, 100.0, 50.0};
  Peak p{};
  // Type 11 fits all seven values. The call fails, but the estimate it started from stays in p.
  EXPECT_EQ(Fit(x, y, 11, p), QxError);
  EXPECT_NEAR(p.position, 2.0, 1e-12);
  EXPECT_NEAR(p.amplitude, 100.0, 1e-9);
  EXPECT_NEAR(p.fwhmLo, 2.0, 1e-9);
}

TEST(SinglePeakFitTest, RefusalsLeaveEverythingUntouched) {
  const std::vector<double> x = {1.0, 2.0, 3.0, 4.0, 5.0};
  const std::vector<double> rising = {1.0, 2.0, 3.0, 4.0, 5.0};
  const std::vector<double> falling = {5.0, 4.0, 3.0, 2.0, 1.0};
  const std::vector<double> peak = {1.0, 3.0, 5.0, 3.0, 1.0};
  // Every field set to 7, a value none of the refused calls would produce, so ExpectSame shows
  // that nothing was written.
  const Peak sentinel{7.0, 7.0, 7.0, 7.0, 7.0, 7.0, 7.0};
  struct Refusal {
    const char* what;
    const std::vector<double>* y;
    int type;
    QxRetVal expected;
  };
  // Cases whose maximum is the first or last point leave no peak to estimate and give QxError.
  // Types outside -1..11 give QxOutOfBounds.
  const Refusal refusals[] = {
      {"largest value first", &falling, -1, QxError},
      {"largest value last", &rising, -1, QxError},
      {"type 12", &peak, 12, QxOutOfBounds},
      {"type -2", &peak, -2, QxOutOfBounds},
  };
  for (const Refusal& r : refusals) {
    Peak p = sentinel;
    EXPECT_EQ(Fit(x, *r.y, r.type, p), r.expected) << r.what;
    // Each refusal is checked for status and for untouched fields alike.
    ExpectSame(p, sentinel);
  }
  // With all-zero values the estimate runs for a fitting type too.
  Peak zero{};
  EXPECT_EQ(Fit(x, rising, 0, zero), QxError);
  // Any estimate written here would set a nonzero position or amplitude, so an unchanged all-zero
  // Peak shows nothing was written.
  ExpectSame(zero, Peak{});

  Peak p = sentinel;
  double* y = const_cast<double*>(peak.data());
  // A null y with a positive count is refused.
  EXPECT_EQ(_QxFitSinglePeak(5, nullptr, nullptr, 0, &p.offset, &p.slope, &p.amplitude, &p.fwhmLo, &p.fwhmHi,
                             &p.position, &p.mixing),
            QxError);
  // A zero count is refused even with valid data.
  EXPECT_EQ(_QxFitSinglePeak(0, y, nullptr, 0, &p.offset, &p.slope, &p.amplitude, &p.fwhmLo, &p.fwhmHi, &p.position,
                             &p.mixing),
            QxError);
  // A single null out-pointer (amplitude) is enough to refuse, even for the estimate-only type -1.
  EXPECT_EQ(
      _QxFitSinglePeak(5, y, nullptr, -1, &p.offset, &p.slope, nullptr, &p.fwhmLo, &p.fwhmHi, &p.position, &p.mixing),
      QxError);
  // None of the three refused calls touched the sentinel fields.
  ExpectSame(p, sentinel);
  EXPECT_EQ(_QxFitSinglePeak2(5, y, nullptr, -1, nullptr), QxError);
  double params[7] = {7.0, 7.0, 7.0, 7.0, 7.0, 7.0, 7.0};
  // A null y and then a negative count are refused in the array form, and params[2] stays 7
  // through both.
  EXPECT_EQ(_QxFitSinglePeak2(5, nullptr, nullptr, -1, params), QxError);
  EXPECT_EQ(_QxFitSinglePeak2(-3, y, nullptr, -1, params), QxError);
  EXPECT_EQ(params[2], 7.0);
}

TEST(SinglePeakEvalTest, MixesGaussAndLorentzOnEachSide) {
  // Offset 2, slope 0.1, amplitude 50, widths 3 (left) and 5 (right), position 10, mixing 0.25.
  double params[7] = {2.0, 0.1, 50.0, 3.0, 5.0, 10.0, 0.25};
  for (double x : {4.0, 8.5, 10.0, 11.0, 17.0}) {
    // x = 10 takes the left width, matching PeakValue's d > 0 test. There both shapes are 1, so
    // the expected value is 2 + 0.1·10 + 50 = 53.
    const double w = x > 10.0 ? 5.0 : 3.0;
    const double expected = 2.0 + 0.1 * x + 50.0 * (0.75 * Gauss(x - 10.0, w) + 0.25 * Lorentz(x - 10.0, w));
    EXPECT_NEAR(_QxEvalSinglePeak(x, params), expected, 1e-12) << "x=" << x;
  }
  // A null parameter array yields NaN instead of a number.
  EXPECT_TRUE(std::isnan(_QxEvalSinglePeak(1.0, nullptr)));
}

TEST(ResolutionFitTest, RecoversSampledLogistic) {
  std::vector<double> mass, r;
  // Noiseless values at masses 5, 10, …, 800, so the fit can meet the truth to within 1e-6 or
  // better.
  for (int k = 1; k <= 160; ++k) {
    mass.push_back(5.0 * k);
    r.push_back(_QxEvalResolution(12000.0, 150.0, 40.0, mass.back()));
  }
  // Start values deliberately away from the truth of 12000, 150 and 40.
  double a = 10000.0, b = 100.0, c = 30.0;
  ASSERT_EQ(_QxFitResolution(160, mass.data(), r.data(), &a, &b, &c), QxSuccess);
  EXPECT_NEAR(a, 12000.0, 1e-6);
  EXPECT_NEAR(b, 150.0, 1e-8);
  EXPECT_NEAR(c, 40.0, 1e-8);

  // At a mass equal to the second parameter, the curve gives exactly half the first parameter:
  // 12000 / 2 = 6000.
  EXPECT_EQ(_QxEvalResolution(12000.0, 150.0, 40.0, 150.0), 6000.0);
  // Far above that midpoint, at mass 1e4, the curve has levelled off at the first parameter.
  EXPECT_NEAR(_QxEvalResolution(12000.0, 150.0, 40.0, 1e4), 12000.0, 1e-6);
}

TEST(ResolutionFitTest, RefusesMissingArrays) {
  double mass[2] = {1.0, 2.0};
  double r[2] = {1.0, 2.0};
  double a = 7.0, b = 7.0, c = 7.0;
  EXPECT_EQ(_QxFitResolution(2, nullptr, r, &a, &b, &c), QxError);
  EXPECT_EQ(_QxFitResolution(2, mass, nullptr, &a, &b, &c), QxError);
  EXPECT_EQ(_QxFitResolution(2, mass, r, nullptr, &b, &c), QxError);
  EXPECT_EQ(_QxFitResolution(0, mass, r, &a, &b, &c), QxError);
  // None of the four refused calls wrote a, b or c.
  EXPECT_EQ(a, 7.0);
  EXPECT_EQ(b, 7.0);
  EXPECT_EQ(c, 7.0);
}

TEST(PeakFittingLibraryTest, SharedLibraryExportsThePeakFits) {
  // SORVIK_LIB_DIR is supplied at compile time and names the folder holding the built library.
  const std::string path = std::string(SORVIK_LIB_DIR) + "/libQxToolDll.so";
  // RTLD_NOW resolves every symbol at load time, so an unresolved reference fails here rather than
  // at a later call.
  void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  for (const char* name : {"_QxFitSinglePeak", "_QxFitSinglePeak2", "_QxEvalSinglePeak", "_QxFitResolution",
                           "_QxEvalResolution", "_QxMultiPeakFit", "_QxEvalMultiPeak"}) {
    // dlsym returns null for a name the library does not export; each missing name is reported on
    // its own.
    EXPECT_NE(dlsym(lib, name), nullptr) << name;
  }
  dlclose(lib);
}

}  // namespace
}  // namespace sorvik::test
