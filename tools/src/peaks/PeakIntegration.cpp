/*
 * Turns each peak's mass limits into sample positions under the calibration chosen by mode and
 * params, then sums every spectrum over each window. Windows are computed once and shared by all
 * spectra. Whole-sample summing rounds both edges to indices, while fractional summing adds
 * weighted neighbours beside the edges. All checks run before any result is written.
 */
#include "peaks/PeakIntegration.h"

#include <climits>
#include <cmath>
#include <utility>
#include <vector>

#include "calibration/CurrentMassCalibration.h"

namespace sorvik::tools {
namespace {

// Sample positions of one peak's mass limits.
struct Window {
  double lo;
  double hi;
};

// A position rounded to a sample index by adding 0.5 and truncating toward
// zero. Positions beyond the int32 range saturate, which keeps them beyond
// either end of any spectrum.
// REQUIRES: position is not NaN.
int32_t RoundToIndex(double position) {
  // Adding 0.5 and truncating toward zero rounds 2.4 to 2 and 2.5 to 3, but also rounds -1.2 to 0,
  // because trunc(-0.7) is 0.
  const double t = std::trunc(position + 0.5);
  // Without saturation, casting a double outside the int32 range to int32_t would be undefined.
  if (t >= static_cast<double>(INT32_MAX)) {
    return INT32_MAX;
  }
  if (t <= static_cast<double>(INT32_MIN)) {
    return INT32_MIN;
  }
  return static_cast<int32_t>(t);
}

float SumWholeSamples(const float* spectrum, int nbrSamples, Window w) {
  int32_t a = RoundToIndex(w.lo);
  int32_t b = RoundToIndex(w.hi);
  if (b < a) {
    std::swap(a, b);
  }
  // A window wholly before or wholly after the spectrum sums to 0. A window that straddles an end
  // is clamped to it.
  if ((a < 0 && b < 0) || (a >= nbrSamples && b >= nbrSamples)) {
    return 0.0f;
  }
  a = a < 0 ? 0 : (a > nbrSamples - 1 ? nbrSamples - 1 : a);
  b = b < 0 ? 0 : (b > nbrSamples - 1 ? nbrSamples - 1 : b);
  float sum = 0.0f;
  for (int32_t k = a; k <= b; ++k) {
    sum += spectrum[k];
  }
  return sum;
}

float SumFractionalEdges(const float* spectrum, int nbrSamples, Window w) {
  double lo = w.lo;
  double hi = w.hi;
  if (lo > hi) {
    std::swap(lo, hi);
  }
  const double n = static_cast<double>(nbrSamples);
  if ((lo < 0.0 && hi < 0.0) || (lo >= n && hi >= n)) {
    return 0.0f;
  }
  // After the swap lo <= hi, so a window that reaches here overlaps the spectrum. Clamping keeps
  // both whole parts within 0..n-1.
  lo = lo < 0.0 ? 0.0 : (lo >= n ? n - 1 : lo);
  hi = hi < 0.0 ? 0.0 : (hi >= n ? n - 1 : hi);
  double loWhole = 0.0;
  double hiWhole = 0.0;
  // For lo = 2.4 and hi = 5.6: samples 2..5 are summed in full, then spectrum[1]*0.6 and
  // spectrum[6]*0.6 are added.
  const double f = std::modf(lo, &loWhole);
  const double g = std::modf(hi, &hiWhole);
  const int32_t first = static_cast<int32_t>(loWhole);
  const int32_t last = static_cast<int32_t>(hiWhole);
  float sum = 0.0f;
  for (int32_t k = first; k <= last; ++k) {
    sum += spectrum[k];
  }
  // At the spectrum's ends the outside neighbour does not exist, so that fraction is dropped.
  if (f > 0.0 && first > 0) {
    sum += static_cast<float>(spectrum[first - 1] * (1.0 - f));
  }
  if (g > 0.0 && last < nbrSamples - 1) {
    sum += static_cast<float>(spectrum[last + 1] * g);
  }
  return sum;
}

}  // namespace

QxRetVal IntegrateTofSpectra(float* const* spectra, int nbrSamples, int nbrSpectra, float scale, int mode,
                             const double* params, int nbrPeaks, const PeakParameter* peaks, float* const* results,
                             int algorithm, const void* algorithmData) {
  // These checks come before the calibration lock is taken and before any result is written.
  if (spectra == nullptr || params == nullptr || peaks == nullptr || nbrSamples < 1 || nbrPeaks < 1 || algorithm < 0 ||
      algorithm >= kIntegrationAlgorithmCount) {
    return QxError;
  }
  if (kIntegrationAlgorithmNeedsData[algorithm] && algorithmData == nullptr) {
    return QxError;
  }

  std::vector<Window> windows(static_cast<std::size_t>(nbrPeaks));
  // The windows are computed before nbrSpectra is looked at, so an unknown mode fails even when
  // there are no spectra.
  const bool known = WithMassCalibration(mode, params, [&](const MassCalibration& law) {
    for (int p = 0; p < nbrPeaks; ++p) {
      windows[p].lo = law.Mass2Tof(static_cast<double>(peaks[p].loMass));
      windows[p].hi = law.Mass2Tof(static_cast<double>(peaks[p].hiMass));
    }
  });
  if (!known) {
    return QxError;
  }
  // With no spectra, results is never read and may be null.
  if (nbrSpectra <= 0) {
    return QxSuccess;
  }
  if (results == nullptr) {
    return QxError;
  }
  // Every row is checked before any is written, so a failure leaves all of results untouched.
  for (int s = 0; s < nbrSpectra; ++s) {
    if (spectra[s] == nullptr || results[s] == nullptr) {
      return QxError;
    }
  }
  // A position that is not a number has no sample; nothing is written so a
  // caller never reads a half-filled table as a result.
  for (const Window& w : windows) {
    if (std::isnan(w.lo) || std::isnan(w.hi)) {
      return QxInvalidValue;
    }
  }

  for (int s = 0; s < nbrSpectra; ++s) {
    const float* spectrum = spectra[s];
    float* row = results[s];
    for (int p = 0; p < nbrPeaks; ++p) {
      // After the range check, any algorithm other than 0 is 1.
      const float sum = algorithm == 0 ? SumWholeSamples(spectrum, nbrSamples, windows[p])
                                       : SumFractionalEdges(spectrum, nbrSamples, windows[p]);
      // The scale multiplies the finished float sum, not each sample.
      row[p] = sum * scale;
    }
  }
  return QxSuccess;
}

}  // namespace sorvik::tools
