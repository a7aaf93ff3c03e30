// Peak shapes shared by the single-peak, multi-peak and single-ion tools.
//
// A peak of height A centred at c, with a full width at half maximum w on
// each side (wLo at or below the centre, wHi above it) and a mixing
// fraction s between a Gaussian (s = 0) and a Lorentzian (s = 1), has the
// value A*((1 - s)*G(d, w) + s*L(d, w)) at d = x - c. Inside fits the
// mixing fraction travels as q with s = 0.5*tanh(q) + 0.5, which keeps it
// between 0 and 1 whatever the fitter does to q.
//
// Thread-safety: plain functions without state.
#ifndef SORVIK_TOOLS_PEAK_MODEL_H_
#define SORVIK_TOOLS_PEAK_MODEL_H_

#include <cmath>

namespace sorvik::tools {

// -4 ln 2: G(d, w) = exp(kGaussExponent * d*d / (w*w)) is 0.5 at d = w/2.
constexpr double kGaussExponent = -2.772588722239781;

// The seven values that describe one peak on a straight baseline, in the
// order callers pass them as an array.
struct PeakModel {
  double offset = 0.0;
  double slope = 0.0;
  double amplitude = 0.0;
  double fwhmLo = 0.0;
  double fwhmHi = 0.0;
  double position = 0.0;
  double mixing = 0.0;
};
constexpr int kPeakModelValues = 7;

// PeakModel from values[0..6] and back.
// REQUIRES: values holds kPeakModelValues doubles.
PeakModel PeakModelFromArray(const double* values);
void PeakModelToArray(const PeakModel& model, double* values);

inline double GaussPart(double d, double w) { return std::exp(kGaussExponent * d * d / (w * w)); }
inline double LorentzPart(double d, double w) { return w * w / (4.0 * d * d + w * w); }

// (1 - s)*G(d, w) + s*L(d, w), with w = wUp for d > 0 and wLo otherwise. A
// part whose weight is exactly 0 is left out, so a pure Gaussian at zero
// width is not spoiled by the Lorentzian's 0/0 at its centre (or the
// other way round).
double PeakShape(double d, double wLo, double wUp, double s);

// offset + slope*x + amplitude*PeakShape(x - position, ...) of `model`;
// the mixing enters as it stands.
double EvaluatePeakModel(const PeakModel& model, double x);

// s = 0.5*tanh(q) + 0.5.
double MixingFromFitValue(double q);
// The q of a fraction s: 0.5*ln(s/(1 - s)); -1e100 for s <= 0 and 1e100
// for s >= 1.
double FitValueFromMixing(double s);

}  // namespace sorvik::tools

#endif  // SORVIK_TOOLS_PEAK_MODEL_H_
