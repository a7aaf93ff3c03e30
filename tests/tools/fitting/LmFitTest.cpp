/*
 * Checks the least-squares fitter exposed as lmmin and lmcurve. Parameterised cases fit two
 * reference curve problems from each of their start points, with diagonal scaling on and off, and
 * compare the result with the certified parameters and residual sum of squares. The other tests
 * pin the outcome codes for: a start that is already exact, a residual that reaches zero after one
 * step, rejected input, a user break, an exception thrown from the residual, and an exhausted
 * evaluation budget. Each test copies lm_control_double, changes at most one field, and reads
 * outcome, fnorm and nfev back from the status struct.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "NistStrd.h"
#include "fitting/LmFit.h"

namespace sorvik::tools {
namespace {

using test::nist::Problem;

// One parameter set: the reference problem, an index into its starts, and the value copied into
// control.scale_diag.
struct NistCase {
  const Problem* problem;
  int start;
  int scaleDiag;
};

class NistReferenceTest : public ::testing::TestWithParam<NistCase> {};

TEST_P(NistReferenceTest, ReachesCertifiedValues) {
  const NistCase& c = GetParam();
  const Problem& p = *c.problem;
  // The fit overwrites b in place, so it works on a copy and the shared static Problem keeps its
  // start points for the other cases.
  std::vector<double> b = p.starts[c.start];
  lm_control_struct control = lm_control_double;
  control.scale_diag = c.scaleDiag;
  lm_status_struct status{};
  lmcurve(static_cast<int>(b.size()), b.data(), static_cast<int>(p.x.size()), p.x.data(), p.y.data(), p.model, &control,
          &status);

  // Only outcomes 1 to 3 count as converged here; FitOutcomeText turns a failing code into its
  // message.
  EXPECT_GE(status.outcome, 1) << FitOutcomeText(status.outcome);
  EXPECT_LE(status.outcome, 3) << FitOutcomeText(status.outcome);
  for (std::size_t k = 0; k < b.size(); ++k) {
    // Tolerance is relative to each certified value, e.g. 1e-8 * 238.94 ≈ 2.4e-6 for Misra1a's b1.
    EXPECT_NEAR(b[k], p.certified[k], 1e-8 * std::fabs(p.certified[k])) << "b" << k + 1;
  }
  // fnorm is the residual norm, so its square is compared with the certified sum of squares; for
  // DanWood the tolerance is 4.3e-3 * 1e-8 ≈ 4.3e-11.
  EXPECT_NEAR(status.fnorm * status.fnorm, p.certifiedResidualSumOfSquares, 1e-8 * p.certifiedResidualSumOfSquares);
  EXPECT_GT(status.nfev, 0);
  // Same bound as PatienceBoundsEvaluations: patience * (parameters + 1) + 1, which is 1 * 3 + 1 =
  // 4 there.
  EXPECT_LE(status.nfev, control.patience * (static_cast<int>(b.size()) + 1) + 1);
}

// 2 problems × 2 starts × 2 scaling settings give 8 cases.
std::vector<NistCase> NistCases() {
  std::vector<NistCase> cases;
  for (const Problem* p : {&test::nist::DanWood(), &test::nist::Misra1a()}) {
    for (int start = 0; start < 2; ++start) {
      for (int scale = 0; scale < 2; ++scale) {
        cases.push_back({p, start, scale});
      }
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Nist, NistReferenceTest, ::testing::ValuesIn(NistCases()),
                         [](const ::testing::TestParamInfo<NistCase>& testInfo) {
                           // Test names look like DanWood_start1_scale0, with the start index
                           // shown 1-based.
                           return std::string(testInfo.param.problem->name) + "_start" +
                                  std::to_string(testInfo.param.start + 1) + "_scale" +
                                  std::to_string(testInfo.param.scaleDiag);
                         });

// y = p*x with y = 2x, evaluated exactly.
void LineResidual(const double* par, int m, const void* data, double* fvec, int*) {
  // The data pointer carries the x values, one per residual.
  const auto* x = static_cast<const double*>(data);
  for (int k = 0; k < m; ++k) {
    // The residual (p - 2) * x is exactly zero for every x only when p is 2.
    fvec[k] = par[0] * x[k] - 2.0 * x[k];
  }
}

// Starting at p = 2, the first evaluation already gives a zero norm, so the fit stops after that
// single evaluation with the parameter unchanged.
TEST(LmFitTest, ZeroResidualAtStartStopsWithOutcomeZero) {
  const double x[] = {1.0, 2.0, 3.0};
  double par[] = {2.0};
  lm_status_struct status{};
  lmmin(1, par, 3, x, LineResidual, &lm_control_double, &status);
  EXPECT_EQ(status.outcome, 0);
  EXPECT_EQ(par[0], 2.0);
  EXPECT_EQ(status.fnorm, 0.0);
  EXPECT_EQ(status.nfev, 1);
  EXPECT_STREQ(FitOutcomeText(0), "success (sum of squares below underflow limit)");
}

// Zero on a whole interval: the first full step lands in it exactly.
void PlateauResidual(const double* par, int, const void*, double* fvec, int*) {
  // At the start value 3 the residual is 2 with slope 1, so a full step goes to 1, which lies
  // inside the zero plateau.
  fvec[0] = par[0] < 2.5 ? 0.0 : par[0] - 1.0;
}

// The fitter must keep the plateau parameter it found instead of falling back to the start value
// of 3.
TEST(LmFitTest, ZeroResidualAfterTrialStepKeepsThoseParameters) {
  double par[] = {3.0};
  lm_status_struct status{};
  // The residual ignores data, so nullptr is passed; there is one parameter and one residual.
  lmmin(1, par, 1, nullptr, PlateauResidual, &lm_control_double, &status);
  EXPECT_EQ(status.outcome, 0);
  EXPECT_LT(par[0], 2.5);
  EXPECT_EQ(status.fnorm, 0.0);
  EXPECT_GT(status.nfev, 1);
}

TEST(LmFitTest, ImproperInputGivesOutcomeTenAndLeavesParameters) {
  const double x[] = {1.0, 2.0, 3.0};
  struct Case {
    const char* what;
    int nPar;
    int mDat;
    lm_control_struct control;
  };
  lm_control_struct negativeTol = lm_control_double;
  negativeTol.ftol = -1.0;
  lm_control_struct zeroStep = lm_control_double;
  zeroStep.stepbound = 0.0;
  lm_control_struct noPatience = lm_control_double;
  noPatience.patience = 0;
  // Each case breaks exactly one rule. Because nfev must be 0 and par unchanged, the input is
  // checked before any evaluation.
  const Case cases[] = {
      {"fewer data than parameters", 2, 1, lm_control_double},
      {"no parameters", 0, 3, lm_control_double},
      {"negative tolerance", 1, 3, negativeTol},
      {"stepbound zero", 1, 3, zeroStep},
      {"patience zero", 1, 3, noPatience},
  };
  for (const Case& c : cases) {
    // par always has two entries, so the two-parameter case has room, and it is reset each pass so
    // one case cannot mask another.
    double par[] = {5.0, 7.0};
    lm_status_struct status{};
    lmmin(c.nPar, par, c.mDat, x, LineResidual, &c.control, &status);
    EXPECT_EQ(status.outcome, 10) << c.what;
    EXPECT_EQ(status.nfev, 0) << c.what;
    EXPECT_EQ(par[0], 5.0) << c.what;
    EXPECT_EQ(par[1], 7.0) << c.what;
  }
  EXPECT_STREQ(FitOutcomeText(10), "fatal coding error (improper input parameters)");
}

// State shared between a test and BreakingResidual through the data pointer: calls counts
// evaluations, breakAt is the 1-based call that breaks, and throwInstead chooses a throw over the
// break flag.
struct CountingData {
  int calls = 0;
  int breakAt = 0;
  bool throwInstead = false;
};

void BreakingResidual(const double* par, int m, const void* data, double* fvec, int* userbreak) {
  // lmmin hands data over as const void*, but the objects passed here are non-const locals, so
  // casting the const away to count calls is allowed.
  auto* d = const_cast<CountingData*>(static_cast<const CountingData*>(data));
  // The pre-increment makes the first call number 1, so breakAt 0 never matches.
  if (++d->calls == d->breakAt) {
    if (d->throwInstead) {
      throw std::runtime_error("evaluation failed");
    }
    *userbreak = 1;
  }
  for (int k = 0; k < m; ++k) {
    // Residual exp(p * k) - 1.5 * k; at k = 0 it is zero for any p.
    fvec[k] = std::exp(par[0] * k) - 1.5 * k;
  }
}

// Breaking at the third evaluation must end the fit with that call counted, so nfev is 3.
TEST(LmFitTest, UserBreakGivesOutcomeEleven) {
  CountingData data;
  data.breakAt = 3;
  double par[] = {1.0};
  lm_status_struct status{};
  lmmin(1, par, 4, &data, BreakingResidual, &lm_control_double, &status);
  EXPECT_EQ(status.outcome, 11);
  EXPECT_NE(status.userbreak, 0);
  EXPECT_EQ(status.nfev, 3);
  EXPECT_TRUE(std::isfinite(par[0]));
}

// The throw on the second call must pass through lmmin, and par must still hold its start value
// 1.0 afterwards.
TEST(LmFitTest, ExceptionFromResidualReachesCaller) {
  CountingData data;
  data.breakAt = 2;
  data.throwInstead = true;
  double par[] = {1.0};
  lm_status_struct status{};
  EXPECT_THROW(lmmin(1, par, 4, &data, BreakingResidual, &lm_control_double, &status), std::runtime_error);
  EXPECT_EQ(par[0], 1.0);
}

// With patience 1 and two parameters the budget is 1 * (2 + 1) + 1 = 4 evaluations, and running
// out of it must give outcome 5.
TEST(LmFitTest, PatienceBoundsEvaluations) {
  const Problem& p = test::nist::Misra1a();
  std::vector<double> b = p.starts[0];
  lm_control_struct control = lm_control_double;
  control.patience = 1;
  lm_status_struct status{};
  lmcurve(2, b.data(), static_cast<int>(p.x.size()), p.x.data(), p.y.data(), p.model, &control, &status);
  EXPECT_EQ(status.outcome, 5);
  EXPECT_LE(status.nfev, 3 + 1);
}

}  // namespace
}  // namespace sorvik::tools
