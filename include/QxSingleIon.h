/* QxToolDll: single-ion histograms and pulse-height distribution fits.
 *
 * Raw spectra recorded at a low ion rate become pulse-height statistics.
 * A table of mass windows is set up once, each window fed by one spectrum
 * type. For every spectrum the baseline and a threshold are found (fixed,
 * or from the spectrum), each window of the spectrum's type becomes a
 * sample range under the type's mass calibration, and the samples crossing
 * the threshold there are summed: the total pulse area of the window (codes
 * times samples) adds one count to its area histogram and the largest pulse
 * height (codes) one count to its amplitude histogram. Histograms are read
 * back in signal units: a code is h = FullScale / PreampGain / 2^NbrBits,
 * an area bin also takes the factor SampleInterval.
 *
 * Thread-safety: the histogram functions share one processor per process
 * and it is not guarded: callers serialise those calls. Setting "MassCalibMode" and
 * processing make the type's calibration the library's current one, under
 * the calibration's own lock, one conversion at a time; the calibration
 * functions may run on other threads meanwhile.
 */
#ifndef SORVIK_QX_SINGLE_ION_H_
#define SORVIK_QX_SINGLE_ION_H_

#include "QxExport.h"
#include "QxRetVal.h"

/* Creates the processor from a table of nbrHistograms windows
 * (loMass[i]..hiMass[i], fed by spectrum type specType[i]; specType may be
 * null: every window of type 0). Entries with a negative mass or loMass
 * above hiMass are skipped with the diagnostic line
 * "QxToolDll::CSingleIon::Ctor: invalid entry in histogram property table";
 * the histogram index counts the kept entries only. Each spectrum type in
 * the table gets the default options. nbrHistograms of 0 or less gives a
 * processor without windows.
 * Returns 4; 5 when the processor exists already, loMass or hiMass is null,
 * or a specType is negative. */
QX_EXPORT enum QxRetVal _QxSiInitializeHistograms(int nbrHistograms, double* loMass, double* hiMass, int* specType);

/* Sets one option of spectrum type specType, or of every type of the table
 * when specType is -1 (in ascending type order, stopping at the first
 * rejection; types already set stay set).
 *   key                            kind     default
 *   "MassCalibMode"                int      0 (mass calibration mode)
 *   "MassCalibParam1".."...N"      double   1000, 0 (p1..pN of the mode)
 *   "FullScale"                    double   500 (signal of the full range)
 *   "SampleInterval"               double   1 (multiplies areas)
 *   "NbrBits"                      int      8
 *   "PreampGain"                   double   1
 *   "PreSamples", "PostSamples"    int      0 (samples added to a pulse
 *                                           before and after it; a
 *                                           negative value counts as 0)
 *   "BaselineAndThresholdFromData" value not 0: levels from the spectrum;
 *                                  above 1.5: baseline codes by the
 *                                  histogram method; 0 (default): fixed
 *   "NbrStdDevs"                   int      6
 *   "Baseline", "Threshold"        float    5, 8 (fixed levels)
 *   "NegativeSignal"               bool     false
 *   "BaselineAndThresholdInCodes"  bool     true (else signal units)
 *   "DynBaselineStartSample"       int      0 (baseline window; held to
 *                                           0..end)
 *   "DynBaselineEndSample"         int      -1 (the last sample; so is any
 *                                           negative value or one past
 *                                           the spectrum)
 * Integer options take trunc(value + 0.5); bool options are true for any
 * value but 0 (NaN too). "MassCalibMode" must be a mode the calibration
 * knows (it becomes the current calibration); its parameter list takes the
 * mode's count, keeping values. A rejection writes one line
 * "QxToolDll::CSingleIon::SetProcessingOption: " + the cause (invalid
 * specType, invalid MassCalibMode, failed to parse MassCalibParamX, invalid
 * MassCalibParam index, unrecognized option: <key>, invalid value for
 * <key> when an integer option is given NaN).
 * Returns 4; 5 without a processor or for a null option; 6 for specType
 * below -1; 11 when rejected. */
