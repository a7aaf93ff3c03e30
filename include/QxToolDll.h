/* QxToolDll: the spectrum tools.
 *
 * Plain C functions; statuses are QxRetVal codes (QxRetVal.h). No export
 * lets an exception out: an internal failure becomes a diagnostic line and
 * the export's failure value.
 *
 * Mass calibration. A calibration relates the mass-to-charge ratio m (Th)
 * of an ion to its time-of-flight position i, a fractional sample index
 * counted from 0. The calibration mode selects the law:
 *   0  i = p1*sqrt(m) + p2                       (2 parameters)
 *   1  i = p1*1/sqrt(m) + p2                     (2)
 *   2  i = p1*m^p3 + p2                          (3)
 *   3  i = p1*sqrt(m) + p2 + p3*(m-p4)^2         (4)
 *   4  i = p1*sqrt(m) + p2 + p3*m^2 + p4*m + p5  (5)
 *   5  m = p1*i^2 + p2*i + p3                    (3)
 * params holds p1..pN. The exports share one process-wide current law,
 * guarded internally: they may be called from several threads at once.
 */
#ifndef SORVIK_QX_TOOL_DLL_H_
#define SORVIK_QX_TOOL_DLL_H_

#include "QxExport.h"
#include "QxRetVal.h"

/* The mass at sampleIndex under the law of `mode` with params[0..N-1].
 * Returns -1.0 for an unknown mode or a null params, and when the law
 * (modes 2, 3, 4, by Newton's method) has no mass for the sample. */
QX_EXPORT double _QxTof2Mass(double sampleIndex, int mode, double* params);

/* The sample index of `mass`; -1.0 for an unknown mode or a null params. */
QX_EXPORT double _QxMass2Tof(double mass, int mode, double* params);

/* Fits the law of `mode` to nbrPoints points (mass[k], sampleIndex[k])
 * with weight[k] (weight may be null: all 1.0).
 * *nbrParams is in/out: the room in params on entry, N on return.
 * Returns 6 for an unknown mode; 5 with *nbrParams = N when *nbrParams < N;
 * 5 when the calibration fails (too few points, a fit not accepted, null
 * arrays or a negative nbrPoints), writing nothing then; else params[0..N-1]
 * and, where not null, *startP1 and *startP2 (the square-root fit the law
 * started from; for modes 0 and 1 the final p1 and p2) are written and 4
 * returned, or 9 with *nbrParams = N when *nbrParams was larger than N. */
QX_EXPORT enum QxRetVal _QxMassCalibrate(int mode, int nbrPoints, double* mass, double* sampleIndex, double* weight,
                                         int* nbrParams, double* params, double* startP1, double* startP2);

/* Copies the law's 64-byte description (NUL-terminated) into description
 * and its parameter count into *nbrParams, each where not null. Returns 4,
 * or 6 for an unknown mode. Selecting another mode than the current one
 * resets the held parameters to 0.0. */
QX_EXPORT enum QxRetVal _QxGetMassCalibInfo(int mode, char* description, int* nbrParams);

/* axis[k] = the mass at sample k for k = 0..nbrSamples-1 (nothing for
 * nbrSamples <= 0). Returns 4; 5 for a null axis or params or an unknown
 * mode. */
QX_EXPORT enum QxRetVal _QxMakeMqAxis(double* axis, int nbrSamples, int mode, double* params);

/* ---- Status texts, peak integration, spectrum matching, brute-force
 * calibration. ---- */

#include "SorvikRecords.h"

/* The text of a status code: "Success" for 4 and so on for 0..13,
 * "unknown QxRetVal (<code>)" for any other. The text lies in a buffer of
 * the calling thread (at most 31 bytes with its NUL) that the caller must
 * not free; the thread's next call overwrites it. */
QX_EXPORT char* _QxTranslateReturnValue(int code);

