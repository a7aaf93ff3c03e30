// The law objects and the current-law interface that other tools use.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "CalibrationTestData.h"
#include "calibration/CurrentMassCalibration.h"
#include "calibration/MassCalibrationLaws.h"

namespace sorvik::tools {
namespace {

TEST(MassCalibrationTest, InverseLawMassRange) {
  MassCalibration_Inv law;
  law.SetParam(0, 50000.0);
  law.SetParam(1, 1000.0);
  EXPECT_EQ(law.GetMinMass(10000), law.Tof2Mass(10000.0));
  EXPECT_EQ(law.GetMaxMass(10000, 0.0), law.Tof2Mass(1001.0));

  // The first mass past the pole whose drop to the next sample is at most
  // the tolerance.
  const double tolerance = 1e-3;
  const double m = law.GetMaxMass(10000, tolerance);
  int k = 1;
  while (law.Tof2Mass(1000.0 + k) != m) {
    ASSERT_LT(k, 1000000);
    ++k;
  }
  EXPECT_LE(m - law.Tof2Mass(1000.0 + k + 1), tolerance);
  EXPECT_GT(law.Tof2Mass(1000.0 + k - 1) - m, tolerance);

  // Drops never fall below a negative tolerance; the walk still ends.
  EXPECT_GT(law.GetMaxMass(10000, -1.0), 0.0);
}

TEST(MassCalibrationTest, OtherLawsMassRange) {
  MassCalibration_Std law;
  law.SetParam(0, 2000.0);
  law.SetParam(1, 50.0);
  EXPECT_EQ(law.GetMinMass(100000), 0.0);
  EXPECT_EQ(law.GetMaxMass(100000, 7.0), law.Tof2Mass(100000.0));
  MassCalibration_3p2 quad;
  quad.SetParam(0, 2.5e-7);
  quad.SetParam(2, -0.01);
  EXPECT_EQ(quad.GetMinMass(100), 0.0);  // negative mass at sample 0
  quad.SetParam(2, 0.25);
  EXPECT_EQ(quad.GetMinMass(100), 0.25);
}

TEST(MassCalibrationTest, NewtonInversionSettlesAtDoublePrecision) {
  // Indices this large leave 1e-10 samples below the rounding of Mass2Tof.
  MassCalibration_4p law;
  const double p[] = {2000.0, -50.0, -1e-12, 200.0};
  for (int k = 0; k < 4; ++k) {
    law.SetParam(k, p[k]);
  }
  for (double m : {1e5, 1e6, 1e7, 1e8}) {
    EXPECT_NEAR(law.Tof2Mass(law.Mass2Tof(m)), m, 1e-12 * m) << m;
  }
}

// The five-parameter law keeps the square-root fit's p1, p2 and fits only
// the quadratic to what that fit leaves over.
TEST(MassCalibrationTest, FiveParameterLawFitsTheLeftover) {
  const test::LawCase truth = test::RealisticLaws()[4];
  test::Points pts = test::MakePoints(truth, 12, 0.02);
  MassCalibration_5p law;
  std::vector<double> w(pts.mass.size(), 1.0);
  ASSERT_TRUE(law.Calibrate(12, pts.mass.data(), pts.index.data(), w.data()));
  EXPECT_EQ(law.GetParam(0), law.StartP1());
  EXPECT_EQ(law.GetParam(1), law.StartP2());

  // Least squares of r = a*m^2 + b*m + c by the normal equations.
  double ata[3][3] = {};
  double atr[3] = {};
  for (std::size_t k = 0; k < pts.mass.size(); ++k) {
    const double m = pts.mass[k];
    const double r = pts.index[k] - (law.StartP1() * std::sqrt(m) + law.StartP2());
    const double row[3] = {m * m, m, 1.0};
    for (int a = 0; a < 3; ++a) {
      atr[a] += row[a] * r;
      for (int b = 0; b < 3; ++b) {
        ata[a][b] += row[a] * row[b];
      }
    }
  }
  for (int col = 0; col < 3; ++col) {  // Gauss-Jordan, no pivoting needed here
    for (int row = 0; row < 3; ++row) {
      if (row != col) {
        const double f = ata[row][col] / ata[col][col];
        for (int k = 0; k < 3; ++k) {
          ata[row][k] -= f * ata[col][k];
        }
        atr[row] -= f * atr[col];
      }
    }
  }
  for (int k = 0; k < 3; ++k) {
    const double expected = atr[k] / ata[k][k];
    EXPECT_NEAR(law.GetParam(2 + k), expected, 1e-6 * std::fabs(expected)) << "p" << 3 + k;
  }
}

TEST(MassCalibrationTest, WithMassCalibrationRunsUnderTheGivenLaw) {
  const double p[] = {1000.0, 100.0, 0.5};
  double index = 0.0;
  int mode = -1;
  EXPECT_TRUE(WithMassCalibration(2, p, [&](MassCalibration& law) {
    index = law.Mass2Tof(100.0);
    mode = law.Mode();
  }));
  EXPECT_EQ(index, 10100.0);
  EXPECT_EQ(mode, 2);

  bool ran = false;
  EXPECT_FALSE(WithMassCalibration(6, p, [&](MassCalibration&) { ran = true; }));
  EXPECT_FALSE(WithMassCalibration(0, nullptr, [&](MassCalibration&) { ran = true; }));
  EXPECT_FALSE(ran);

  CurrentMassCalibrationLock lock;
  ASSERT_NE(lock.Law(), nullptr);  // the failed selections left the mode-0 law
  EXPECT_EQ(lock.Law()->Mode(), 0);
  EXPECT_FALSE(lock.MassCalibrationFactory(9));
  EXPECT_EQ(lock.Law(), nullptr);
}

}  // namespace
}  // namespace sorvik::tools
