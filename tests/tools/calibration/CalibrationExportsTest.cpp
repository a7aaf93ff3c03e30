// The five mass-calibration exports as callers see them.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "CalibrationTestData.h"
#include "QxToolDll.h"
#include "TestSupport.h"

namespace sorvik::test {
namespace {

class LawTest : public ::testing::TestWithParam<LawCase> {};

// The masses step from 1 by a factor of 1.07 up to 2000, giving 113 values that cover light and
// heavy masses alike; each goes to a sample and back.
TEST_P(LawTest, MassToSampleToMassRoundTrip) {
  const LawCase& law = GetParam();
  // The exports take a non-const pointer, so they are handed this vector, which holds a copy of
  // the law's parameters.
  std::vector<double> p = law.params;
  for (double m = 1.0; m <= 2000.0; m *= 1.07) {
    const double i = _QxMass2Tof(m, law.mode, p.data());
    // Every mass must land on a positive sample before the round trip is worth checking; an ASSERT
    // stops the loop at the first that does not.
    ASSERT_GT(i, 0.0) << "m=" << m;
    const double back = _QxTof2Mass(i, law.mode, p.data());
    // Mode 2 inverts to 1e-4 samples only.
    EXPECT_NEAR(back, m, (law.mode == 2 ? 1e-7 : 1e-10) * m) << "m=" << m;
  }
}

TEST_P(LawTest, NoisyPointsRecoverTheLaw) {
  const LawCase& law = GetParam();
  // Twenty points of the law; both the fit and the checks below are judged against what MakePoints
  // put in.
  Points pts = MakePoints(law, 20, 0.02);
  std::vector<double> params(law.params.size(), 0.0);
  // n carries in the number of parameter slots offered and comes back as the count the mode uses;
  // offering exactly the law's count makes success QxSuccess rather than QxValueAdjusted, as
  // ParameterCountRules shows.
  int n = static_cast<int>(params.size());
  double start1 = 0.0;
  double start2 = 0.0;
  ASSERT_EQ(
      _QxMassCalibrate(law.mode, 20, pts.mass.data(), pts.index.data(), nullptr, &n, params.data(), &start1, &start2),
      QxSuccess);
  EXPECT_EQ(n, static_cast<int>(law.params.size()));
  // Every point lies on the fitted law within the noise. The
  // five-parameter law keeps the square-root fit's p1 and p2 and so lies
  // further off.
  const double within = law.mode == 4 ? 0.5 : 0.03;
  // Each point's mass is mapped through the fitted parameters and compared with the sample it was
  // made at.
  for (std::size_t k = 0; k < pts.mass.size(); ++k) {
    const double i = _QxMass2Tof(pts.mass[k], law.mode, params.data());
    EXPECT_NEAR(i, pts.index[k], within) << "point " << k;
  }
  // Parameters within what the noise allows.
  const std::vector<double> relTol[] = {{1e-5, 1e-3}, {1e-5, 1e-4},      {1e-5, 1e-3, 1e-5}, {1e-5, 1e-2, 1e-2, 1e-2},
                                        {},           {1e-5, 1e-2, 1e-2}};
  // relTol is indexed by mode; mode 4's entry is empty, so its parameters go unchecked and only
  // its points count. Each tolerance is relative to the true parameter's size.
  for (std::size_t k = 0; k < relTol[law.mode].size(); ++k) {
    EXPECT_NEAR(params[k], law.params[k], relTol[law.mode][k] * std::fabs(law.params[k])) << "p" << k + 1;
  }
  // The two-parameter laws report their result as the start; the others
  // the square-root fit they started from.
  if (law.mode <= 1) {
    // The start must equal the result exactly, not just nearly.
    EXPECT_EQ(start1, params[0]);
    EXPECT_EQ(start2, params[1]);
  } else {
    // Only start1 is checked here; start2 is left unchecked for these modes.
    EXPECT_NEAR(start1, 2000.0, 150.0);
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, LawTest, ::testing::ValuesIn(RealisticLaws()), ModeName);

TEST(CalibrationExportsTest, StandardLawValues) {
  double p[] = {1000.0, 100.0};
  // 1000*sqrt(100) + 100 = 10100 is exact in a double, so equality holds both ways.
  EXPECT_EQ(_QxMass2Tof(100.0, 0, p), 10100.0);
  EXPECT_EQ(_QxTof2Mass(10100.0, 0, p), 100.0);
  // Sample 50 lies before p2 = 100, the sample of mass 0, so the mass is 0 rather than the square
  // of a negative root.
  EXPECT_EQ(_QxTof2Mass(50.0, 0, p), 0.0);
  EXPECT_EQ(_QxMass2Tof(-1.0, 0, p), 0.0);
  // p1 = 0 cannot be inverted; 1/p1^2 is taken as 1e10.
  double flat[] = {0.0, 100.0};
  // Here (101 - 100)^2 = 1, so the mass is exactly that 1e10.
  EXPECT_EQ(_QxTof2Mass(101.0, 0, flat), 1e10);
  double inv[] = {50000.0, 1000.0};
  // Mass 0 under the inverse-root law yields the finite 2e9, not infinity.
  EXPECT_EQ(_QxMass2Tof(0.0, 1, inv), 2e9);
}

TEST(CalibrationExportsTest, SamplesBeforeTheSmallestMassGiveMassZero) {
  const std::vector<LawCase> laws = {
      {2, {1000.0, 100.0, 0.5}}, {3, {1000.0, 100.0, -1e-6, 200.0}}, {4, {1000.0, 100.0, 1e-6, 1e-3, 0.5}}};
  for (LawCase law : laws) {
    // first is the sample of a mass of 1e-6; half a sample before it must give mass 0, and 50
    // samples after it a positive mass.
    const double first = _QxMass2Tof(1e-6, law.mode, law.params.data());
    EXPECT_EQ(_QxTof2Mass(first - 0.5, law.mode, law.params.data()), 0.0) << "mode " << law.mode;
    EXPECT_GT(_QxTof2Mass(first + 50.0, law.mode, law.params.data()), 0.0) << "mode " << law.mode;
  }
}

TEST(CalibrationExportsTest, UnknownModes) {
  double p[] = {1000.0, 100.0, 0.5, 1.0, 1.0};
  double axis[4] = {7.0, 7.0, 7.0, 7.0};
  char text[64];
  int n = 5;
  double m[] = {10.0, 20.0, 30.0};
  double i[] = {3000.0, 4400.0, 5500.0};
  // Modes outside 0..5: the conversions answer -1, the axis QxError, and calibration and
  // description QxOutOfBounds.
  for (int mode : {-1, 6, 7}) {
    EXPECT_EQ(_QxTof2Mass(1000.0, mode, p), -1.0);
    EXPECT_EQ(_QxMass2Tof(100.0, mode, p), -1.0);
    EXPECT_EQ(_QxMakeMqAxis(axis, 4, mode, p), QxError);
    EXPECT_EQ(_QxMassCalibrate(mode, 3, m, i, nullptr, &n, p, nullptr, nullptr), QxOutOfBounds);
    EXPECT_EQ(_QxGetMassCalibInfo(mode, text, &n), QxOutOfBounds);
  }
  // The refused calls wrote nothing: the axis and n keep the values set above.
  EXPECT_EQ(axis[0], 7.0);
  EXPECT_EQ(n, 5);
}

TEST(CalibrationExportsTest, DescriptionsAndParameterCounts) {
  const char* texts[] = {"i = p1*sqrt(m) + p2",
                         "i = p1*1/sqrt(m) + p2",
                         "i = p1*m^p3 + p2",
                         "i = p1*sqrt(m) + p2 + p3*(m-p4)^2",
                         "i = p1*sqrt(m) + p2 + p3*m^2 + p4*m + p5",
                         "m = p1*i^2 + p2*i + p3"};
  const int counts[] = {2, 2, 3, 4, 5, 3};
  for (int mode = 0; mode < 6; ++mode) {
    char buf[64];
    // Filling with 'x' makes any byte the call leaves untouched visible.
    std::memset(buf, 'x', sizeof(buf));
    int n = 0;
    ASSERT_EQ(_QxGetMassCalibInfo(mode, buf, &n), QxSuccess);
    EXPECT_STREQ(buf, texts[mode]);
    EXPECT_EQ(n, counts[mode]);
    // All 64 bytes are copied: nothing of the caller's is left after the text.
    for (std::size_t k = std::strlen(texts[mode]); k < sizeof(buf); ++k) {
      EXPECT_EQ(buf[k], '\0') << "mode " << mode << " byte " << k;
    }
  }
  // Null buffer and count are accepted; the next test uses this call only to switch the held law.
  EXPECT_EQ(_QxGetMassCalibInfo(4, nullptr, nullptr), QxSuccess);
}

// One-point calibration of the standard law keeps the held p2, which shows
// what the current law holds.
double OnePointP1() {
  double m[] = {100.0};
  double i[] = {10100.0};
  double params[2] = {0.0, 0.0};
  int n = 2;
  EXPECT_EQ(_QxMassCalibrate(0, 1, m, i, nullptr, &n, params, nullptr, nullptr), QxSuccess);
  // p1 = (10100 - held p2) / sqrt(100): 1000 means p2 is 100, and 1010 means p2 is 0.
  return params[0];
}

TEST(CalibrationExportsTest, CurrentLawKeepsParametersUntilTheModeChanges) {
  double p[] = {1000.0, 100.0};
  // The result is discarded; the call serves only to make {1000, 100} the held mode-0 law.
  _QxMass2Tof(1.0, 0, p);
  EXPECT_EQ(OnePointP1(), 1000.0);  // (10100 - 100) / sqrt(100)

  // Asking about another mode replaces the law; coming back starts at 0.0.
  ASSERT_EQ(_QxGetMassCalibInfo(1, nullptr, nullptr), QxSuccess);
  EXPECT_EQ(OnePointP1(), 1010.0);

  // An empty axis still takes the parameters over.
  double axis[1] = {7.0};
  // A count of 0 writes no sample but still makes p the held law, restoring the p2 of 100 that
  // switching to mode 1 cleared.
  EXPECT_EQ(_QxMakeMqAxis(axis, 0, 0, p), QxSuccess);
  EXPECT_EQ(axis[0], 7.0);
  EXPECT_EQ(OnePointP1(), 1000.0);
  // A negative count is no error either.
  EXPECT_EQ(_QxMakeMqAxis(axis, -3, 0, p), QxSuccess);
}

TEST(CalibrationExportsTest, MqAxisHoldsTheMassOfEverySample) {
  // Mode 3: i = 2000*sqrt(m) - 50 - 2e-4*(m-200)^2.
  double p[] = {2000.0, -50.0, -2e-4, 200.0};
  std::vector<double> axis(1000, -7.0);
  // 999 of the 1000 slots are filled; the last keeps -7.0 as a sentinel for an overrun.
  ASSERT_EQ(_QxMakeMqAxis(axis.data(), 999, 3, p), QxSuccess);
  // Within the inversion's stopping tolerance (1e-10 samples, here far
  // less in mass) of the mass at each sample.
  for (int k = 0; k < 999; k += 37) {
    EXPECT_NEAR(axis[k], _QxTof2Mass(k, 3, p), 1e-10) << k;
  }
  // Mass grows along the axis.
  EXPECT_GT(axis[998], axis[0]);
  EXPECT_EQ(axis[999], -7.0);
  EXPECT_EQ(_QxMakeMqAxis(nullptr, 10, 0, p), QxError);
  EXPECT_EQ(_QxMakeMqAxis(axis.data(), 10, 0, nullptr), QxError);
}

TEST(CalibrationExportsTest, ParameterCountRules) {
  // Two exact points of the standard law, with no noise.
  Points pts = MakePoints({0, {1000.0, 100.0}}, 2, 0.0);
  double params[16];
  std::fill(std::begin(params), std::end(params), -7.0);
  int n = 1;
  // One slot for a two-parameter law: QxError, n reports the 2 needed, and params stays untouched.
  EXPECT_EQ(_QxMassCalibrate(0, 2, pts.mass.data(), pts.index.data(), nullptr, &n, params, nullptr, nullptr), QxError);
  EXPECT_EQ(n, 2);
  EXPECT_EQ(params[0], -7.0);

  n = 16;
  // More slots than needed: QxValueAdjusted, n set to 2, and params[2] untouched.
  EXPECT_EQ(_QxMassCalibrate(0, 2, pts.mass.data(), pts.index.data(), nullptr, &n, params, nullptr, nullptr),
            QxValueAdjusted);
  EXPECT_EQ(n, 2);
  EXPECT_NEAR(params[0], 1000.0, 1e-9);
  EXPECT_NEAR(params[1], 100.0, 1e-9);
  EXPECT_EQ(params[2], -7.0);

  n = 2;
  EXPECT_EQ(_QxMassCalibrate(0, 2, pts.mass.data(), pts.index.data(), nullptr, &n, params, nullptr, nullptr),
            QxSuccess);

  // Refused input writes nothing.
  double start = -7.0;
  // Null count, negative point count, null masses and null parameters are each refused without
  // touching start.
  EXPECT_EQ(_QxMassCalibrate(0, 2, pts.mass.data(), pts.index.data(), nullptr, nullptr, params, nullptr, nullptr),
            QxError);
  EXPECT_EQ(_QxMassCalibrate(0, -1, pts.mass.data(), pts.index.data(), nullptr, &n, params, &start, nullptr), QxError);
  EXPECT_EQ(_QxMassCalibrate(0, 2, nullptr, pts.index.data(), nullptr, &n, params, &start, nullptr), QxError);
  EXPECT_EQ(_QxMassCalibrate(0, 2, pts.mass.data(), pts.index.data(), nullptr, &n, nullptr, &start, nullptr), QxError);
  EXPECT_EQ(start, -7.0);
  // Null parameters give -1, the same answer as an unknown mode.
  EXPECT_EQ(_QxTof2Mass(100.0, 0, nullptr), -1.0);
  EXPECT_EQ(_QxMass2Tof(100.0, 0, nullptr), -1.0);
}

// Fewest points per mode, with the result expected at that count and one
// below it.
struct MinimumCase {
  int mode;
  // Smallest point count the mode accepts before fitting.
  int fewest;
  bool fewestSucceeds;
  const char* failureLine;  // at `fewest`, when it fails
};

TEST(CalibrationExportsTest, FewestPointsPerMode) {
  const MinimumCase cases[] = {
      {0, 1, true, nullptr},
      {1, 2, true, nullptr},
      {2, 2, true, nullptr},
      // Three points pass the count test, but no four parameters follow
      // from three points: the last fit refuses.
      {3, 3, false, "MassCalibration_4p::Calibrate: failed.\n"},
      {4, 5, true, nullptr},
      {5, 3, true, nullptr},
  };
  const std::vector<LawCase> laws = RealisticLaws();
  for (const MinimumCase& c : cases) {
    SCOPED_TRACE("mode " + std::to_string(c.mode));
    // Exactly `fewest` points, so taking one away goes below the limit.
    Points pts = MakePoints(laws[c.mode], c.fewest, 0.02);
    std::vector<double> params(8, 0.0);
    int n = 8;
    // capture gathers the lines the calls below write, read back through Lines and Count.
    DebugCapture capture;
    EXPECT_EQ(
        _QxMassCalibrate(c.mode, 0, pts.mass.data(), pts.index.data(), nullptr, &n, params.data(), nullptr, nullptr),
        QxError);
    EXPECT_EQ(_QxMassCalibrate(c.mode, c.fewest - 1, pts.mass.data(), pts.index.data(), nullptr, &n, params.data(),
                               nullptr, nullptr),
              QxError);
    // Refusals for too few points come before any fit and write no line.
    EXPECT_TRUE(capture.Lines().empty()) << "too few points write no line";
    n = 8;
    const QxRetVal rc = _QxMassCalibrate(c.mode, c.fewest, pts.mass.data(), pts.index.data(), nullptr, &n,
                                         params.data(), nullptr, nullptr);
    if (c.fewestSucceeds) {
      // Eight slots exceed every mode's count, so success shows as QxValueAdjusted.
      EXPECT_EQ(rc, QxValueAdjusted);
      EXPECT_TRUE(capture.Lines().empty());
    } else {
      EXPECT_EQ(rc, QxError);
      EXPECT_EQ(capture.Count(c.failureLine), 1);
    }
  }
}

TEST(CalibrationExportsTest, TwoPointCalibrations) {
  Points pts = MakePoints({0, {2000.0, -50.0}}, 2, 0.0);
  double params[3];
  int n = 2;
  double s1 = 0.0;
  double s2 = 0.0;
  ASSERT_EQ(_QxMassCalibrate(0, 2, pts.mass.data(), pts.index.data(), nullptr, &n, params, &s1, &s2), QxSuccess);
  // The exact two-point solution: p1 is the slope between the square roots of the masses, and p2
  // the intercept through the first point. EXPECT_EQ demands bit-equal results.
  const double p1 = (pts.index[1] - pts.index[0]) / (std::sqrt(pts.mass[1]) - std::sqrt(pts.mass[0]));
  EXPECT_EQ(params[0], p1);
  EXPECT_EQ(params[1], pts.index[0] - std::sqrt(pts.mass[0]) * p1);
  EXPECT_EQ(s1, params[0]);
  EXPECT_EQ(s2, params[1]);

  // The power law from two points is the square-root fit with p3 = 0.5.
  n = 3;
  ASSERT_EQ(_QxMassCalibrate(2, 2, pts.mass.data(), pts.index.data(), nullptr, &n, params, &s1, &s2), QxSuccess);
  EXPECT_NEAR(params[0], 2000.0, 1e-6);
  EXPECT_NEAR(params[1], -50.0, 1e-6);
  EXPECT_EQ(params[2], 0.5);
  EXPECT_EQ(s1, params[0]);
  EXPECT_EQ(s2, params[1]);
}

TEST(CalibrationExportsTest, WeightsSelectThePointsThatCount) {
  // Points on one law with small errors, and one far off.
  double m[] = {50.0, 200.0, 400.0, 100.0, 600.0};
  double i[5];
  double truth[] = {1500.0, 20.0};
  const double error[] = {0.01, -0.02, 0.015, 500.0, -0.01};
  for (int k = 0; k < 5; ++k) {
    i[k] = _QxMass2Tof(m[k], 0, truth) + error[k];
  }
  double params[2];
  int n = 2;
  // Weight 0 drops the fourth point, the one 500 samples off.
  double w[] = {1.0, 1.0, 1.0, 0.0, 1.0};
  ASSERT_EQ(_QxMassCalibrate(0, 5, m, i, w, &n, params, nullptr, nullptr), QxSuccess);
  EXPECT_NEAR(params[0], 1500.0, 0.01);
  EXPECT_NEAR(params[1], 20.0, 0.1);
  // Unweighted, the far point drags the law away.
  ASSERT_EQ(_QxMassCalibrate(0, 5, m, i, nullptr, &n, params, nullptr, nullptr), QxSuccess);
  // The unweighted fit pulls p2 more than 10 away from 20.
  EXPECT_GT(std::fabs(params[1] - 20.0), 10.0);
}

TEST(CalibrationExportsTest, StandardFitFailureNamesTheOutcome) {
  double m[] = {10.0, 100.0, 400.0};
  double i[] = {6000.0, 19950.0, 39950.0};
  // A NaN weight makes the fit fail; the quoted line names that outcome.
  double w[] = {1.0, NAN, 1.0};
  double params[2];
  int n = 2;
  DebugCapture capture;
  EXPECT_EQ(_QxMassCalibrate(0, 3, m, i, w, &n, params, nullptr, nullptr), QxError);
  EXPECT_EQ(capture.Count("MassCalibration_Std::Calibrate: failed. reason: timeout (number of calls to fcn has "
                          "reached maxcall*(n+1))\n"),
            1);
}

TEST(CalibrationExportsTest, NoSolutionIsBoundedAndReported) {
  // 1000*sqrt(m) - m^2 never reaches sample 10000.
  double hump[] = {1000.0, 0.0, -1.0, 0.0};
  // 1000*sqrt(m) - m^2 peaks near m = 39.7 at about 4725, so sample 10000 is never reached, while
  // 3000 is.
  EXPECT_EQ(_QxTof2Mass(10000.0, 3, hump), -1.0);
  EXPECT_GT(_QxTof2Mass(3000.0, 3, hump), 0.0);
  // A flat power law has a zero derivative everywhere.
  double flat[] = {0.0, 100.0, 0.5};
  EXPECT_EQ(_QxTof2Mass(200.0, 2, flat), -1.0);
  double axis[3];
  // The axis still succeeds when inversion fails; sample 0 lies before p2 = 100 and gets mass 0.
  EXPECT_EQ(_QxMakeMqAxis(axis, 3, 2, flat), QxSuccess);
  EXPECT_EQ(axis[0], 0.0);
}

TEST(CalibrationExportsTest, SharedLibraryExportsTheCalibration) {
  const std::string path = std::string(SORVIK_LIB_DIR) + "/libQxToolDll.so";
  // RTLD_LOCAL keeps the library's symbols out of the global scope, so dlsym has to find each name
  // in the library itself.
  void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  for (const char* name : {"_QxTof2Mass", "_QxMass2Tof", "_QxMassCalibrate", "_QxGetMassCalibInfo", "_QxMakeMqAxis"}) {
    EXPECT_NE(dlsym(lib, name), nullptr) << name;
  }
  // The cast uses the signature the tests call _QxMass2Tof with.
  auto mass2Tof = reinterpret_cast<double (*)(double, int, double*)>(dlsym(lib, "_QxMass2Tof"));
  ASSERT_NE(mass2Tof, nullptr);
  double p[] = {1000.0, 100.0};
  EXPECT_EQ(mass2Tof(100.0, 0, p), 10100.0);
  dlclose(lib);
}

}  // namespace
}  // namespace sorvik::test
