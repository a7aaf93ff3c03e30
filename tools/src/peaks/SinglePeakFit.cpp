/*
 * Fits one peak of twelve types with lmcurve. A table of type traits (baseline, asymmetry, shape,
 * where mixing starts) drives three steps that share one parameter layout: PackStart turns the
 * caller's PeakModel into a flat array, a per-type template model reads that array during the fit,
 * and UnpackResult turns the fitted array back into a model. For type -1, or when the model is all
 * zero, a start estimate first fills position, amplitude and widths from a parabola through the
 * three points around the largest y. A null x is replaced by a local index array that outlives the
 * fit.
 */
#include "peaks/SinglePeakFit.h"

#include <cmath>
#include <cstddef>
#include <optional>
#include <vector>

#include "fitting/LmFit.h"

namespace sorvik::tools {
namespace {

enum class Shape { kGauss, kLorentz, kVoigt };

struct PeakTypeInfo {
  bool baseline;
  bool asymmetric;
  Shape shape;
  // Type 5 starts its mixing from the caller's value; the other mixed
  // types from an even mix.
  bool callerMixing;
};

// Indexed by peak type 0..11; the entry order must match the type list in the header and the order
// of kModels.
constexpr PeakTypeInfo kPeakTypes[kPeakTypeCount] = {
    {false, false, Shape::kGauss, false}, {false, false, Shape::kLorentz, false}, {false, false, Shape::kVoigt, false},
    {true, false, Shape::kGauss, false},  {true, false, Shape::kLorentz, false},  {true, false, Shape::kVoigt, true},
    {false, true, Shape::kGauss, false},  {false, true, Shape::kLorentz, false},  {false, true, Shape::kVoigt, false},
    {true, true, Shape::kGauss, false},   {true, true, Shape::kLorentz, false},   {true, true, Shape::kVoigt, false},
};

constexpr int ParamCount(const PeakTypeInfo& t) {
  // Type 11 (baseline, asymmetric, Voigt) gives 2 + 1 + 2 + 1 + 1 = 7, and type 0 gives 0 + 1 + 1
  // + 1 + 0 = 3. The static_assert below ties kMaxParams to the largest type, so the array in
  // FitSinglePeak holds every layout.
  return (t.baseline ? 2 : 0) + 1 + (t.asymmetric ? 2 : 1) + 1 + (t.shape == Shape::kVoigt ? 1 : 0);
}
constexpr int kMaxParams = 7;
static_assert(ParamCount(kPeakTypes[11]) == kMaxParams);

// The mixing reported for shapes that do not fit it: 1.0 for Lorentz and 0.0 for Gauss.
constexpr double FixedMixing(Shape s) { return s == Shape::kLorentz ? 1.0 : 0.0; }

// The curve of one type over its fitted values (layout in the header).
template <int Type>
double TypeModel(double x, const double* p) {
  // t is constexpr, so the baseline branch is resolved per instantiation.
  constexpr PeakTypeInfo t = kPeakTypes[Type];
  int i = 0;
  double base = 0.0;
  if constexpr (t.baseline) {
    base = p[0] + p[1] * x;
    i = 2;
  }
  const double a = p[i++];
  const double wLo = p[i++];
  const double wHi = t.asymmetric ? p[i++] : wLo;
  const double centre = p[i++];
  // p[i] is read only for Voigt types, where it is the last parameter.
  const double s = t.shape == Shape::kVoigt ? MixingFromFitValue(p[i]) : FixedMixing(t.shape);
  return base + a * PeakShape(x - centre, wLo, wHi, s);
}

using CurveModel = double (*)(double, const double*);
// lmcurve takes a plain function pointer, so each type gets its own instantiation; the index must
// match kPeakTypes.
constexpr CurveModel kModels[kPeakTypeCount] = {TypeModel<0>, TypeModel<1>, TypeModel<2>,  TypeModel<3>,
                                                TypeModel<4>, TypeModel<5>, TypeModel<6>,  TypeModel<7>,
                                                TypeModel<8>, TypeModel<9>, TypeModel<10>, TypeModel<11>};

// Writes in the same order TypeModel reads and returns the count used. Symmetric types start from
// the mean of the two widths, e.g. fwhmLo 2 and fwhmHi 4 give 3.
int PackStart(const PeakTypeInfo& t, const PeakModel& m, double* p) {
  int i = 0;
  if (t.baseline) {
    p[i++] = m.offset;
    p[i++] = m.slope;
  }
  p[i++] = m.amplitude;
  if (t.asymmetric) {
    p[i++] = m.fwhmLo;
    p[i++] = m.fwhmHi;
  } else {
    p[i++] = (m.fwhmLo + m.fwhmHi) / 2.0;
  }
  p[i++] = m.position;
  if (t.shape == Shape::kVoigt) {
    p[i++] = FitValueFromMixing(t.callerMixing ? m.mixing : 0.5);
  }
  return i;
}

// The inverse of PackStart. Fields a type does not fit (offset and slope without a baseline) keep
// PeakModel's defaults.
PeakModel UnpackResult(const PeakTypeInfo& t, const double* p) {
  PeakModel m;
  int i = 0;
  if (t.baseline) {
    m.offset = p[i++];
    m.slope = p[i++];
  }
  m.amplitude = p[i++];
  // The fit is unconstrained and may end with a negative width, so widths are reported as
  // magnitudes.
  m.fwhmLo = std::fabs(p[i++]);
  m.fwhmHi = t.asymmetric ? std::fabs(p[i++]) : m.fwhmLo;
  m.position = p[i++];
  m.mixing = t.shape == Shape::kVoigt ? MixingFromFitValue(p[i]) : FixedMixing(t.shape);
  return m;
}

struct ThreePoint {
  double centre;
  double height;
  double width;  // 0 when the parabola was fitted to the values themselves
};

// The parabola through the three points around k; through ln y when all
// three are positive, so that a Gaussian is met exactly.
std::optional<ThreePoint> ThreePointEstimate(const double* y, const double* x, int k) {
  // Needs k - 1 and k + 1 in range, which EstimateStart ensures by rejecting k at either end.
  // Refuses a flat top and x values that do not strictly increase.
  if (y[k] == y[k + 1] || !(x[k - 1] < x[k] && x[k] < x[k + 1])) {
    return std::nullopt;
  }
  const bool logs = y[k - 1] > 0.0 && y[k] > 0.0 && y[k + 1] > 0.0;
  const double v0 = logs ? std::log(y[k - 1]) : y[k - 1];
  const double v1 = logs ? std::log(y[k]) : y[k];
  const double v2 = logs ? std::log(y[k + 1]) : y[k + 1];
  const double u1 = x[k] - x[k - 1];
  const double u2 = x[k + 1] - x[k - 1];
  // The parabola is v = v0 + a1*u + a2*u^2 in u = x - x[k-1], solved from the two divided
  // differences through the three points.
  const double a2 = ((v2 - v0) / u2 - (v1 - v0) / u1) / (u2 - u1);
  const double a1 = (v1 - v0) / u1 - a2 * u1;
  // Needs a parabola that opens downward; the negated test also refuses NaN.
  if (!(a2 < 0.0)) {
    return std::nullopt;
  }
  ThreePoint e;
  // The vertex is at u = -a1/(2*a2), and its value is v0 - a1²/(4*a2).
  e.centre = x[k - 1] - a1 / (2.0 * a2);
  e.height = v0 - a1 * a1 / (4.0 * a2);
  e.width = 0.0;
  if (logs) {
    e.height = std::exp(e.height);
    // For a Gaussian, ln y has a2 = -1/(2σ²), so this width is the FWHM. With σ = 1, a2 = -0.5 and
    // the width is sqrt(2*1.386/0.5) ≈ 2.355.
    e.width = std::sqrt(-2.0 * std::log(4.0) / a2);
  }
  return e;
}

enum class Estimate { kAtEnd, kFallback, kThreePoint };

// Takes the first of equal maxima. If no y exceeds -1e100 (including all NaN), k stays 0 and the
// result is kAtEnd. Nothing is written for kAtEnd.
Estimate EstimateStart(int n, const double* y, const double* x, PeakModel& m) {
  int k = 0;
  double largest = -1e100;
  for (int i = 0; i < n; ++i) {
    if (y[i] > largest) {
      largest = y[i];
      k = i;
    }
  }
  // A single point has k == 0, so it always ends here.
  if (k == 0 || k == n - 1) {
    return Estimate::kAtEnd;
  }
  const std::optional<ThreePoint> e = ThreePointEstimate(y, x, k);
  if (!e) {
    m.position = x[k];
    m.amplitude = y[k];
    m.fwhmLo = m.fwhmHi = 1.0;
    return Estimate::kFallback;
  }
  m.position = e->centre;
  // A width of 0 from a parabola through the raw values, or a near-zero width, starts at 1.0.
  m.fwhmLo = m.fwhmHi = e->width < 1e-10 ? 1.0 : e->width;
  // An extrapolated height above twice the largest y is capped to that y, e.g. y[k] 10 with height
  // 25 gives 10.
  m.amplitude = e->height > 2.0 * y[k] ? y[k] : e->height;
  return Estimate::kThreePoint;
}

// Exactly 0.0 in all seven fields means the caller gave no start values.
bool AllZero(const PeakModel& m) {
  return m.offset == 0.0 && m.slope == 0.0 && m.amplitude == 0.0 && m.fwhmLo == 0.0 && m.fwhmHi == 0.0 &&
         m.position == 0.0 && m.mixing == 0.0;
}

}  // namespace

SinglePeakOutcome FitSinglePeak(int nbrPoints, const double* y, const double* x, int peakType, PeakModel& model) {
  if (y == nullptr || nbrPoints < 1) {
    return {QxError, false};
  }
  if (peakType < kEstimateOnlyPeakType || peakType >= kPeakTypeCount) {
    return {QxOutOfBounds, false};
  }
  // x points into this vector, so it must live until lmcurve returns.
  std::vector<double> indices;
  if (x == nullptr) {
    indices.resize(static_cast<std::size_t>(nbrPoints));
    for (int k = 0; k < nbrPoints; ++k) {
      indices[k] = k;
    }
    x = indices.data();
  }

  bool written = false;
  if (peakType == kEstimateOnlyPeakType || AllZero(model)) {
    // Estimates into a copy so that kAtEnd leaves model untouched.
    PeakModel estimated = model;
    const Estimate e = EstimateStart(nbrPoints, y, x, estimated);
    if (e == Estimate::kAtEnd) {
      return {QxError, false};
    }
    model = estimated;
    written = true;
    if (peakType == kEstimateOnlyPeakType) {
      model.offset = model.slope = model.mixing = 0.0;
      // A fallback estimate still reports written, with QxError.
      return {e == Estimate::kThreePoint ? QxSuccess : QxError, true};
    }
  }

  const PeakTypeInfo& type = kPeakTypes[peakType];
  double p[kMaxParams];
  const int nPar = PackStart(type, model, p);
  lm_status_struct status{};
  lmcurve(nPar, p, nbrPoints, x, y, kModels[peakType], &lm_control_double, &status);
  if (status.outcome < 0 || status.outcome > 4) {
    // written is true here only when the estimate ran and changed model.
    return {QxError, written};
  }
  model = UnpackResult(type, p);
  return {QxSuccess, true};
}

}  // namespace sorvik::tools
