// The peak-fitting exports.
#include <limits>

#include "QxPeakFitting.h"
#include "peaks/MultiPeakFit.h"
#include "peaks/PeakModel.h"
#include "peaks/ResolutionFit.h"
#include "peaks/SinglePeakFit.h"
#include "platform/ExportGuard.h"

using sorvik::platform::GuardedExport;
using sorvik::tools::PeakModel;

QX_EXPORT QxRetVal _QxFitSinglePeak(int nbrPoints, double* y, double* x, int peakType, double* offset, double* slope,
                                    double* amplitude, double* fwhmLo, double* fwhmHi, double* position,
                                    double* mixing) {
  return GuardedExport("_QxFitSinglePeak", QxError, [&] {
    // The seven pointers are laid out in PeakModel's array order, so one loop can check them all
    // and copy them both ways.
    double* values[sorvik::tools::kPeakModelValues] = {offset, slope, amplitude, fwhmLo, fwhmHi, position, mixing};
    double model[sorvik::tools::kPeakModelValues];
    for (int k = 0; k < sorvik::tools::kPeakModelValues; ++k) {
      // A null pointer fails before any value is read or written, so none of the caller's values
      // change.
      if (values[k] == nullptr) {
        return QxError;
      }
      model[k] = *values[k];
    }
    PeakModel m = sorvik::tools::PeakModelFromArray(model);
    const sorvik::tools::SinglePeakOutcome outcome = sorvik::tools::FitSinglePeak(nbrPoints, y, x, peakType, m);
    // Results go back only when the fit reports them written. Otherwise all seven caller values
    // stay as they were on entry.
    if (outcome.written) {
      sorvik::tools::PeakModelToArray(m, model);
      for (int k = 0; k < sorvik::tools::kPeakModelValues; ++k) {
        *values[k] = model[k];
      }
    }
    // The status is returned whether or not values were written, so QxError can come with updated
    // values.
    return outcome.status;
  });
}

// The same fit as _QxFitSinglePeak, with the seven values in one array params[0..6] that is
// overwritten in place when written.
QX_EXPORT QxRetVal _QxFitSinglePeak2(int nbrPoints, double* y, double* x, int peakType, double* params) {
  return GuardedExport("_QxFitSinglePeak2", QxError, [&] {
    if (params == nullptr) {
      return QxError;
    }
    PeakModel m = sorvik::tools::PeakModelFromArray(params);
    const sorvik::tools::SinglePeakOutcome outcome = sorvik::tools::FitSinglePeak(nbrPoints, y, x, peakType, m);
    if (outcome.written) {
      sorvik::tools::PeakModelToArray(m, params);
    }
    return outcome.status;
  });
}

QX_EXPORT double _QxEvalSinglePeak(double x, double* params) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  return GuardedExport("_QxEvalSinglePeak", nan, [&] {
    // A null params gives NaN. Otherwise the mixing is used as stored, with no tanh mapping.
    return params == nullptr ? nan : sorvik::tools::EvaluatePeakModel(sorvik::tools::PeakModelFromArray(params), x);
  });
}

QX_EXPORT QxRetVal _QxFitResolution(int nbrPoints, double* mass, double* resolution, double* a, double* b, double* c) {
  return GuardedExport("_QxFitResolution", QxError,
                       [&] { return sorvik::tools::FitResolution(nbrPoints, mass, resolution, a, b, c); });
}

QX_EXPORT double _QxEvalResolution(double a, double b, double c, double mass) {
  return GuardedExport("_QxEvalResolution", std::numeric_limits<double>::quiet_NaN(),
                       [&] { return sorvik::tools::EvaluateResolution(a, b, c, mass); });
}

// Note the argument order here: x comes before y, whereas the single-peak exports take y before x.
QX_EXPORT QxRetVal _QxMultiPeakFit(int nbrPoints, double* x, double* y, int nbrPeaks, double* positions,
                                   double* amplitudes, double* shape, int options) {
  return GuardedExport("_QxMultiPeakFit", QxError, [&] {
    return sorvik::tools::MultiPeakFit(nbrPoints, x, y, nbrPeaks, positions, amplitudes, shape, options);
  });
}

// Null pointers give NaN inside EvaluateMultiPeak.
QX_EXPORT double _QxEvalMultiPeak(double x, int nbrPeaks, double* positions, double* amplitudes, double* shape) {
  return GuardedExport("_QxEvalMultiPeak", std::numeric_limits<double>::quiet_NaN(),
                       [&] { return sorvik::tools::EvaluateMultiPeak(x, nbrPeaks, positions, amplitudes, shape); });
}