/* Integrates the mass window (loMass..hiMass) of each of peaks[0..nbrPeaks-1]
 * in each of spectra[0..nbrSpectra-1] (nbrSamples floats) and stores window
 * p of spectrum s, times scale, in results[s][p] (nbrPeaks floats per row).
 * The window edges become sample positions under the calibration mode and
 * params, which becomes the current calibration. Edges outside the spectrum
 * are clamped to it; a window wholly outside gives 0.
 *   algorithm 0: edges rounded to whole samples (add 0.5, truncate), every
 *                sample between them included;
 *   algorithm 1: the samples between the edges, plus the sample outside
 *                each fractional edge weighted by that edge's reach into it.
 * algorithmData is not read (may be null).
 * Returns 4 (nothing done for nbrSpectra <= 0). Returns 5 and writes nothing
 * for a null spectra, params or peaks, nbrSamples or nbrPeaks below 1, an
 * algorithm other than 0 or 1, an unknown mode, or (nbrSpectra > 0) a null
 * results or a null row in spectra or results; 11 and writes nothing when
 * the calibration gives a window edge that is not a number. */
QX_EXPORT enum QxRetVal _QxIntegrateTofSpectra(float** spectra, int nbrSamples, int nbrSpectra, float scale, int mode,
                                               double* params, int nbrPeaks, PeakParameter* peaks, float** results,
                                               int algorithm, void* algorithmData);

/* _QxIntegrateTofSpectra for one spectrum and one result row of nbrPeaks
 * floats; the same statuses. */
QX_EXPORT enum QxRetVal _QxIntegrateTofSpectrum(float* spectrum, int nbrSamples, float scale, int mode, double* params,
                                                int nbrPeaks, PeakParameter* peaks, float* result, int algorithm,
                                                void* algorithmData);

/* Similarity of two spectra of nbrSamples values in *matchScore: 100 for
 * proportional spectra, 0 for spectra without a common positive sample
 * (negative samples count as 0). Returns 4; a single sample scores 100
 * whatever the values and the method. On failure *matchScore is unchanged:
 * 5 for a null argument or nbrSamples below 1, 6 for a matchMethod other
 * than 0, 11 when a spectrum has no positive content. */
QX_EXPORT enum QxRetVal _QxMatchSpectra(double* spectrum1, double* spectrum2, int nbrSamples, int matchMethod,
                                        double* matchScore);

/* Finds p1, p2 of the law i = p1*sqrt(m) + p2 from the spectrum alone: the
 * spectrum's start (blankingTime - timeOffset + 700 time units) is ignored,
 * the nbrPeaks strongest peaks are picked, and the pair under which they lie
 * closest to integer masses is searched. Times and sampleInterval share one
 * unit (a time / sampleInterval = samples).
 *   mode 0: p1 in 500..840, 1500..1900 or 3000..3700 per sampleInterval,
 *           p2 in -d..1000-d (d = timeOffset/sampleInterval);
 *   mode 1: p1 in 100..17000, p2 in -2000-d..2000-d;
 *   other modes: *p1 = *p2 = 0.0 and 4.
 * Returns 4 with *p1, *p2 written. Writes nothing and returns 5 for a null
 * spectrum, p1 or p2, nbrPeaks below 2 or nbrSamples below 10*nbrPeaks; 10
 * (modes 0 and 1) when sampleInterval, as a float, is not a positive finite
 * number, or makes the search grid endless or larger than 1e8 pairs.
 * Runs on the calling thread; the work grows with nbrPeaks times the grid. */
QX_EXPORT enum QxRetVal _QxBruteForceCalibrate(int nbrSamples, double* spectrum, int nbrPeaks, unsigned char mode,
                                               int timeOffset, int blankingTime, double sampleInterval, double* p1,
                                               double* p2);

#include "QxChemistry.h"

#include "QxPeakFitting.h"

#include "QxNistSearch.h"

#include "QxDecomposition.h"

#include "QxEncIms.h"

#include "QxVmuFinder.h"

#include "QxImages.h"

#include "QxSingleIon.h"

#endif /* SORVIK_QX_TOOL_DLL_H_ */
