// Similarity score of two spectra of equal length.
//
// Method 0 compares the shapes: negative samples count as 0, each spectrum
// is scaled to unit length, and the score is (1 - D/sqrt(2)) * 100 with D
// the distance between the scaled spectra: 100 for proportional spectra,
// 0 for spectra without a common positive sample.
//
// Thread-safety: no shared state.
#ifndef SORVIK_TOOLS_SPECTRUM_MATCHING_H_
#define SORVIK_TOOLS_SPECTRUM_MATCHING_H_

#include "QxRetVal.h"

namespace sorvik::tools {

// Stores the score of spectrum1 against spectrum2 (nbrSamples values each)
// in *matchScore and returns 4. A single sample scores 100 whatever the
// values and the method.
// On failure *matchScore is unchanged: 5 for a null argument or nbrSamples
// below 1, 6 for a method other than 0, 11 when a spectrum has no positive
// content.
QxRetVal MatchSpectra(const double* spectrum1, const double* spectrum2, int nbrSamples, int matchMethod,
                      double* matchScore);

}  // namespace sorvik::tools

#endif  // SORVIK_TOOLS_SPECTRUM_MATCHING_H_
