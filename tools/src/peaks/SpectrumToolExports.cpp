// The integration and matching exports.
#include "QxToolDll.h"
#include "peaks/PeakIntegration.h"
#include "peaks/SpectrumMatching.h"
#include "platform/ExportGuard.h"

using sorvik::platform::GuardedExport;

// Forwards to IntegrateTofSpectra through GuardedExport, giving it the export's name, QxError and
// a lambda that captures every argument by reference.
QX_EXPORT QxRetVal _QxIntegrateTofSpectra(float** spectra, int nbrSamples, int nbrSpectra, float scale, int mode,
                                          double* params, int nbrPeaks, PeakParameter* peaks, float** results,
                                          int algorithm, void* algorithmData) {
  return GuardedExport("_QxIntegrateTofSpectra", QxError, [&] {
    return sorvik::tools::IntegrateTofSpectra(spectra, nbrSamples, nbrSpectra, scale, mode, params, nbrPeaks, peaks,
                                              results, algorithm, algorithmData);
  });
}

QX_EXPORT QxRetVal _QxIntegrateTofSpectrum(float* spectrum, int nbrSamples, float scale, int mode, double* params,
                                           int nbrPeaks, PeakParameter* peaks, float* result, int algorithm,
                                           void* algorithmData) {
  return GuardedExport("_QxIntegrateTofSpectrum", QxError, [&] {
    // The single-spectrum export wraps its two pointers in one-element arrays. It then takes the
    // multi-spectrum path with nbrSpectra 1, and the arrays live for the whole call.
    float* spectra[1] = {spectrum};
    float* results[1] = {result};
    return sorvik::tools::IntegrateTofSpectra(spectra, nbrSamples, 1, scale, mode, params, nbrPeaks, peaks, results,
                                              algorithm, algorithmData);
  });
}

// The export's pointers are non-const and are passed on to MatchSpectra's const parameters.
QX_EXPORT QxRetVal _QxMatchSpectra(double* spectrum1, double* spectrum2, int nbrSamples, int matchMethod,
                                   double* matchScore) {
  return GuardedExport("_QxMatchSpectra", QxError, [&] {
    return sorvik::tools::MatchSpectra(spectrum1, spectrum2, nbrSamples, matchMethod, matchScore);
  });
}
