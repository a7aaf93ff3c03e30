/*
 * Scores two spectra by clipping negative samples to 0, scaling each spectrum to unit Euclidean
 * length and turning their distance into a percentage. One pass sums the squares; a second pass
 * sums the squared differences.
 */
#include "peaks/SpectrumMatching.h"

#include <cmath>

namespace sorvik::tools {
namespace {

double Positive(double v) { return v < 0.0 ? 0.0 : v; }

}  // namespace

QxRetVal MatchSpectra(const double* spectrum1, const double* spectrum2, int nbrSamples, int matchMethod,
                      double* matchScore) {
  if (spectrum1 == nullptr || spectrum2 == nullptr || matchScore == nullptr || nbrSamples < 1) {
    return QxError;
  }
  // A single sample returns 100 before the method is checked.
  if (nbrSamples == 1) {
    *matchScore = 100.0;
    return QxSuccess;
  }
  if (matchMethod != 0) {
    return QxOutOfBounds;
  }
  double sa = 0.0;
  double sb = 0.0;
  for (int k = 0; k < nbrSamples; ++k) {
    const double a = Positive(spectrum1[k]);
    const double b = Positive(spectrum2[k]);
    sa += a * a;
    sb += b * b;
  }
  // Written as "not above" so that a NaN sum is refused too.
  if (!(sa > 1e-50) || !(sb > 1e-50)) {
    return QxInvalidValue;
  }
  const double na = std::sqrt(sa);
  const double nb = std::sqrt(sb);
  double d = 0.0;
  for (int k = 0; k < nbrSamples; ++k) {
    const double diff = Positive(spectrum1[k]) / na - Positive(spectrum2[k]) / nb;
    d += diff * diff;
  }
  // A d of at most 1e-100 is left squared; the score is then 100 to within rounding.
  if (d > 1e-100) {
    d = std::sqrt(d);
  }
  *matchScore = (1.0 - d / std::sqrt(2.0)) * 100.0;
  return QxSuccess;
}

}  // namespace sorvik::tools
