// The pulse-height distribution exports.
#include <limits>

#include "QxSingleIon.h"
#include "platform/ExportGuard.h"
#include "singleion/PoissonRateFit.h"
#include "singleion/PulseHeightFit.h"

using sorvik::platform::GuardedExport;

QX_EXPORT QxRetVal _QxSiFitPhd(int nbrPoints, double* x, double* y, double* fwhm, double* mode, double* phdParams) {
  return GuardedExport("_QxSiFitPhd", QxError, [&] {
    // FitPhd requires at least one point and non-null arrays, so these are refused here. phdParams
    // is optional.
    if (nbrPoints < 1 || x == nullptr || y == nullptr || fwhm == nullptr || mode == nullptr) {
      return QxError;
    }
    sorvik::tools::PhdFit fit{};
    // Any result other than QxSuccess becomes QxError, and then fwhm, mode and phdParams are left
    // untouched.
    if (sorvik::tools::FitPhd(nbrPoints, x, y, &fit) != QxSuccess) {
      return QxError;
    }
    *fwhm = fit.fwhm;
    *mode = fit.mode;
    // The order a, s, m, x0 is the order EvaluatePhd reads, so this array can be handed straight
    // back to _QxSiEvalPhd.
    if (phdParams != nullptr) {
      phdParams[0] = fit.params.a;
      phdParams[1] = fit.params.s;
      phdParams[2] = fit.params.m;
      phdParams[3] = fit.params.x0;
    }
    return QxSuccess;
  });
}

QX_EXPORT double _QxSiEvalPhd(double* phdParams, double x) {
  // NaN serves both as the answer for null parameters and as the guard's fallback value.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  return GuardedExport("_QxSiEvalPhd", nan,
                       [&] { return phdParams == nullptr ? nan : sorvik::tools::EvaluatePhd(phdParams, x); });
}

QX_EXPORT QxRetVal _QxSiFitRateFromPhd(int nbrPoints, double* x, double* y, double* phdParams, double* rate,
                                       double* fitted, int* nbrComponents, double** components) {
  return GuardedExport("_QxSiFitRateFromPhd", QxError, [&] {
    // fitted, nbrComponents and components may be null and are passed through as they are.
    // FitRateFromPhd itself checks nbrPoints.
    if (x == nullptr || y == nullptr || phdParams == nullptr || rate == nullptr) {
      return QxError;
    }
    return sorvik::tools::FitRateFromPhd(nbrPoints, x, y, phdParams, {rate, fitted, nbrComponents, components});
  });
}
