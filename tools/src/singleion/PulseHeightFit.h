// The log-normal pulse-height distribution (PHD) of single ions.
//
// P(x) = A / (s*sqrt(2*pi)*(x - x0)) * exp(-(ln((x - x0)/m))^2 / (2*s*s)),
// 0 for s = 0 or x <= x0. Its most likely x is (exp(s*s)*x0 + m)/exp(s*s);
// its full width at half maximum m*exp((c - s)*s) - m*exp((-s - c)*s) with
// c = sqrt(2 ln 2).
//
// Thread-safety: no shared state.
#ifndef SORVIK_TOOLS_PULSE_HEIGHT_FIT_H_
#define SORVIK_TOOLS_PULSE_HEIGHT_FIT_H_

#include "QxRetVal.h"
#include "fitting/LmFit.h"

namespace sorvik::tools {

struct PhdParameters {
  double a;   // scale
  double s;   // width of ln x
  double m;   // median scale
  double x0;  // onset
};
constexpr int kPhdParameterCount = 4;

// The fits of the pulse-height tools: the library's control values with
// ten thousand evaluations per (n_par + 1).
lm_control_struct PhdFitControl();

// P(x) of p[0..3] = A, s, m, x0.
double EvaluatePhd(const double* p, double x);

struct PhdFit {
  PhdParameters params;
  double mode;
  double fwhm;
};

// Fits P to the points (x[k], y[k]) from A = s = m = 1, x0 = 0, after an
// asymmetric pseudo-Voigt pre-fit (from its start estimate) has shown the
// points to hold a peak; the pre-fit's values go to the diagnostics.
// Returns QxSuccess with *fit for an accepted fit (outcomes 0..4) whose
// mode and width are finite, else QxError.
// REQUIRES: x and y hold nbrPoints >= 1 values; fit is not null.
QxRetVal FitPhd(int nbrPoints, const double* x, const double* y, PhdFit* fit);

}  // namespace sorvik::tools

#endif  // SORVIK_TOOLS_PULSE_HEIGHT_FIT_H_
