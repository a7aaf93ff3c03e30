// The mean number of ions per extraction from a measured multi-ion
// pulse-height distribution.
//
// With the single-ion PHD known (PulseHeightFit.h), a distribution of k ions
// at once is its k-fold self-convolution Dk, and a measurement at a Poisson
// rate r is the mixture sum over k >= 1 of P0 * exp(-r) * r^k / k! * Dk.
// The convolutions run on a grid of step 0.05 up to twice the largest x;
// the number of components K is where the Poisson weights of the start rate
// fall to 0.001. P0 and r are fitted with the point index as abscissa.
//
// The work grows as K * G^2 for a grid of G points, so grids above
// kMaxPhdGridPoints and component counts beyond kMaxConvolutionWork are
// refused rather than run for hours.
//
// Thread-safety: the working tables belong to each call; calls may run on
// several threads at once.
#ifndef SORVIK_TOOLS_POISSON_RATE_FIT_H_
#define SORVIK_TOOLS_POISSON_RATE_FIT_H_

#include "QxRetVal.h"

namespace sorvik::tools {

constexpr double kPhdGridStep = 0.05;
constexpr int kMaxPhdGridPoints = 100000;
// K * G^2: twenty components on the largest grid.
constexpr double kMaxConvolutionWork = 20.0 * kMaxPhdGridPoints * kMaxPhdGridPoints;

// Where the results go; fitted, nbrComponents and components may be null,
// as may single rows of components.
struct RateFitOutput {
  double* rate;
  double* fitted;
  int* nbrComponents;
  double** components;
};

// Fits the rate model to (x[j], y[j]) with the single-ion PHD phd[0..3].
// Accepted (outcomes 0..4): *rate = |r|, fitted[j] = the model at point j,
// components[c][j] = its term k = c + 1 for c below min(*nbrComponents, K),
// then *nbrComponents = K. Returns QxSuccess, or QxValueAdjusted when
// *nbrComponents differed from K.
// Returns QxError with nothing written when the fit is not accepted, and
// before any work for: nbrPoints below 1; y summing to 0; a largest x below
// one grid step; a grid above kMaxPhdGridPoints; a mean of x, a single-ion
// mean or a start rate that is not a positive finite number; K of 0 or a
// work K * G^2 above kMaxConvolutionWork.
// REQUIRES: x, y hold nbrPoints values; phd holds 4; out.rate is not null.
QxRetVal FitRateFromPhd(int nbrPoints, const double* x, const double* y, const double* phd, const RateFitOutput& out);

}  // namespace sorvik::tools

#endif  // SORVIK_TOOLS_POISSON_RATE_FIT_H_
