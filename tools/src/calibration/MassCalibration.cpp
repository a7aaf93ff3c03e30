/*
 * Holds the shared part of the mass-calibration laws and the fitting they use. Default min mass,
 * max mass and axis call the law's own Tof2Mass. SqrtLawMass and NewtonTof2Mass let a law without
 * a closed-form inverse start from the square-root law and refine by Newton steps. SqrtStartFit
 * seeds p1 and p2 from the extreme-mass points and refines them through FitCalibrationModel, which
 * runs lmmin with CalibrationResidual over a CalibrationFitData block. MakeMassCalibration and
 * MassCalibrationParamCount map modes 0..5 to a law and its parameter count.
 */
#include "calibration/MassCalibration.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "calibration/MassCalibrationLaws.h"
#include "fitting/LmFit.h"

namespace sorvik::tools {

MassCalibration::MassCalibration(int mode, const char* description, int paramCount)
    : mode_(mode), params_(static_cast<std::size_t>(paramCount), 0.0) {
  // Zero-filling first and copying at most size - 1 bytes keeps the description NUL-terminated
  // even when the given text is longer. Every byte after the text stays 0, and the info export
  // copies the whole buffer.
  std::memset(description_, 0, sizeof(description_));
  std::strncpy(description_, description, sizeof(description_) - 1);
}

double MassCalibration::GetMinMass(int /*nbrSamples*/) const {
  // A law whose sample 0 lies before its mass 0 gives a negative mass here, and that is reported
  // as 0.0.
  const double m = Tof2Mass(0.0);
  return m < 0.0 ? 0.0 : m;
}

double MassCalibration::GetMaxMass(int nbrSamples, double /*tolerance*/) const {
  return Tof2Mass(static_cast<double>(nbrSamples));
}

void MassCalibration::MassAxis(double* axis, int nbrSamples) const {
  for (int k = 0; k < nbrSamples; ++k) {
    axis[k] = Tof2Mass(static_cast<double>(k));
  }
}

double MassCalibration::SqrtLawMass(double i) const {
  const double p1 = params_[0];
  const double p2 = params_[1];
  // c*i^2 - 2c*p2*i + c*p2^2 is c*(i - p2)^2 expanded; with p1 = 2, p2 = 10 and i = 30 it is 225 -
  // 150 + 25 = 100 = (20/2)^2.
  const double c = p1 == 0.0 ? 1e10 : 1.0 / (p1 * p1);
  return c * i * i - 2 * c * p2 * i + c * p2 * p2;
}

double MassCalibration::NewtonTof2Mass(double i, double tolerance,
                                       double (*derivative)(double m, const double* p)) const {
  if (Mass2Tof(1e-6) > i) {
    return 0.0;
  }
  double m = SqrtLawMass(i);
  double f = Mass2Tof(m) - i;
  double bestM = kMassConversionFailed;
  double bestError = INFINITY;
  // Each pass tests the current iterate before stepping, so the iterate reached after
  // kMaxNewtonSteps updates is still tested and can still become the best one.
  for (int step = 0;; ++step) {
    // An infinite step, as from a zero derivative, ends the search with the best iterate so far.
    if (!std::isfinite(m) || !std::isfinite(f)) {
      break;
    }
    if (std::fabs(f) <= tolerance) {
      return m;
    }
    if (std::fabs(f) < bestError) {
      bestError = std::fabs(f);
      bestM = m;
    }
    if (step == kMaxNewtonSteps) {
      break;
    }
    m = m - f / derivative(m, params_.data());
    f = Mass2Tof(m) - i;
  }
  // Rounding can keep a tight tolerance out of reach; a result that good is
  // still the answer. Anything else has no solution near the start.
  return bestError <= 1e-9 * std::max(1.0, std::fabs(i)) ? bestM : kMassConversionFailed;
}

int MassCalibration::SqrtStartFit(int n, const double* mass, const double* sampleIndex, const double* weight) {
  // Strict comparisons: the first of equal masses wins.
  int kMin = 0;
  int kMax = 0;
  double mMin = 1e100;
  double mMax = -1e100;
  for (int k = 0; k < n; ++k) {
    if (mass[k] < mMin) {
      mMin = mass[k];
      kMin = k;
    }
    if (mass[k] > mMax) {
      mMax = mass[k];
      kMax = k;
    }
  }
  mMin = mass[kMin];
  mMax = mass[kMax];
  double par[2];
  // This is the line through the smallest- and largest-mass points in sqrt(m): its slope is p1,
  // and its value at sqrt(mMin) fixes p2.
  par[0] = (sampleIndex[kMax] - sampleIndex[kMin]) / (std::sqrt(mMax) - std::sqrt(mMin));
  par[1] = sampleIndex[kMin] - par[0] * std::sqrt(mMin);
  const int outcome = FitCalibrationModel(2, par, n, mass, sampleIndex, weight,
                                          [](double m, const double* p) { return p[0] * std::sqrt(m) + p[1]; });
  // The parameters are stored whatever the outcome, so callers that ignore the outcome still
  // continue from the fitted or start values.
  params_[0] = par[0];
  params_[1] = par[1];
  startP1_ = par[0];
  startP2_ = par[1];
  return outcome;
}

void CalibrationResidual(const double* par, int m_dat, const void* data, double* fvec, int* /*userbreak*/) {
  const auto* d = static_cast<const CalibrationFitData*>(data);
  if (d->weight != nullptr) {
    for (int k = 0; k < m_dat; ++k) {
      // Scaling by sqrt(weight) makes the sum of squared residuals the weighted sum that lmmin
      // minimises.
      fvec[k] = (d->y[k] - d->model(d->x[k], par)) * std::sqrt(d->weight[k]);
    }
  } else {
    for (int k = 0; k < m_dat; ++k) {
      fvec[k] = d->y[k] - d->model(d->x[k], par);
    }
  }
}

int FitCalibrationModel(int n_par, double* par, int nbrPoints, const double* x, const double* y, const double* weight,
                        CalibrationModel model) {
  const CalibrationFitData data{x, y, weight, model};
  lm_status_struct status{};
  lmmin(n_par, par, nbrPoints, &data, CalibrationResidual, &lm_control_double, &status);
  return status.outcome;
}

std::unique_ptr<MassCalibration> MakeMassCalibration(int mode) {
  switch (mode) {
    case 0:
      return std::make_unique<MassCalibration_Std>();
    case 1:
      return std::make_unique<MassCalibration_Inv>();
    case 2:
      return std::make_unique<MassCalibration_3p>();
    case 3:
      return std::make_unique<MassCalibration_4p>();
    case 4:
      return std::make_unique<MassCalibration_5p>();
    case 5:
      return std::make_unique<MassCalibration_3p2>();
    default:
      return nullptr;
  }
}

int MassCalibrationParamCount(int mode) {
  static constexpr int kCounts[kMassCalibrationModeCount] = {2, 2, 3, 4, 5, 3};
  return (mode >= 0 && mode < kMassCalibrationModeCount) ? kCounts[mode] : 0;
}

}  // namespace sorvik::tools
