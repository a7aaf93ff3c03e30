// Fits of one peak on an optional straight baseline, with a start estimate
// from the three points around the largest value.
//
// Peak types (the values fitted, in order; "w" is one width for both sides):
//   -1  start estimate only, no fit
//    0  Gauss                    A, w, centre
//    1  Lorentz                  A, w, centre
//    2  pseudo-Voigt             A, w, centre, q
//    3..5   as 0..2 with a baseline in front: offset, slope, ...
//    6  asymmetric Gauss         A, wLo, wHi, centre
//    7  asymmetric Lorentz       A, wLo, wHi, centre
//    8  asymmetric pseudo-Voigt  A, wLo, wHi, centre, q
//    9..11  as 6..8 with a baseline in front
// q carries the mixing fraction (PeakModel.h); it starts at mixing 0.5 for
// types 2, 8 and 11 and at the model's mixing for type 5.
//
// Thread-safety: no shared state; any number of fits may run at once.
#ifndef SORVIK_TOOLS_SINGLE_PEAK_FIT_H_
#define SORVIK_TOOLS_SINGLE_PEAK_FIT_H_

#include "QxRetVal.h"
#include "peaks/PeakModel.h"

namespace sorvik::tools {

constexpr int kEstimateOnlyPeakType = -1;
constexpr int kPeakTypeCount = 12;

struct SinglePeakOutcome {
  QxRetVal status;
  bool written;  // whether `model` was changed
};

// Fits the model of peakType to the nbrPoints points (x[k], y[k]); a null x
// stands for x[k] = k.
// The start estimate runs first for type -1 or when all seven values of
// `model` are 0.0: it sets amplitude, both widths and position (when the
// largest y lies at the first or last point nothing is written and the
// result is QxError). Type -1 then clears offset, slope and mixing and
// returns QxSuccess, or QxError when the estimate fell back to the largest
// point with width 1.0.
// Other types fit from the values in `model`. An accepted fit (outcomes
// 0..4) writes the fitted values back (offset and slope 0.0 without a
// baseline; mixing 0.0, 1.0 or the fitted one by shape; widths as absolute
// values) and returns QxSuccess. Any other outcome returns QxError and
// leaves `model` as it was before the fit (the estimate's values when the
// estimate ran).
// Returns QxError for a null y or nbrPoints below 1, QxOutOfBounds for a
// type outside -1..11, both with `model` untouched.
SinglePeakOutcome FitSinglePeak(int nbrPoints, const double* y, const double* x, int peakType, PeakModel& model);

}  // namespace sorvik::tools

#endif  // SORVIK_TOOLS_SINGLE_PEAK_FIT_H_
