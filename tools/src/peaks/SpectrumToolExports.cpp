// The status-text, integration, matching and brute-force calibration exports.
#include "QxToolDll.h"
#include "calibration/BruteForceCalibrator.h"
#include "peaks/PeakIntegration.h"
#include "peaks/SpectrumMatching.h"
#include "platform/ExportGuard.h"
#include "status/StatusTexts.h"

using sorvik::platform::GuardedExport;

QX_EXPORT char* _QxTranslateReturnValue(int code) {
  // One buffer per thread: concurrent callers never tear each other's text.
  static thread_local char buffer[sorvik::tools::kStatusTextSize];
  return GuardedExport("_QxTranslateReturnValue", buffer, [&] { return sorvik::tools::WriteStatusText(code, buffer); });
}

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
    float* spectra[1] = {spectrum};
    float* results[1] = {result};
    return sorvik::tools::IntegrateTofSpectra(spectra, nbrSamples, 1, scale, mode, params, nbrPeaks, peaks, results,
                                              algorithm, algorithmData);
  });
}

QX_EXPORT QxRetVal _QxMatchSpectra(double* spectrum1, double* spectrum2, int nbrSamples, int matchMethod,
                                   double* matchScore) {
  return GuardedExport("_QxMatchSpectra", QxError, [&] {
    return sorvik::tools::MatchSpectra(spectrum1, spectrum2, nbrSamples, matchMethod, matchScore);
  });
}

QX_EXPORT QxRetVal _QxBruteForceCalibrate(int nbrSamples, double* spectrum, int nbrPeaks, unsigned char mode,
                                          int timeOffset, int blankingTime, double sampleInterval, double* p1,
                                          double* p2) {
  return GuardedExport("_QxBruteForceCalibrate", QxError, [&] {
    if (spectrum == nullptr || p1 == nullptr || p2 == nullptr || nbrPeaks < 2 ||
        static_cast<long long>(nbrSamples) < 10LL * nbrPeaks) {
      return QxError;
    }
    sorvik::tools::BruteForceCalibrator calibrator(spectrum, nbrSamples, timeOffset, blankingTime,
                                                   static_cast<float>(sampleInterval));
    double q1 = 0.0;
    double q2 = 0.0;
    if (calibrator.Run(mode, nbrPeaks, q1, q2) == sorvik::tools::BruteForceCalibrator::Outcome::kRefused) {
      return QxInvalidParameter;
    }
    *p1 = q1;
    *p2 = q2;
    return QxSuccess;
  });
}
