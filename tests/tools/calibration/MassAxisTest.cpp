// Whole mass axes of the laws that invert by Newton's method (modes 2, 3
// and 4), against their per-sample inversion by Newton's method from the
// square-root law's mass: every value must lie within that inversion's
// stopping tolerance of it, over the whole axis.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "QxToolDll.h"
#include "calibration/MassCalibrationLaws.h"

namespace sorvik::tools {
namespace {

struct AxisCase {
  const char* name;
  int mode;
  std::vector<double> params;
  int samples;
};

std::unique_ptr<MassCalibration> MakeLaw(const AxisCase& c) {
  std::unique_ptr<MassCalibration> law = MakeMassCalibration(c.mode);
  for (std::size_t k = 0; k < c.params.size(); ++k) law->SetParam(static_cast<int>(k), c.params[k]);
  return law;
}

double Tolerance(int mode) { return mode == 2 ? kTolerance3p : mode == 3 ? kTolerance4p : kTolerance5p; }

double ByNewton(const MassCalibration& law, double i) {
  switch (law.Mode()) {
    case 2:
      return static_cast<const MassCalibration_3p&>(law).Tof2MassByNewton(i);
    case 3:
      return static_cast<const MassCalibration_4p&>(law).Tof2MassByNewton(i);
    default:
      return static_cast<const MassCalibration_5p&>(law).Tof2MassByNewton(i);
  }
}

std::vector<double> Axis(const MassCalibration& law, int n) {
  std::vector<double> axis(static_cast<std::size_t>(n), -7.0);
  law.MassAxis(axis.data(), n);
  return axis;
}

// Calibrations of real instruments: rising over the whole axis, with small
// corrections to the square-root law of either sign.
const AxisCase kRealistic[] = {
    {"power_049", 2, {2000.0, -50.0, 0.49}, 100000},
    {"power_050", 2, {2000.0, -50.0, 0.5}, 100000},
    {"power_053", 2, {2500.0, 120.0, 0.53}, 250000},
    {"power_047_late_start", 2, {1500.0, 900.0, 0.47}, 100000},
    {"quadratic_down", 3, {2000.0, -50.0, -2e-4, 200.0}, 100000},
    {"quadratic_up", 3, {2000.0, -50.0, 2e-4, 200.0}, 100000},
    {"quadratic_long", 3, {1800.0, 30.0, -1e-6, 500.0}, 400000},
    {"polynomial_up", 4, {2000.0, -50.0, 3e-5, -0.01, 5.0}, 100000},
    {"polynomial_down", 4, {2000.0, -50.0, -3e-6, 0.02, -1.0}, 100000},
    {"polynomial_long", 4, {1800.0, 30.0, 1e-7, 1e-3, 0.5}, 400000},
};

TEST(MassAxisTest, RealisticLawsAgreeWithTheNewtonInversionEverywhere) {
  for (const AxisCase& c : kRealistic) {
    SCOPED_TRACE(c.name);
    const std::unique_ptr<MassCalibration> law = MakeLaw(c);
    const double tolerance = Tolerance(c.mode);
    const std::vector<double> axis = Axis(*law, c.samples);
    int outside = 0;
    for (int k = 0; k < c.samples && outside < 5; ++k) {
      const double reference = ByNewton(*law, k);
      const double m = axis[static_cast<std::size_t>(k)];
      // Within the tolerance in mass, and meeting the stopping test itself.
      const bool agrees =
          std::fabs(m - reference) <= tolerance && (m == reference || std::fabs(law->Mass2Tof(m) - k) <= tolerance);
      if (!agrees) {
        ++outside;
        ADD_FAILURE() << "sample " << k << ": " << m << " vs " << reference;
      }
    }
  }
}

// Laws that turn, have no solution or are not rising: the axis must give
// what the per-sample inversion gives (0.0 before the smallest mass, the
// failure value where it finds no mass) and meet its stopping test
// elsewhere.
const AxisCase kIrregular[] = {
    {"power_flat", 2, {0.0, 100.0, 0.5}, 1000},
    {"power_falling", 2, {-2000.0, 5000.0, 0.5}, 10000},
    {"power_negative_exponent", 2, {2000.0, -50.0, -0.5}, 10000},
    {"hump", 3, {1000.0, 0.0, -1.0, 0.0}, 10000},
    {"turns_within_axis", 3, {2000.0, -50.0, -2e-2, 200.0}, 100000},
    {"dips_within_axis", 4, {1000.0, 0.0, 1e-3, -20.0, 0.0}, 100000},
    {"falling", 4, {-1000.0, 0.0, 0.0, 0.0, 0.0}, 1000},
    {"zero_slope", 4, {0.0, 100.0, 0.0, 0.0, 0.0}, 1000},
};

TEST(MassAxisTest, IrregularLawsKeepTheNewtonInversionsAnswers) {
  for (const AxisCase& c : kIrregular) {
    SCOPED_TRACE(c.name);
    const std::unique_ptr<MassCalibration> law = MakeLaw(c);
    const double tolerance = Tolerance(c.mode);
    const std::vector<double> axis = Axis(*law, c.samples);
    int outside = 0;
    for (int k = 0; k < c.samples && outside < 5; ++k) {
      const double reference = ByNewton(*law, k);
      const double m = axis[static_cast<std::size_t>(k)];
      const bool special = reference == 0.0 || reference == kMassConversionFailed;
      const bool agrees = special ? m == reference : (m == reference || std::fabs(law->Mass2Tof(m) - k) <= tolerance);
      if (!agrees) {
        ++outside;
        ADD_FAILURE() << "sample " << k << ": " << m << " vs " << reference;
      }
    }
  }
}

TEST(MassAxisTest, ExportFillsTheLawsAxisAndShortAxesWork) {
  for (const AxisCase& c : kRealistic) {
    SCOPED_TRACE(c.name);
    std::vector<double> p = c.params;
    const std::unique_ptr<MassCalibration> law = MakeLaw(c);
    // Axes shorter than, equal to and just past one stretch between knots.
    for (int n : {1, 2, 31, 32, 33, 34, 1000}) {
      std::vector<double> axis(static_cast<std::size_t>(n) + 1, -7.0);
      ASSERT_EQ(_QxMakeMqAxis(axis.data(), n, c.mode, p.data()), QxSuccess);
      EXPECT_EQ(axis[static_cast<std::size_t>(n)], -7.0) << "written past the axis, n=" << n;
      axis.pop_back();
      EXPECT_EQ(axis, Axis(*law, n)) << "n=" << n;
    }
  }
}

TEST(MassAxisTest, PowerLawInvertsInClosedForm) {
  MassCalibration_3p law;
  law.SetParam(0, 2000.0);
  law.SetParam(1, -50.0);
  law.SetParam(2, 0.49);
  for (double m : {1e-3, 0.5, 1.0, 18.0, 400.0, 2500.0, 1e5}) {
    const double i = law.Mass2Tof(m);
    EXPECT_NEAR(law.Tof2Mass(i), m, 1e-13 * m) << m;
    EXPECT_NEAR(law.Tof2Mass(i), law.Tof2MassByNewton(i), kTolerance3p) << m;
  }
}

}  // namespace
}  // namespace sorvik::tools
