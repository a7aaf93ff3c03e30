// Multi-peak fits as callers see them.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "QxToolDll.h"
#include "TestSupport.h"

namespace sorvik::test {
namespace {

// The value 3 in the low two bits is refused (see the refusal cases); the other constants are
// single flag bits added to the shape value.
constexpr int kGauss = 0;
constexpr int kLorentz = 1;
constexpr int kAsymmetric = 1 << 2;
constexpr int kFitBaseline = 1 << 3;
constexpr int kFitWidths = 1 << 4;
constexpr int kFitShift = 1 << 6;
constexpr int kNormalise = 1 << 7;

// Points 0, 0.5, ..., 100 of the shape's model with seeded noise.
struct Data {
  std::vector<double> x, y;
};

// Samples 201 points, x = 0 to 100 in steps of 0.5, from the model itself plus normal noise; the
// fixed seed makes the data repeatable.
Data Sample(std::vector<double> positions, std::vector<double> amplitudes, std::vector<double> shape,
            double noiseDeviation, unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> noise(0.0, noiseDeviation);
  Data d;
  for (int k = 0; k <= 200; ++k) {
    d.x.push_back(0.5 * k);
    d.y.push_back(_QxEvalMultiPeak(d.x.back(), static_cast<int>(positions.size()), positions.data(), amplitudes.data(),
                                   shape.data()) +
                  noise(rng));
  }
  return d;
}

QxRetVal Fit(Data& d, std::vector<double>& positions, std::vector<double>& amplitudes, std::vector<double>& shape,
             int options) {
  return _QxMultiPeakFit(static_cast<int>(d.x.size()), d.x.data(), d.y.data(), static_cast<int>(positions.size()),
                         positions.data(), amplitudes.data(), shape.data(), options);
}

TEST(MultiPeakFitTest, OverlappingGaussiansOnABaseline) {
  std::vector<double> positions = {45.0, 52.0};
  // True model: baseline 5 + 0.05x (as the evaluation test shows, shape[0] + shape[1]·x), both
  // widths 6, with shape[4] and shape[5] zero.
  Data d = Sample(positions, {100.0, 60.0}, {5.0, 0.05, 6.0, 6.0, 0.0, 0.0}, 0.3, 7u);
  // Nothing known but the positions and a rough width; the upper width is
  // ignored without the asymmetric bit.
  std::vector<double> amplitudes = {0.0, 0.0};
  std::vector<double> shape = {0.0, 0.0, 4.0, 9.0, 0.0, 0.0};
  // The widths start at 4 and the amplitudes at 0, so the fit must find the heights itself.
  ASSERT_EQ(Fit(d, positions, amplitudes, shape, kGauss | kFitBaseline | kFitWidths), QxSuccess);
  EXPECT_NEAR(amplitudes[0], 100.0, 0.5);
  EXPECT_NEAR(amplitudes[1], 60.0, 0.5);
  EXPECT_NEAR(shape[0], 5.0, 0.1);
  EXPECT_NEAR(shape[1], 0.05, 0.002);
  EXPECT_NEAR(shape[2], 6.0, 0.03);
  // Without the asymmetric bit, the returned upper width must be exactly the lower one.
  EXPECT_EQ(shape[3], shape[2]);
  // These entries were neither fitted nor changed by the Gaussian shape, so they must come back as
  // passed.
  EXPECT_EQ(shape[4], 0.0);
  EXPECT_EQ(shape[5], 0.0);
}

TEST(MultiPeakFitTest, ShiftAndAsymmetricWidthsOfLorentzians) {
  std::vector<double> positions = {30.0, 50.0, 70.0};
  Data d = Sample(positions, {40.0, 80.0, 20.0}, {0.0, 0.0, 2.0, 3.0, 1.0, 0.7}, 0.1, 11u);
  std::vector<double> amplitudes = {0.0, 0.0, 0.0};
  std::vector<double> shape = {0.0, 0.0, 2.5, 2.5, 0.0, 0.0};
  // Widths 2 and 3 differ, so the asymmetric bit is needed; the shift bit lets shape[5] move away
  // from its start of 0.
  ASSERT_EQ(Fit(d, positions, amplitudes, shape, kLorentz | kAsymmetric | kFitWidths | kFitShift), QxSuccess);
  EXPECT_NEAR(shape[5], 0.7, 0.005);
  EXPECT_NEAR(shape[2], 2.0, 0.01);
  EXPECT_NEAR(shape[3], 3.0, 0.01);
  // 0 was passed in, yet 1.0 comes back exactly, so the Lorentz shape sets this entry instead of
  // fitting it.
  EXPECT_EQ(shape[4], 1.0);
  EXPECT_NEAR(amplitudes[1], 80.0, 0.3);
}

TEST(MultiPeakFitTest, NormalisedModelKeepsTheDataTotal) {
  std::vector<double> positions = {40.0, 60.0};
  Data d = Sample(positions, {30.0, 90.0}, {0.0, 0.0, 5.0, 5.0, 0.0, 0.0}, 0.2, 13u);
  // Relative amplitudes; the scale comes from the data's total.
  std::vector<double> amplitudes = {1.0, 1.0};
  std::vector<double> shape = {0.0, 0.0, 4.0, 4.0, 0.0, 0.0};
  // With the normalise bit, the model summed over the sample x must equal the data total, checked
  // to a relative 1e-9 below.
  ASSERT_EQ(Fit(d, positions, amplitudes, shape, kGauss | kFitWidths | kNormalise), QxSuccess);
  double modelTotal = 0.0;
  double dataTotal = 0.0;
  for (std::size_t k = 0; k < d.x.size(); ++k) {
    modelTotal += _QxEvalMultiPeak(d.x[k], 2, positions.data(), amplitudes.data(), shape.data());
    dataTotal += d.y[k];
  }
  EXPECT_NEAR(modelTotal, dataTotal, 1e-9 * dataTotal);
  EXPECT_NEAR(amplitudes[0], 30.0, 0.3);
  EXPECT_NEAR(amplitudes[1], 90.0, 0.3);
}

TEST(MultiPeakFitTest, RefusalsWriteTheLineAndNothingElse) {
  struct Refusal {
    const char* what;
    int nbrPoints;
    int nbrPeaks;
    bool nullX;
    bool nullShape;
    int options;
  };
  // Each case breaks exactly one input: shape bits 3, one point, no peaks, null x or null shape.
  const Refusal refusals[] = {
      {"shape bits 3", 5, 1, false, false, 3}, {"one point", 1, 1, false, false, 0},
      {"no peaks", 5, 0, false, false, 0},     {"null x", 5, 1, true, false, 0},
      {"null shape", 5, 1, false, true, 0},
  };
  for (const Refusal& r : refusals) {
    double x[5] = {1.0, 2.0, 3.0, 4.0, 5.0};
    double y[5] = {1.0, 3.0, 5.0, 3.0, 1.0};
    double position = 3.0;
    double amplitude = 7.0;
    double shape[6] = {7.0, 7.0, 7.0, 7.0, 7.0, 7.0};
    DebugCapture capture;
    EXPECT_EQ(_QxMultiPeakFit(r.nbrPoints, r.nullX ? nullptr : x, y, r.nbrPeaks, &position, &amplitude,
                              r.nullShape ? nullptr : shape, r.options),
              QxError)
        << r.what;
    // Every refusal must write this same single line, whatever input caused it.
    EXPECT_EQ(capture.Count("QxMultiPeakFit: invalid peak type\n"), 1) << r.what;
    // The outputs were preset to 7 and must be left unwritten.
    EXPECT_EQ(amplitude, 7.0) << r.what;
    EXPECT_EQ(shape[0], 7.0) << r.what;
  }
}

// Baseline starts and scales that would divide by zero: a first point at
// x = 0, a flat line, an empty x range, a data total of 0.
TEST(MultiPeakFitTest, DegenerateStartsStayFinite) {
  struct Case {
    const char* what;
    double firstX;
    double lastX;
    double level;
    int options;
  };
  const Case cases[] = {
      {"first x 0", 0.0, 20.0, 0.0, kGauss | kFitBaseline},
      {"flat baseline", 10.0, 20.0, 3.0, kGauss | kFitBaseline},
      {"flat zero baseline", 10.0, 20.0, 0.0, kGauss | kFitBaseline | kFitWidths},
      {"empty x range", 10.0, 10.0, 3.0, kGauss | kFitBaseline},
      {"zero total", 10.0, 20.0, 0.0, kGauss | kNormalise},
  };
  for (const Case& c : cases) {
    std::vector<double> x, y;
    for (int k = 0; k <= 40; ++k) {
      x.push_back(10.0 + 0.25 * k);
      // A peak at 15 in all but the zero-total case.
      y.push_back(c.options & kNormalise ? 0.0 : c.level + 50.0 * std::exp(-std::pow(x.back() - 15.0, 2)));
    }
    // Overwriting the end points creates the degenerate starts: a first x of 0, or a first x equal
    // to the last, which leaves no x range.
    x.front() = c.firstX;
    x.back() = c.lastX;
    double position = 15.0;
    double amplitude = 0.0;
    double shape[6] = {0.0, 0.0, 1.5, 1.5, 0.0, 0.0};
    // The status is not checked; the fit may refuse or converge, but it must not leave NaN or
    // infinity in its outputs.
    _QxMultiPeakFit(41, x.data(), y.data(), 1, &position, &amplitude, shape, c.options);
    EXPECT_TRUE(std::isfinite(amplitude)) << c.what;
    for (double v : shape) {
      EXPECT_TRUE(std::isfinite(v)) << c.what;
    }
  }
}

TEST(MultiPeakEvalTest, SumsThePeaksAtTheirShiftedPositions) {
  double positions[2] = {10.0, 20.0};
  double amplitudes[2] = {4.0, 8.0};
  double shape[6] = {1.0, 0.5, 2.0, 3.0, 0.25, 1.0};
  // At 21 the second peak's centre: its full height, the first's upper
  // flank 10 away.
  const double d = 21.0 - 11.0;
  // The first peak seen 10 away on its upper flank: the Gaussian part weighted 0.75 and the
  // Lorentzian part weighted 0.25 (from shape[4]), both using upper width 3, squared to 9.
  const double first = 0.75 * std::exp(-2.772588722239781 * d * d / 9.0) + 0.25 * 9.0 / (4.0 * d * d + 9.0);
  // Baseline 1 + 0.5 · 21 gives 11.5; shift 1 moves the peaks to 11 and 21, so the second adds its
  // full height 8.
  EXPECT_NEAR(_QxEvalMultiPeak(21.0, 2, positions, amplitudes, shape), 1.0 + 10.5 + 8.0 + 4.0 * first, 1e-12);
  // A null positions or shape array gives NaN instead of a value.
  EXPECT_TRUE(std::isnan(_QxEvalMultiPeak(1.0, 2, nullptr, amplitudes, shape)));
  EXPECT_TRUE(std::isnan(_QxEvalMultiPeak(1.0, 2, positions, amplitudes, nullptr)));
}

}  // namespace
}  // namespace sorvik::test
