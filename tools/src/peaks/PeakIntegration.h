// Integration of the mass windows of a peak table in time-of-flight
// spectra.
//
// Each peak's mass window (loMass..hiMass) becomes a window of sample
// positions under a caller's calibration, which becomes the current mass
// calibration for the conversion. Two algorithms sum a window:
//   0  whole samples: both edges rounded to a sample (add 0.5, truncate),
//      every sample between them counted in full;
//   1  fractional edges: the samples between the edges in full, plus the
//      neighbour outside each edge weighted by how far the edge reaches
//      into it.
// Edges outside the spectrum are clamped to it; a window wholly outside
// sums to 0.
//
// Thread-safety: takes the current-calibration lock while it converts the
// windows, and no other shared state.
#ifndef SORVIK_TOOLS_PEAK_INTEGRATION_H_
#define SORVIK_TOOLS_PEAK_INTEGRATION_H_

#include "QxRetVal.h"
#include "SorvikRecords.h"

namespace sorvik::tools {

constexpr int kIntegrationAlgorithmCount = 2;
// Whether an algorithm reads the caller's extra data argument; none does.
constexpr bool kIntegrationAlgorithmNeedsData[kIntegrationAlgorithmCount] = {false, false};

// Integrates the windows of peaks[0..nbrPeaks-1] in each of spectra[0..
// nbrSpectra-1] (nbrSamples floats each) and stores window p of spectrum s,
// times scale, in results[s][p]. Returns 4 on success (nothing is done for
// nbrSpectra <= 0).
// Returns 5 and writes nothing for: a null spectra, params or peaks;
// nbrSamples or nbrPeaks below 1; an algorithm other than 0 or 1; an
// unknown calibration mode; and, when nbrSpectra > 0, a null results or a
// null row in spectra or results. Returns 11 and writes nothing when a
// window edge is not a number (the calibration cannot place the peak).
// algorithmData is not read.
QxRetVal IntegrateTofSpectra(float* const* spectra, int nbrSamples, int nbrSpectra, float scale, int mode,
                             const double* params, int nbrPeaks, const PeakParameter* peaks, float* const* results,
                             int algorithm, const void* algorithmData);

}  // namespace sorvik::tools

#endif  // SORVIK_TOOLS_PEAK_INTEGRATION_H_
