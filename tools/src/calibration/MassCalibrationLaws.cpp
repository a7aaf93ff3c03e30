/*
 * Implements the six calibration laws, one per mode, each with mass to sample index (Mass2Tof),
 * the inverse (Tof2Mass) and a parameter fit (Calibrate). Modes 0, 1 and 5 invert in closed form;
 * modes 3 and 4 always invert by NewtonTof2Mass, and mode 2 does so only when its closed form
 * fails. Modes 2, 3 and 4 build axes with the knot solvers of MassAxis.h and use the base
 * per-sample loop when their parameters rule that out. Most calibrations start from a square-root
 * fit, then fit the fuller model and accept a law-specific range of fit outcomes.
 */
#include "calibration/MassCalibrationLaws.h"

#include <cmath>
#include <string>
#include <vector>

#include "calibration/MassAxis.h"
#include "fitting/LmFit.h"
#include "platform/Debug.h"

namespace sorvik::tools {
namespace {

// Walking away from the inverse law's pole ends long before this for any
// tolerance of use; the cap only keeps a non-positive one from looping.
constexpr long long kMaxMassSearchSteps = 10000000;

// Modes 1 to 5 use this line; mode 0 writes its own line with the fit outcome's text.
void FailureLine(const char* className) {
  sorvik::platform::DebugOutput(std::string(className) + "::Calibrate: failed.\n");
}

// Each law accepts its own inclusive range of fit outcomes: mode 0 takes 0..3, mode 1 takes 1..4,
// and the rest take 1..5.
bool OneOf(int outcome, int first, int last) { return outcome >= first && outcome <= last; }

double SqrtModel(double m, const double* p) { return p[0] * std::sqrt(m) + p[1]; }

// i - (p1*sqrt(m) + p2) for every point: what the square-root part leaves.
std::vector<double> SqrtResiduals(int n, const double* mass, const double* sampleIndex, double p1, double p2) {
  // These residuals are what the quadratic parts of modes 3 and 4 are fitted to, with the
  // square-root fit held fixed.
  std::vector<double> r(static_cast<std::size_t>(n));
  for (int k = 0; k < n; ++k) {
    r[k] = sampleIndex[k] - (p1 * std::sqrt(mass[k]) + p2);
  }
  return r;
}

}  // namespace

// ---- mode 0 ----

MassCalibration_Std::MassCalibration_Std() : MassCalibration(0, "i = p1*sqrt(m) + p2", 2) {}

double MassCalibration_Std::Mass2Tof(double m) const {
  if (m < 0.0) {
    return 0.0;
  }
  return params_[0] * std::sqrt(m) + params_[1];
}

double MassCalibration_Std::Tof2Mass(double i) const {
  // Below p2 the square root would be negative, so such samples map to mass 0.0 rather than to the
  // mirrored root that SqrtLawMass would give.
  if (i < params_[1]) {
    return 0.0;
  }
  return SqrtLawMass(i);
}

bool MassCalibration_Std::Calibrate(int n, const double* mass, const double* sampleIndex, const double* weight) {
  if (n <= 0) {
    startP1_ = startP2_ = 0.0;
    return false;
  }
  if (n == 1) {
    // One point fixes only p1, through the held p2: with p2 = 10 and the point (m = 25, i = 110),
    // p1 = 100 / 5 = 20.
    params_[0] = (sampleIndex[0] - params_[1]) / std::sqrt(mass[0]);
    startP1_ = params_[0];
    startP2_ = params_[1];
    return true;
  }
  // Two points give the exact line in sqrt(m), which is also the start for the fit of three or
  // more points.
  params_[0] = (sampleIndex[1] - sampleIndex[0]) / (std::sqrt(mass[1]) - std::sqrt(mass[0]));
  params_[1] = sampleIndex[0] - std::sqrt(mass[0]) * params_[0];
  startP1_ = params_[0];
  startP2_ = params_[1];
  if (n == 2) {
    return true;
  }
  const int outcome = FitCalibrationModel(2, params_.data(), n, mass, sampleIndex, weight, SqrtModel);
  // These are updated after the fit, so for this law StartP1 and StartP2 are its final parameters.
  startP1_ = params_[0];
  startP2_ = params_[1];
  if (OneOf(outcome, 0, 3)) {
    return true;
  }
  sorvik::platform::DebugOutput(std::string("MassCalibration_Std::Calibrate: failed. reason: ") +
                                FitOutcomeText(outcome) + "\n");
  return false;
}

// ---- mode 1 ----

MassCalibration_Inv::MassCalibration_Inv() : MassCalibration(1, "i = p1*1/sqrt(m) + p2", 2) {}

double MassCalibration_Inv::Mass2Tof(double m) const {
  if (m <= 0.0) {
    return 2e9;
  }
  return params_[0] / std::sqrt(m) + params_[1];
}

double MassCalibration_Inv::Tof2Mass(double i) const {
  const double p1 = params_[0];
  const double p2 = params_[1];
  // This is p1^2 / (i - p2)^2 expanded; mass falls as the index grows, which is why GetMinMass
  // uses the last sample.
  return p1 * p1 / (i * i - 2 * i * p2 + p2 * p2);
}

double MassCalibration_Inv::GetMinMass(int nbrSamples) const { return Tof2Mass(static_cast<double>(nbrSamples)); }

double MassCalibration_Inv::GetMaxMass(int /*nbrSamples*/, double tolerance) const {
  const double p2 = params_[1];
  if (tolerance == 0.0) {
    return Tof2Mass(p2 + 1.0);
  }
  double a = Tof2Mass(p2 + 1.0);
  double b = Tof2Mass(p2 + 2.0);
  // Walks away from the pole at p2 while the mass drops by more than tolerance per sample, and
  // returns the first mass whose next drop does not. With p1 = 100, p2 = 0 and tolerance 1, the
  // masses 10000/k^2 drop 1.08 from k = 26 to 27 and 0.96 from 27 to 28, so the mass at 27, about
  // 13.7, is returned.
  for (long long k = 3; a - b > tolerance && k < kMaxMassSearchSteps; ++k) {
    a = b;
    b = Tof2Mass(p2 + static_cast<double>(k));
  }
  return a;
}

bool MassCalibration_Inv::Calibrate(int n, const double* mass, const double* sampleIndex, const double* weight) {
  if (n < 2) {
    startP1_ = startP2_ = 0.0;
    return false;
  }
  if (n == 2) {
    // Two points solve the law exactly in 1/sqrt(m), without a fit.
    params_[0] = (sampleIndex[1] - sampleIndex[0]) / (1.0 / std::sqrt(mass[1]) - 1.0 / std::sqrt(mass[0]));
    params_[1] = sampleIndex[0] - params_[0] / std::sqrt(mass[0]);
    startP1_ = params_[0];
    startP2_ = params_[1];
    return true;
  }
  const int outcome = FitCalibrationModel(2, params_.data(), n, mass, sampleIndex, weight,
                                          [](double m, const double* p) { return p[0] / std::sqrt(m) + p[1]; });
  startP1_ = params_[0];
  startP2_ = params_[1];
  if (OneOf(outcome, 1, 4)) {
    return true;
  }
  FailureLine("MassCalibration_Inv");
  return false;
}

// ---- mode 2 ----

MassCalibration_3p::MassCalibration_3p() : MassCalibration(2, "i = p1*m^p3 + p2", 3) {}

double MassCalibration_3p::Mass2Tof(double m) const {
  if (m < 0.0) {
    return 0.0;
  }
  return params_[0] * std::pow(m, params_[2]) + params_[1];
}

double MassCalibration_3p::Tof2Mass(double i) const {
  if (Mass2Tof(1e-6) > i) {
    return 0.0;
  }
  const double p1 = params_[0];
  const double p3 = params_[2];
  // The closed form needs a rising power law and a positive base; anything else, or an overflow,
  // goes to Newton's method.
  if (p1 > 0.0 && p3 > 0.0) {
    const double y = (i - params_[1]) / p1;
    if (y > 0.0) {
      const double m = std::pow(y, 1.0 / p3);
      if (std::isfinite(m)) {
        return m;
      }
    }
  }
  return Tof2MassByNewton(i);
}

void MassCalibration_3p::MassAxis(double* axis, int n) const {
  const double p1 = params_[0];
  const double p2 = params_[1];
  const double p3 = params_[2];
  // PowerLawAxis needs the same rising law with finite parameters; otherwise every sample is
  // inverted on its own.
  if (!(p1 > 0.0 && p3 > 0.0 && std::isfinite(p1) && std::isfinite(p2) && std::isfinite(p3))) {
    MassCalibration::MassAxis(axis, n);
    return;
  }
  PowerLawAxis(
      p1, p2, p3, kTolerance3p, Mass2Tof(1e-6), [this](int k) { return Tof2Mass(k); }, axis, n);
}

double MassCalibration_3p::Tof2MassByNewton(double i) const {
  return NewtonTof2Mass(i, kTolerance3p,
                        [](double m, const double* p) { return m < 0.0 ? 0.0 : p[2] * p[0] * std::pow(m, p[2] - 1); });
}

bool MassCalibration_3p::Calibrate(int n, const double* mass, const double* sampleIndex, const double* weight) {
  if (n < 2) {
    return false;
  }
  // The square-root fit with p3 = 0.5 is this law at its start, and with two points it is returned
  // unchanged. The start fit's outcome is not checked.
  SqrtStartFit(n, mass, sampleIndex, weight);
  params_[2] = 0.5;
  if (n == 2) {
    return true;
  }
  const int outcome = FitCalibrationModel(3, params_.data(), n, mass, sampleIndex, weight,
                                          [](double m, const double* p) { return p[0] * std::pow(m, p[2]) + p[1]; });
  if (OneOf(outcome, 1, 5)) {
    return true;
  }
  FailureLine("MassCalibration_3p");
  return false;
}

// ---- mode 3 ----

MassCalibration_4p::MassCalibration_4p() : MassCalibration(3, "i = p1*sqrt(m) + p2 + p3*(m-p4)^2", 4) {}

namespace {
double Model4p(double m, const double* p) { return p[0] * std::sqrt(m) + p[1] + p[2] * (m - p[3]) * (m - p[3]); }
}  // namespace

double MassCalibration_4p::Mass2Tof(double m) const {
  if (m < 0.0) {
    return 0.0;
  }
  return Model4p(m, params_.data());
}

double MassCalibration_4p::Tof2Mass(double i) const { return Tof2MassByNewton(i); }

void MassCalibration_4p::MassAxis(double* axis, int n) const {
  const double* p = params_.data();
  // SqrtLinearSlope's minimum search and SolveAxisFromKnots assume p1 > 0.
  if (!(p[0] > 0.0)) {
    MassCalibration::MassAxis(axis, n);
    return;
  }
  // The derivative of p3*(m - p4)^2 is 2p3*m - 2p3*p4, which gives the slope's a and b.
  const SqrtLinearSlope slope{p[0], 2 * p[2], -2 * p[2] * p[3]};
  SolveAxisFromKnots([this](double m) { return Mass2Tof(m); }, slope, kTolerance4p,
                     [this](int k) { return Tof2MassByNewton(k); }, axis, n);
}

double MassCalibration_4p::Tof2MassByNewton(double i) const {
  return NewtonTof2Mass(i, kTolerance4p, [](double m, const double* p) {
    return m < 0.0 ? 0.0 : p[0] / (2 * std::sqrt(m)) + 2 * p[2] * (m - p[3]);
  });
}

bool MassCalibration_4p::Calibrate(int n, const double* mass, const double* sampleIndex, const double* weight) {
  if (n < 3) {
    return false;
  }
  // No start estimate: the first fit starts from the held p1 and p2.
  FitCalibrationModel(2, params_.data(), n, mass, sampleIndex, weight, SqrtModel);
  startP1_ = params_[0];
  startP2_ = params_[1];
  const std::vector<double> r = SqrtResiduals(n, mass, sampleIndex, params_[0], params_[1]);
  params_[2] = -1e-6;
  params_[3] = 200.0;
  // The second stage fits only p3 and p4, passed as params_ + 2 so the model sees them as p[0] and
  // p[1]. They are fitted to what the square-root part leaves, starting from p3 = -1e-6 and p4 =
  // 200.
  FitCalibrationModel(2, params_.data() + 2, n, mass, r.data(), weight,
                      [](double m, const double* p) { return p[0] * (m - p[1]) * (m - p[1]); });
  // Only this joint fit of all four parameters is judged; the outcomes of the two start fits are
  // ignored.
  const int outcome = FitCalibrationModel(4, params_.data(), n, mass, sampleIndex, weight, Model4p);
  if (OneOf(outcome, 1, 5)) {
    return true;
  }
  FailureLine("MassCalibration_4p");
  return false;
}

// ---- mode 4 ----

MassCalibration_5p::MassCalibration_5p() : MassCalibration(4, "i = p1*sqrt(m) + p2 + p3*m^2 + p4*m + p5", 5) {}

double MassCalibration_5p::Mass2Tof(double m) const {
  if (m < 0.0) {
    return 0.0;
  }
  const double* p = params_.data();
  return p[0] * std::sqrt(m) + p[1] + p[2] * m * m + p[3] * m + p[4];
}

double MassCalibration_5p::Tof2Mass(double i) const { return Tof2MassByNewton(i); }

void MassCalibration_5p::MassAxis(double* axis, int n) const {
  const double* p = params_.data();
  if (!(p[0] > 0.0)) {
    MassCalibration::MassAxis(axis, n);
    return;
  }
  // Here the quadratic part p3*m^2 + p4*m has the derivative 2p3*m + p4.
  const SqrtLinearSlope slope{p[0], 2 * p[2], p[3]};
  SolveAxisFromKnots([this](double m) { return Mass2Tof(m); }, slope, kTolerance5p,
                     [this](int k) { return Tof2MassByNewton(k); }, axis, n);
}

double MassCalibration_5p::Tof2MassByNewton(double i) const {
  return NewtonTof2Mass(i, kTolerance5p, [](double m, const double* p) {
    return m < 0.0 ? 0.0 : p[0] / (2 * std::sqrt(m)) + 2 * p[2] * m + p[3];
  });
}

bool MassCalibration_5p::Calibrate(int n, const double* mass, const double* sampleIndex, const double* weight) {
  if (n < 5) {
    return false;
  }
  SqrtStartFit(n, mass, sampleIndex, weight);
  const std::vector<double> r = SqrtResiduals(n, mass, sampleIndex, params_[0], params_[1]);
  params_[2] = -5e-6;
  params_[3] = 0.001;
  params_[4] = -0.1;
  // No joint fit follows: p1 and p2 stay as the square-root fit left them, and only p3, p4 and p5
  // are fitted to the residuals, so this fit's outcome decides the result.
  const int outcome = FitCalibrationModel(3, params_.data() + 2, n, mass, r.data(), weight,
                                          [](double m, const double* p) { return p[0] * m * m + p[1] * m + p[2]; });
  if (OneOf(outcome, 1, 5)) {
    return true;
  }
  FailureLine("MassCalibration_5p");
  return false;
}

// ---- mode 5 ----

MassCalibration_3p2::MassCalibration_3p2() : MassCalibration(5, "m = p1*i^2 + p2*i + p3", 3) {}

double MassCalibration_3p2::Mass2Tof(double m) const {
  const double p1 = params_[0];
  const double p2 = params_[1];
  const double p3 = params_[2];
  // Solves p1*i^2 + p2*i + p3 = m for i with the quadratic formula's + root, and a mass with no
  // real root gives 0.0. With p1 = 0.25, p2 = -5, p3 = 25 and m = 100: d = 25 + 75 = 100 and i =
  // (10 + 5) / 0.5 = 30.
  const double d = p2 * p2 - (p3 - m) * 4 * p1;
  if (d < 0.0) {
    return 0.0;
  }
  return (std::sqrt(d) - p2) / (2 * p1);
}

double MassCalibration_3p2::Tof2Mass(double i) const { return params_[0] * i * i + params_[1] * i + params_[2]; }

bool MassCalibration_3p2::Calibrate(int n, const double* mass, const double* sampleIndex, const double* weight) {
  if (n < 3) {
    return false;
  }
  SqrtStartFit(n, mass, sampleIndex, weight);
  // The square-root law solved for m is this law with these coefficients.
  const double p1 = params_[0];
  const double p2 = params_[1];
  // The 1e10 for p1 = 0.0 matches SqrtLawMass.
  const double c = p1 == 0.0 ? 1e10 : 1.0 / (p1 * p1);
  params_[0] = c;
  params_[1] = -2 * p2 * c;
  params_[2] = p2 * p2 * c;
  // The fitted model is Mass2Tof without its guard for a negative discriminant.
  const int outcome = FitCalibrationModel(
      3, params_.data(), n, mass, sampleIndex, weight,
      [](double m, const double* p) { return (std::sqrt(p[1] * p[1] - (p[2] - m) * 4 * p[0]) - p[1]) / (2 * p[0]); });
  if (OneOf(outcome, 1, 5)) {
    return true;
  }
  FailureLine("MassCalibration_3p2");
  return false;
}

}  // namespace sorvik::tools
