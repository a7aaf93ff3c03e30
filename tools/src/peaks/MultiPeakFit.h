// Several peaks at known positions that share one shape and one baseline,
// fitted at once.
//
// The shape is six values: offset, slope, fwhmLo, fwhmHi, mixing, shift
// (added to every position). The options choose what is fitted besides
// the amplitudes:
//   bits 0-1  0 Gauss, 1 Lorentz, 2 pseudo-Voigt (mixing from the shape);
//             3 is refused
//   bit 2     separate widths below and above each centre; else fwhmLo
//             serves both sides
//   bit 3     fit the baseline; it is carried as its lowest value over the
//             data range (|P|) and the slope
//   bit 4     fit the width(s)
//   bit 5     fit the mixing (pseudo-Voigt only); a mixing within 1e-6 of
//             either end is first reset to 0.5, whatever the shape
//   bit 6     fit the shift
//   bit 7     amplitudes are relative: they are scaled by the data's total
//             over the model's (baseline included, which is not scaled), so
//             without a baseline the two totals agree
//
// Thread-safety: no shared state.
#ifndef SORVIK_TOOLS_MULTI_PEAK_FIT_H_
#define SORVIK_TOOLS_MULTI_PEAK_FIT_H_

#include "QxRetVal.h"

namespace sorvik::tools {

constexpr int kMultiPeakShapeValues = 6;

constexpr int kMultiPeakShapeBits = 0x03;
constexpr int kMultiPeakLorentz = 1;
constexpr int kMultiPeakVoigt = 2;
constexpr int kMultiPeakRefusedShape = 3;
constexpr int kMultiPeakAsymmetric = 1 << 2;
constexpr int kMultiPeakFitBaseline = 1 << 3;
constexpr int kMultiPeakFitWidths = 1 << 4;
constexpr int kMultiPeakFitMixing = 1 << 5;
constexpr int kMultiPeakFitShift = 1 << 6;
constexpr int kMultiPeakNormalise = 1 << 7;

// Fits amplitudes[0..nbrPeaks-1] and the chosen shape values to the points
// (x[k], y[k]); positions stay as given. When no amplitude is above 0 on
// entry they are first estimated from the data, largest first. Amplitudes
// and shape are written back whatever the fit's outcome: amplitudes as
// absolute values (scaled when normalising), shape as the model used
// (offset, slope, |fwhmLo|, |fwhmHi| or |fwhmLo| when symmetric, the
// mixing in use, shift).
// Returns QxSuccess for outcomes 0..3, else QxError.
// Returns QxError with nothing written and the line
// "QxMultiPeakFit: invalid peak type\n" for nbrPoints below 2, nbrPeaks
// below 1, a null pointer or shape bits 3.
QxRetVal MultiPeakFit(int nbrPoints, const double* x, const double* y, int nbrPeaks, const double* positions,
                      double* amplitudes, double* shape, int options);

// offset + slope*x + the sum of the peaks at shift + positions[j] with
// the shape's widths and mixing as they stand. NaN for a null pointer.
double EvaluateMultiPeak(double x, int nbrPeaks, const double* positions, const double* amplitudes,
                         const double* shape);

}  // namespace sorvik::tools

#endif  // SORVIK_TOOLS_MULTI_PEAK_FIT_H_