QX_EXPORT enum QxRetVal _QxSiSetProcessingOptions(const char* option, double value, int specType);

/* Processes one spectrum of nbrSamples floats of type specType.
 * The first spectrum of a type after creation or reset writes the type's
 * options to the diagnostics. The spectrum becomes codes
 * c = round(value * f), f = 2^NbrBits * PreampGain / FullScale (rounded
 * half away from zero; a NaN sample counts as the baseline). With levels
 * from data the baseline samples of the baseline window are those within
 * NbrStdDevs deviations of its mean (or, by the histogram method, within
 * the narrower half width of the peak of the codes' histogram); their mean
 * is the baseline and NbrStdDevs deviations above it (below for negative
 * signals) the threshold. *baselineFound and *thresholdFound (where not
 * null) receive the levels used: the fixed options, or the found ones in
 * codes or signal units as "BaselineAndThresholdInCodes" says.
 * Each window of the type (its masses rounded to samples under the type's
 * calibration) that lies inside the spectrum is scanned for samples beyond
 * the threshold; when it has any, its summed pulse area and largest pulse
 * height each add one count. A window outside the spectrum (or one whose
 * position is not a number) is skipped with the line
 * "QxToolDll::CSingleIon::ProcessSpectrum: invalid data range, check your
 * range table and/or mass calibration parameters". The spectrum counts as
 * processed whether or not a window had a pulse.
 * Returns 4; 5 without a processor, for a null spectrum or nbrSamples
 * below 1, or (with a line) when f is 0 or not finite; 6 for a type
 * without options. */
QX_EXPORT enum QxRetVal _QxSiProcessSpectrum(float* spectrum, int nbrSamples, int specType, float* baselineFound,
                                             float* thresholdFound);

/* Reads the area histogram of window index (table order of the kept
 * entries). nbrBins is in/out and may not be null; the others may be null.
 * With binValue, count and nbrBins all given and *nbrBins below the bin
 * count B: *nbrBins = B and 5, nothing else written. Otherwise the bins in
 * ascending order (binValue[k] = bin * h * SampleInterval, count[k]), an
 * array given alone must hold B entries; *meanValue = the count-weighted
 * mean bin value (0.0 for an empty histogram); *nbrSpectra = the spectra of
 * the window's type processed; *nbrBins = B. Returns 4 when *nbrBins was B
 * on entry, else 9 (so both arrays null learns B).
 * Returns 5 without a processor or for a null nbrBins; 5 with the line
 * "QxToolDll::CSingleIon::GetHistogram: histogram index out of range" for
 * an index outside the table. */
QX_EXPORT enum QxRetVal _QxSiGetHistogram(int index, float* binValue, unsigned* count, unsigned* nbrBins,
                                          int* nbrSpectra, double* meanValue);

/* _QxSiGetHistogram for the amplitude histogram (binValue[k] = bin * h). */
QX_EXPORT enum QxRetVal _QxSiGetHistogramAmp(int index, float* binValue, unsigned* count, unsigned* nbrBins,
                                             int* nbrSpectra, double* meanValue);

/* The bin-wise sum of the area histograms of the windows of specType whose
 * centre (loMass + hiMass)/2 lies strictly between loMass and hiMass and
 * whose rate (counts per processed spectrum of the type; 0 before the
 * first) lies strictly between loRate and hiRate. Output and codes as
 * _QxSiGetHistogram, with the type's factors, except: *meanValue is written
 * only when the sum has counts, and a type without options gives an empty
 * sum (B = 0) with *nbrSpectra = 0. */
QX_EXPORT enum QxRetVal _QxSiGetSumHistogram(int specType, float* binValue, unsigned* count, unsigned* nbrBins,
                                             int* nbrSpectra, double* meanValue, double loMass, double hiMass,
                                             double loRate, double hiRate);

/* _QxSiGetSumHistogram over the amplitude histograms. */
QX_EXPORT enum QxRetVal _QxSiGetSumHistogramAmp(int specType, float* binValue, unsigned* count, unsigned* nbrBins,
                                                int* nbrSpectra, double* meanValue, double loMass, double hiMass,
                                                double loRate, double hiRate);

