// The brute-force calibration export.
#include "QxToolDll.h"
#include "calibration/BruteForceCalibrator.h"
#include "platform/ExportGuard.h"

using sorvik::platform::GuardedExport;

// Needs non-null pointers, at least two peaks and at least ten samples per peak; the product is
// taken in long long so 10*nbrPeaks cannot overflow. The caller's spectrum is copied and left
// unchanged, and sampleInterval is narrowed to float. A mode other than 0 or 1 still returns
// QxSuccess with both outputs 0. A refused run returns QxInvalidParameter and leaves *p1 and *p2
// untouched.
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
