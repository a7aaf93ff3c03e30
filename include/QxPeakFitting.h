/* QxToolDll: peak fitting.
 *
 * Least-squares fits of peak shapes to measured points and evaluation of
 * the fitted shapes. With d = x - centre and w a full width at half maximum
 * (FWHM):
 *   Gauss          G(d, w) = exp(-4 ln 2 * d*d / (w*w))
 *   Lorentz        L(d, w) = w*w / (4*d*d + w*w)
 *   pseudo-Voigt   A*((1 - s)*G + s*L), mixing s from 0 (Gauss) to 1
 *                  (Lorentz)
 * Asymmetric shapes use fwhmLo at or below the centre and fwhmHi above it.
 *
 * A single peak is described by seven doubles, in this order (the params
 * array of the ...2 and Eval functions): offset, slope, amplitude (height),
 * fwhmLo, fwhmHi, position (centre), mixing. Its value at x is
 *   offset + slope*x + amplitude*((1 - mixing)*G + mixing*L).
 *
 * Fit outcomes are those of the library's Levenberg-Marquardt fitter
 * (0..11, see the calibration functions).
 *
 * Thread-safety: these functions keep no state; any number of threads may
 * call them at once, each with its own arrays.
 */
#ifndef SORVIK_QX_PEAK_FITTING_H_
#define SORVIK_QX_PEAK_FITTING_H_

#include "QxExport.h"
#include "QxRetVal.h"

/* Fits one peak of peakType to the nbrPoints points (x[k], y[k]); x may be
 * null (then x[k] = k). The seven pointers are in/out; none may be null.
 *
 * peakType (the values fitted; "w" is one width for both sides):
 *   -1  no fit: the start estimate only
 *    0  Gauss             1  Lorentz             2  pseudo-Voigt
 *    3  Gauss + baseline  4  Lorentz + baseline  5  pseudo-Voigt + baseline
 *    6..11  as 0..5 with separate widths below and above the centre
 * The pseudo-Voigt mixing starts at 0.5, except type 5, which starts from
 * *mixing.
 *
 * Start estimate: for type -1, or when all seven values are 0.0, a parabola
 * through the largest point and its two neighbours (through ln y when all
 * three are positive, so a Gaussian is met exactly) gives *position,
 * *amplitude and *fwhmLo = *fwhmHi. When that is impossible (equal
 * neighbouring maxima, a curve that is not a peak) the largest point is
 * taken with width 1.0. Type -1 then sets *offset = *slope = *mixing = 0.0
 * and returns 4, or 5 when the estimate fell back.
 *
 * Fit (types 0..11), from the values in the pointers (after the estimate
 * when it ran): accepted (outcomes 0..4) writes the fitted values and
 * returns 4: *amplitude and *position for every type; *offset and *slope
 * fitted with a baseline, else 0.0; *fwhmLo and *fwhmHi as absolute values
 * (equal for the one-width types); *mixing 0.0 (Gauss), 1.0 (Lorentz) or the
 * fitted fraction. Not accepted: 5, with the values as they were before the
 * fit (so the estimate's values when the estimate ran).
 *
 * Returns 5 with nothing written: y null, nbrPoints below 1, a null pointer,
 * or the largest y at the first or last point when the estimate runs.
 * Returns 6 with nothing written: peakType outside -1..11. */
QX_EXPORT enum QxRetVal _QxFitSinglePeak(int nbrPoints, double* y, double* x, int peakType, double* offset,
                                         double* slope, double* amplitude, double* fwhmLo, double* fwhmHi,
                                         double* position, double* mixing);

/* _QxFitSinglePeak with the seven values in params[0..6] (order above).
 * Returns 5 for a null params. */
QX_EXPORT enum QxRetVal _QxFitSinglePeak2(int nbrPoints, double* y, double* x, int peakType, double* params);

/* The single-peak value at x of params[0..6] (mixing used as it stands).
 * NaN for a null params. */
QX_EXPORT double _QxEvalSinglePeak(double x, double* params);

/* Fits the resolving power R(m) = a*(1 - 1/(exp((m - b)/c) + 1)) to the
 * points (mass[k], resolution[k]), starting from *a, *b, *c.
 * Accepted (outcomes 0..4): *a, *b, *c written, 4. Otherwise 5, unchanged.
 * Returns 5 with nothing written for a null pointer or nbrPoints below 1. */
QX_EXPORT enum QxRetVal _QxFitResolution(int nbrPoints, double* mass, double* resolution, double* a, double* b,
                                         double* c);

/* a*(1 - 1/(exp((mass - b)/c) + 1)); a/2 at mass b. */
QX_EXPORT double _QxEvalResolution(double a, double b, double c, double mass);

/* Fits nbrPeaks peaks at fixed positions[j] (plus a common shift) that share
 * one shape and one baseline to the points (x[k], y[k]).
 *
 * amplitudes (nbrPeaks values) are in/out; when none is above 0 on entry
 * they are estimated from the data first. shape (six values, in/out):
 *   [0] offset, [1] slope, [2] fwhmLo, [3] fwhmHi, [4] mixing, [5] shift
 * options, bit set:
 *   bits 0-1  0 Gauss, 1 Lorentz, 2 pseudo-Voigt with shape[4]; 3 refused
 *   bit 2     asymmetric: fwhmHi above each centre; else fwhmLo both sides
 *   bit 3     fit the baseline (offset and slope). The offset is carried
 *             as the baseline's lowest value over the x range; with both
 *             0.0 on entry the start is a line from the first to the last
 *             point (a flat line through the first point when that has
 *             no finite value)
 *   bit 4     fit the width(s)
 *   bit 5     fit the mixing (pseudo-Voigt only); a mixing below 1e-6 or
 *             above 0.999999 is first set to 0.5, whatever the shape
 *   bit 6     fit the shift
 *   bit 7     normalise: the amplitudes are relative; each is scaled by
 *             the sum of y over the model's total (the baseline summed over
 *             the points plus each peak's area in point spacings), so that
 *             without a baseline the model's total equals the sum of y (no
 *             scaling when that ratio is not a finite number)
 * Values not fitted keep their entry values (widths as absolute values).
 *
 * Results are written back whatever the outcome: amplitudes as absolute
 * heights (scaled with bit 7); shape[0] the baseline offset, [1] slope,
 * [2] |fwhmLo|, [3] |fwhmHi| (equal to [2] without bit 2), [4] the mixing
 * used, [5] the shift. Returns 4 for outcomes 0..3, else 5.
 * Returns 5 with nothing written and the diagnostic line
 * "QxMultiPeakFit: invalid peak type" for nbrPoints below 2, nbrPeaks below
 * 1, a null pointer or shape bits 3. */
QX_EXPORT enum QxRetVal _QxMultiPeakFit(int nbrPoints, double* x, double* y, int nbrPeaks, double* positions,
                                        double* amplitudes, double* shape, int options);

/* shape[0] + shape[1]*x + the sum over the peaks of
 * amplitudes[j]*((1 - shape[4])*G + shape[4]*L) at d = x - (shape[5] +
 * positions[j]), with w = shape[3] above the centre and shape[2] else; the
 * shape values enter as they stand. NaN for a null pointer. */
QX_EXPORT double _QxEvalMultiPeak(double x, int nbrPeaks, double* positions, double* amplitudes, double* shape);

#endif /* SORVIK_QX_PEAK_FITTING_H_ */
