/*
 * Fits the log-normal single-ion pulse-height curve and derives its mode and full width at half
 * maximum. FitPhd first runs a single-peak pre-fit whose only effects are a gate and a diagnostic
 * line. It then fits the four parameters by least squares from fixed start values. EvaluatePhd is
 * the model function here, and PhdFitControl supplies the shared control values, which the rate
 * fit also uses.
 */
#include "singleion/PulseHeightFit.h"

#include <cmath>
#include <string>

#include "common/NumberText.h"
#include "peaks/SinglePeakFit.h"
#include "platform/Debug.h"

namespace sorvik::tools {
namespace {

constexpr double kSqrtTwoPi = 2.506628274631;
constexpr double kSqrtTwoLn2 = 1.177410022;
constexpr int kPreFitPeakType = 8;  // asymmetric pseudo-Voigt
constexpr int kPhdPatience = 10000;

// Swaps the argument order into the (x, parameters) form that lmcurve calls.
double PhdCurve(double x, const double* p) { return EvaluatePhd(p, x); }

}  // namespace

lm_control_struct PhdFitControl() {
  lm_control_struct control = lm_control_double;
  control.patience = kPhdPatience;
  return control;
}

double EvaluatePhd(const double* p, double x) {
  const double a = p[0];
  const double s = p[1];
  const double m = p[2];
  const double d = x - p[3];
  // s = 0 would divide by zero, and d <= 0 has no logarithm, so both give 0.
  if (s == 0.0 || d <= 0.0) {
    return 0.0;
  }
  const double l = std::log(d / m);
  return a / (s * kSqrtTwoPi * d) * std::exp(-(l * l) / (2.0 * s * s));
}

QxRetVal FitPhd(int nbrPoints, const double* x, const double* y, PhdFit* fit) {
  PeakModel peak;
  // The pre-fit's peak is not used as a start value. Only its success and its values for the debug
  // line matter.
  if (FitSinglePeak(nbrPoints, y, x, kPreFitPeakType, peak).status != QxSuccess) {
    return QxError;
  }
  platform::DebugOutput("QxToolDll::SiFitPhd: single-peak pre-fit: position " + ToString(peak.position) +
                        ", amplitude " + ToString(peak.amplitude) + ", fwhmLo " + ToString(peak.fwhmLo) + ", fwhmHi " +
                        ToString(peak.fwhmHi) + "\n");

  double p[kPhdParameterCount] = {1.0, 1.0, 1.0, 0.0};
  const lm_control_struct control = PhdFitControl();
  lm_status_struct status{};
  lmcurve(kPhdParameterCount, p, nbrPoints, x, y, PhdCurve, &control, &status);
  // Outcomes outside 0..4 are refused, and *fit is then left unchanged.
  if (status.outcome < 0 || status.outcome > 4) {
    return QxError;
  }
  // For s = 0.5, m = 1 and x0 = 0: e = exp(0.25) ≈ 1.284, so mode = x0 + m/e ≈ 0.779. The fwhm is
  // m*(exp(0.339) - exp(-0.839)) ≈ 1.403 - 0.432 ≈ 0.971.
  const double e = std::exp(p[1] * p[1]);
  const double mode = (e * p[3] + p[2]) / e;
  const double fwhm = p[2] * std::exp((kSqrtTwoLn2 - p[1]) * p[1]) - p[2] * std::exp((-p[1] - kSqrtTwoLn2) * p[1]);
  // A fit that ran off (a negative median scale makes the model NaN, a huge
  // width overflows) has no mode or width to report.
  if (!std::isfinite(mode) || !std::isfinite(fwhm)) {
    return QxError;
  }
  fit->params = {p[0], p[1], p[2], p[3]};
  fit->mode = mode;
  fit->fwhm = fwhm;
  return QxSuccess;
}

}  // namespace sorvik::tools
