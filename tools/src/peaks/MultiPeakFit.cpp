#include "peaks/MultiPeakFit.h"

#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

#include "fitting/LmFit.h"
#include "peaks/PeakModel.h"
#include "platform/Debug.h"

namespace sorvik::tools {
namespace {

// Area of a peak of height 1 and FWHM 1: sqrt(pi/(4 ln 2)) for the Gaussian;
// adding the second constant gives pi/2, the Lorentzian's.
constexpr double kGaussArea = 1.0644670194312262;
constexpr double kLorentzExtraArea = 0.5063293073636704;

// Everything the residual needs: the data, what is fitted and where it sits
// in the parameter vector (-1: not fitted), and the working values of what
// is not.
struct Problem {
  int nbrPoints;
  const double* x;
  const double* y;
  int nbrPeaks;
  const double* positions;
  bool asymmetric;
  bool normalise;
  double x0, xN, total, sumX;
  double offset, slope, fwhmLo, fwhmHi, mixing, shift;
  int iP = -1, iSlope = -1, iLo = -1, iHi = -1, iQ = -1, iShift = -1;
};

// The shape one parameter vector stands for.
struct Resolved {
  double offset, slope, wLo, wUp, mixing, shift, scale;
};

double Pick(const double* par, int index, double working) { return index >= 0 ? par[index] : working; }

// The fractional index of v among the points: i + (v - x[i])/(x[i+1] - x[i])
// in the first segment x[i] <= v < x[i+1]; 0 when v lies in none.
double FractionalIndex(const Problem& p, double v) {
  for (int i = 0; i + 1 < p.nbrPoints; ++i) {
    if (p.x[i] <= v && v < p.x[i + 1]) {
      return i + (v - p.x[i]) / (p.x[i + 1] - p.x[i]);
    }
  }
  return 0.0;
}

// T / S, S the model's total over the points (the baseline summed, each
// peak by its area in index units). A total that cannot scale (S of 0, or
// anything not finite) leaves the amplitudes as they are.
double NormalisingScale(const Problem& p, const Resolved& r, const double* par) {
  double s = p.nbrPoints * r.offset + r.slope * p.sumX;
  const double areaFactor = r.mixing * kLorentzExtraArea + kGaussArea;
  for (int j = 0; j < p.nbrPeaks; ++j) {
    const double span = FractionalIndex(p, p.positions[j] + r.wUp) - FractionalIndex(p, p.positions[j] - r.wLo);
    s += std::fabs(par[j]) * 0.5 * span * areaFactor;
  }
  const double scale = p.total / s;
  return std::isfinite(scale) ? scale : 1.0;
}

Resolved Resolve(const Problem& p, const double* par) {
  Resolved r;
  r.slope = Pick(par, p.iSlope, p.slope);
  if (p.iP >= 0) {
    // |P| is the baseline's lowest value over the data range.
    const double low = std::fabs(par[p.iP]);
    r.offset = r.slope > 0.0 ? low - r.slope * p.x0 : (r.slope < 0.0 ? low - r.slope * p.xN : low);
  } else {
    r.offset = p.offset;
  }
  r.wLo = Pick(par, p.iLo, p.fwhmLo);
  const double wHi = Pick(par, p.iHi, p.fwhmHi);
  r.wUp = p.asymmetric ? wHi : r.wLo;
  r.mixing = p.iQ >= 0 ? MixingFromFitValue(par[p.iQ]) : p.mixing;
  r.shift = Pick(par, p.iShift, p.shift);
  r.scale = p.normalise ? NormalisingScale(p, r, par) : 1.0;
  return r;
}

void ModelResidual(const double* par, int m_dat, const void* data, double* fvec, int* /*userbreak*/) {
  const Problem& p = *static_cast<const Problem*>(data);
  const Resolved r = Resolve(p, par);
  for (int k = 0; k < m_dat; ++k) {
    const double xk = p.x[k];
    double v = r.offset + r.slope * xk;
    for (int j = 0; j < p.nbrPeaks; ++j) {
      v += std::fabs(par[j]) * r.scale * PeakShape(xk - (r.shift + p.positions[j]), r.wLo, r.wUp, r.mixing);
    }
    fvec[k] = p.y[k] - v;
  }
}

// Assigns one amplitude per round to the peak whose position shows the
// largest residual, then takes that peak's shape out of the residual. A
// peak is assigned at most once; a round without a candidate ends it.
void EstimateAmplitudes(const Problem& p, double* amplitudes) {
  const int n = p.nbrPoints;
  std::vector<double> r(static_cast<std::size_t>(n));
  std::vector<double> xs(static_cast<std::size_t>(n));
  for (int k = 0; k < n; ++k) {
    r[k] = p.y[k] - (p.slope * p.x[k] + p.offset);
    xs[k] = p.x[k] + p.shift;
  }
  const double wUp = p.asymmetric ? p.fwhmHi : p.fwhmLo;
  std::vector<bool> assigned(static_cast<std::size_t>(p.nbrPeaks), false);
  for (int round = 0; round < p.nbrPeaks; ++round) {
    int best = -1;
    double bestValue = -1e30;
    for (int j = 0; j < p.nbrPeaks; ++j) {
      const double pos = p.positions[j];
      double candidate = p.y[n - 1];
      for (int i = 0; i + 1 < n; ++i) {
        if (xs[i] <= pos && pos < xs[i + 1]) {
          candidate = r[i] + (r[i + 1] - r[i]) * (pos - xs[i]) / (xs[i + 1] - xs[i]);
          break;
        }
      }
      if (assigned[j] || amplitudes[j] > 0.0) {
        candidate = -1e100;
      }
      if (candidate > bestValue) {
        bestValue = candidate;
        best = j;
      }
    }
    if (best < 0) {
      return;
    }
    amplitudes[best] = bestValue;
    assigned[best] = true;
    for (int k = 0; k < n; ++k) {
      r[k] -= bestValue * PeakShape(p.x[k] - p.positions[best], p.fwhmLo, wUp, p.mixing);
    }
  }
}

bool Refused(int nbrPoints, const double* x, const double* y, int nbrPeaks, const double* positions,
             const double* amplitudes, const double* shape, int options) {
  return nbrPoints < 2 || nbrPeaks < 1 || x == nullptr || y == nullptr || positions == nullptr ||
         amplitudes == nullptr || shape == nullptr || (options & kMultiPeakShapeBits) == kMultiPeakRefusedShape;
}

// The working shape of steps before the fit: absolute widths, the mixing
// of the shape bits, and a baseline start when one is to be fitted from
// nothing.
Problem MakeProblem(int nbrPoints, const double* x, const double* y, int nbrPeaks, const double* positions,
                    const double* shape, int options) {
  Problem p{};
  p.nbrPoints = nbrPoints;
  p.x = x;
  p.y = y;
  p.nbrPeaks = nbrPeaks;
  p.positions = positions;
  p.asymmetric = (options & kMultiPeakAsymmetric) != 0;
  p.normalise = (options & kMultiPeakNormalise) != 0;
  p.x0 = x[0];
  p.xN = x[nbrPoints - 1];
  for (int k = 0; k < nbrPoints; ++k) {
    p.total += y[k];
    p.sumX += x[k];
  }
  p.offset = shape[0];
  p.slope = shape[1];
  p.fwhmLo = std::fabs(shape[2]);
  p.fwhmHi = std::fabs(shape[3]);
  const int shapeBits = options & kMultiPeakShapeBits;
  p.mixing = shapeBits == kMultiPeakVoigt ? shape[4] : (shapeBits == kMultiPeakLorentz ? 1.0 : 0.0);
  p.shift = shape[5];
  if ((options & kMultiPeakFitMixing) != 0 && (p.mixing < 1e-6 || p.mixing > 0.999999)) {
    p.mixing = 0.5;
  }
  if ((options & kMultiPeakFitBaseline) != 0 && p.offset == 0.0 && p.slope == 0.0) {
    p.slope = (y[nbrPoints - 1] - y[0]) / (p.xN - p.x0);
    p.offset = y[0] / (p.x0 * p.slope);
    // A first point at 0, a flat or an empty x range leave no finite
    // start; a flat line through the first point is one.
    if (!std::isfinite(p.slope) || !std::isfinite(p.offset)) {
      p.slope = 0.0;
      p.offset = y[0];
    }
  }
  return p;
}

// Lays out the parameter vector: the amplitudes, then each fitted shape
// value in a fixed order. Returns its length.
int PackStart(Problem& p, int options, const double* amplitudes, std::vector<double>& par) {
  par.assign(amplitudes, amplitudes + p.nbrPeaks);
  auto add = [&par](int& index, double value) {
    index = static_cast<int>(par.size());
    par.push_back(value);
  };
  if ((options & kMultiPeakFitBaseline) != 0) {
    add(p.iP, p.offset);
    add(p.iSlope, p.slope);
  }
  if ((options & kMultiPeakFitWidths) != 0) {
    add(p.iLo, p.fwhmLo);
    if (p.asymmetric) {
      add(p.iHi, p.fwhmHi);
    }
  }
  if ((options & kMultiPeakFitMixing) != 0 && (options & kMultiPeakShapeBits) == kMultiPeakVoigt) {
    add(p.iQ, FitValueFromMixing(p.mixing));
  }
  if ((options & kMultiPeakFitShift) != 0) {
    add(p.iShift, p.shift);
  }
  return static_cast<int>(par.size());
}

}  // namespace

QxRetVal MultiPeakFit(int nbrPoints, const double* x, const double* y, int nbrPeaks, const double* positions,
                      double* amplitudes, double* shape, int options) {
  if (Refused(nbrPoints, x, y, nbrPeaks, positions, amplitudes, shape, options)) {
    platform::DebugOutput("QxMultiPeakFit: invalid peak type\n");
    return QxError;
  }
  Problem p = MakeProblem(nbrPoints, x, y, nbrPeaks, positions, shape, options);
  std::vector<double> start(amplitudes, amplitudes + nbrPeaks);
  bool anyPositive = false;
  for (double a : start) {
    anyPositive = anyPositive || a > 0.0;
  }
  if (!anyPositive) {
    EstimateAmplitudes(p, start.data());
  }
  std::vector<double> par;
  const int nPar = PackStart(p, options, start.data(), par);

  lm_status_struct status{};
  lmmin(nPar, par.data(), nbrPoints, &p, ModelResidual, &lm_control_double, &status);

  // Evaluated once more at the result, so the scale belongs to the values
  // written out.
  const Resolved r = Resolve(p, par.data());
  for (int j = 0; j < nbrPeaks; ++j) {
    amplitudes[j] = std::fabs(par[j]) * r.scale;
  }
  shape[0] = r.offset;
  shape[1] = r.slope;
  shape[2] = std::fabs(r.wLo);
  shape[3] = p.asymmetric ? std::fabs(Pick(par.data(), p.iHi, p.fwhmHi)) : shape[2];
  shape[4] = r.mixing;
  shape[5] = r.shift;
  return status.outcome >= 0 && status.outcome <= 3 ? QxSuccess : QxError;
}

double EvaluateMultiPeak(double x, int nbrPeaks, const double* positions, const double* amplitudes,
                         const double* shape) {
  if (positions == nullptr || amplitudes == nullptr || shape == nullptr) {
    return std::numeric_limits<double>::quiet_NaN();
  }
  double v = shape[0] + shape[1] * x;
  for (int j = 0; j < nbrPeaks; ++j) {
    v += amplitudes[j] * PeakShape(x - (shape[5] + positions[j]), shape[2], shape[3], shape[4]);
  }
  return v;
}

}  // namespace sorvik::tools