/* Empties every histogram and sets every processed count to 0 (the next
 * spectrum of each type writes its options again). Returns 4; 5 without a
 * processor. */
QX_EXPORT enum QxRetVal _QxSiResetHistograms(void);

/* Deletes the processor with its options and histograms. Returns 4; 5
 * without a processor. */
QX_EXPORT enum QxRetVal _QxSiCleanup(void);

/* ---- Pulse-height distributions (PHD). ----
 *
 * A single-ion PHD, typically an area histogram read back as bin values x
 * and counts y, is described as a log-normal by four values, in this order
 * (phdParams): A (scale), s (width of ln x), m (median scale), x0 (onset):
 *   P(x) = A / (s*sqrt(2*pi)*(x - x0)) * exp(-(ln((x - x0)/m))^2 / (2*s*s)),
 * and 0 where s is 0 or x <= x0.
 *
 * Thread-safety: unlike the histogram functions, these three keep no state;
 * any number of threads may call them at once. */

/* Fits the log-normal PHD to the points (x[k], y[k]). An asymmetric
 * pseudo-Voigt fit from its start estimate runs first (its values go to the
 * diagnostics); then the four values are fitted from A = s = m = 1, x0 = 0.
 * Both accepted: *mode = the most likely x, (exp(s*s)*x0 + m)/exp(s*s),
 * *fwhm = m*exp((c - s)*s) - m*exp((-s - c)*s) with c = sqrt(2 ln 2), and
 * phdParams[0..3] where not null; 4.
 * Returns 5 with nothing written when a fit is not accepted (among others
 * when the largest y lies at the first or last point) or ends where the
 * mode or width is not a finite number, and for a null x, y, fwhm or mode
 * or nbrPoints below 1. */
QX_EXPORT enum QxRetVal _QxSiFitPhd(int nbrPoints, double* x, double* y, double* fwhm, double* mode, double* phdParams);

/* P(x) of phdParams[0..3]; NaN for a null phdParams. */
QX_EXPORT double _QxSiEvalPhd(double* phdParams, double x);

/* Explains a measured multi-ion distribution (x ascending, not negative;
 * y the counts) as a Poisson mixture of k-fold self-convolutions Dk of the
 * single-ion PHD phdParams[0..3]: the model at point j is the sum over
 * k = 1..K of |P0|*exp(-r)*r^k/k!*Dk(x[j]), with r the mean number of ions
 * per extraction.
 * The convolutions run on a grid of step 0.05 from 0 to twice the largest
 * x (G points), each Dk normalised to sum 1 on the grid and interpolated at
 * the data. The start rate is the data's mean x over the PHD's mean on the
 * grid; K counts the components whose start-rate Poisson weight exceeds
 * 0.001 (beginning at the start rate's nearest integer). The work grows as
 * K*G^2: G above 100 000 or K*G^2 above 2e11 is refused.
 * fitted (nbrPoints values), nbrComponents and components (pointers to
 * nbrPoints values each) may be null.
 * Fit accepted (outcomes 0..4): *rate = |r|; fitted[j] = the model at point
 * j; with nbrComponents, components[c][j] = the model's term k = c + 1 for
 * c below min(*nbrComponents, K) (when components is given), then
 * *nbrComponents = K and 9 when it differed, else 4; without nbrComponents,
 * 4.
 * Returns 5 with nothing written when the fit is not accepted, and at once
 * for: a null x, y, phdParams or rate; nbrPoints below 1; y summing to 0;
 * a largest x below 0.05; a mean x, PHD mean or start rate that is not a
 * positive finite number; K of 0; the work limits above. */
QX_EXPORT enum QxRetVal _QxSiFitRateFromPhd(int nbrPoints, double* x, double* y, double* phdParams, double* rate,
                                            double* fitted, int* nbrComponents, double** components);

#endif /* SORVIK_QX_SINGLE_ION_H_ */
