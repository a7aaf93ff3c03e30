/*
 * Fits the three logistic parameters of resolving power over mass with lmcurve. The fit starts
 * from the caller's values and writes them back only for outcomes 0..4. The adapter passes the
 * fit's parameter array to EvaluateResolution in the order a, b, c.
 */
#include "peaks/ResolutionFit.h"

#include <cmath>

#include "fitting/LmFit.h"

namespace sorvik::tools {
namespace {

double LogisticModel(double m, const double* p) { return EvaluateResolution(p[0], p[1], p[2], m); }

}  // namespace

double EvaluateResolution(double a, double b, double c, double mass) {
  // At mass == b, exp(0) is 1, so the result is a * (1 - 1/2) = a/2; far above b it tends to a.
  return a * (1.0 - 1.0 / (std::exp((mass - b) / c) + 1.0));
}

QxRetVal FitResolution(int nbrPoints, const double* mass, const double* resolution, double* a, double* b, double* c) {
  if (nbrPoints < 1 || mass == nullptr || resolution == nullptr || a == nullptr || b == nullptr || c == nullptr) {
    return QxError;
  }
  double p[3] = {*a, *b, *c};
  lm_status_struct status{};
  lmcurve(3, p, nbrPoints, mass, resolution, LogisticModel, &lm_control_double, &status);
  if (status.outcome < 0 || status.outcome > 4) {
    return QxError;
  }
  *a = p[0];
  *b = p[1];
  *c = p[2];
  return QxSuccess;
}

}  // namespace sorvik::tools
