/* QxToolDll: encoded ion-mobility correlation.
 *
 * An encoded ion-mobility profile is decoded by circular correlation with the
 * pseudo-random binary sequence that encoded it, computed through FFTs, in
 * place. The sequence comes from a Fibonacci shift register described by two
 * ints:
 *   sequence[0]  bits 0-4 the order, bits 5-10 the oversampling, bits 11-28
 *                the tap mask;
 *   sequence[1]  the seed (the register's first state).
 * The register runs 2^order - 1 steps; each step's output bit (state & 1) is
 * repeated `oversampling` times, and the next state is
 * (state | parity(tapMask & state) << order) >> 1. A profile has
 * N = oversampling * (2^order - 1) samples; 1 <= N <= 16777216.
 *
 * A profile whose samples sum to N * threshold or more (single precision)
 * becomes, sample by sample, (|c[i]| - baseline) / N, where c is the circular
 * cross-correlation with the sequence scaled by N and baseline is the mean of
 * the |c[i]| that lie within one standard deviation of their mean (0 when
 * none does). A profile below the threshold, or whose sum is not a number, is
 * written back as read, in single precision.
 *
 * Profile layouts (profiles are read and written in place, in their layout
 * and element type):
 *   0  float   array of nbrProfiles pointers, one per profile  data[p][i]
 *   1  float   array of N pointers, one per sample             data[i][p]
 *   2  float   one array, sample-major               data[i * nbrProfiles + p]
 *   3  float   one array, profile-major                       data[p * N + i]
 *   4..7 double, as layouts 0..3.
 *
 * method must be 2 (FFT correlation). The FFTs come from FFTW (single
 * precision, the library named by the setting SORVIK_FFTW_LIBRARY, by default
 * "libfftw3f.so.3"; "none" avoids it) when it loads, otherwise from kissfft.
 * The correlator, its plans and its worker threads are made by the first
 * correlation and kept until _QxEncImsCleanup.
 *
 * Not thread-safe: the correlator is one process-wide object without a lock.
 * Callers serialise these three calls; each call blocks until the profiles
 * are done.
 */
#ifndef SORVIK_QX_ENC_IMS_H_
#define SORVIK_QX_ENC_IMS_H_

#include "QxExport.h"
#include "QxRetVal.h"

/* Correlates one profile of N floats in place (layout 3, one profile,
 * threshold 0.0, one worker per processor).
 * Returns 4; 6 for a method other than 2; 5 for a null profile or sequence or
 * a sequence length outside 1..16777216; these failures change nothing. */
QX_EXPORT enum QxRetVal _QxEncImsCorrelateProfile(float* profile, int method, int* sequence);

/* Correlates nbrProfiles profiles in place, in chunks spread over nbrThreads
 * worker threads (0: one per processor; a count above the processors is
 * limited to them). Changing nbrThreads between calls rebuilds the workers.
 * Returns 4; 6 for a method other than 2 or a layout outside 0..7; 5 for a
 * null profiles (or a null row pointer of layouts 0, 1, 4, 5) or sequence, a
 * sequence length outside 1..16777216, nbrProfiles below 1 or a negative
 * nbrThreads; these failures change nothing. */
QX_EXPORT enum QxRetVal _QxEncImsCorrelateMultiProfiles(void* profiles, int layout, int nbrProfiles, int nbrThreads,
                                                        float threshold, int method, int* sequence);

/* Stops the worker threads, frees the correlator and unloads FFTW; once it
 * returns, no thread runs code of QxToolDll for the correlation. Returns 4;
 * 5 when there is no correlator. */
QX_EXPORT enum QxRetVal _QxEncImsCleanup(void);

#endif /* SORVIK_QX_ENC_IMS_H_ */
