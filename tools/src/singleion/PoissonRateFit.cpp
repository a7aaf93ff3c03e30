#include "singleion/PoissonRateFit.h"

#include <math.h>  // lgamma_r: std::lgamma writes the process-wide signgam

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <vector>

#include "fitting/LmFit.h"
#include "singleion/PulseHeightFit.h"

namespace sorvik::tools {
namespace {

constexpr double kComponentFloor = 0.001;
constexpr double kStartScalePerGridSum = 6.5;

// The single-ion PHD on the grid g_i = i * step, i = 0..G-1.
struct Grid {
  std::vector<double> g;
  std::vector<double> d1;
  double sum = 0.0;   // of d1
  double mean = 0.0;  // single-ion mean, sum of g*d1 over sum
};

// False when the grid cannot be made: a largest x below one step (no
// point beyond 0), or more points than allowed.
bool MakeGrid(double xmax, const double* phd, Grid& grid) {
  if (!(xmax >= kPhdGridStep)) {
    return false;
  }
  const double size = std::trunc(2.0 * xmax / kPhdGridStep);
  if (!(size <= kMaxPhdGridPoints)) {
    return false;
  }
  const int n = static_cast<int>(size);
  grid.g.resize(static_cast<std::size_t>(n));
  grid.d1.resize(static_cast<std::size_t>(n));
  double weighted = 0.0;
  for (int i = 0; i < n; ++i) {
    grid.g[i] = i * kPhdGridStep;
    grid.d1[i] = EvaluatePhd(phd, grid.g[i]);
    grid.sum += grid.d1[i];
    weighted += grid.g[i] * grid.d1[i];
  }
  grid.mean = weighted / grid.sum;
  return true;
}

double PoissonWeight(double lambda, int k) {
  int sign = 0;
  return std::exp(-lambda + k * std::log(lambda) - lgamma_r(k + 1.0, &sign));
}

// The components whose start-rate weight passes the floor, counted from
// the rate's nearest integer; 0 when none does or when they would cost
// more than kMaxConvolutionWork.
int ComponentCount(double lambda, int gridPoints) {
  const double work = static_cast<double>(gridPoints) * gridPoints;
  const double first = std::trunc(lambda + 0.5);
  if (first > INT_MAX / 2 || (first - 1.0) * work > kMaxConvolutionWork) {
    return 0;
  }
  int k = static_cast<int>(first);
  while (PoissonWeight(lambda, k) > kComponentFloor) {
    if (k * work > kMaxConvolutionWork) {
      return 0;
    }
    ++k;
  }
  return k - 1;
}

// Where point x falls on the grid: the first grid value at or above x and
// the one before it; before the grid or past it the end value is held.
struct GridPosition {
  std::size_t lo;
  std::size_t hi;
  double t;  // 0 at lo, 1 at hi
};

std::vector<GridPosition> Positions(const Grid& grid, const double* x, int n) {
  std::vector<GridPosition> positions;
  positions.reserve(static_cast<std::size_t>(n));
  for (int j = 0; j < n; ++j) {
    const auto it = std::lower_bound(grid.g.begin(), grid.g.end(), x[j]);
    const std::size_t i = static_cast<std::size_t>(it - grid.g.begin());
    if (i == 0 || i == grid.g.size()) {
      const std::size_t held = i == 0 ? 0 : i - 1;
      positions.push_back({held, held, 0.0});
    } else {
      positions.push_back({i - 1, i, (x[j] - grid.g[i - 1]) / (grid.g[i] - grid.g[i - 1])});
    }
  }
  return positions;
}

// Divides d by its sum; a component that left the grid entirely stays 0.
void Normalise(std::vector<double>& d) {
  double sum = 0.0;
  for (double v : d) {
    sum += v;
  }
  if (sum > 0.0 && std::isfinite(sum)) {
    for (double& v : d) {
      v /= sum;
    }
  }
}

// D1..DK normalised on the grid, resampled at the points: row k-1 holds Dk.
std::vector<std::vector<double>> ResampledComponents(const Grid& grid, int nbrComponents, const double* x, int n) {
  const std::vector<GridPosition> positions = Positions(grid, x, n);
  const std::size_t size = grid.g.size();
  std::vector<double> d1 = grid.d1;
  Normalise(d1);
  std::vector<double> current = d1;
  std::vector<double> next(size);
  std::vector<std::vector<double>> rows(static_cast<std::size_t>(nbrComponents));
  for (int k = 0; k < nbrComponents; ++k) {
    if (k > 0) {
      // Only the terms with i - j > 0, truncated to the grid.
      for (std::size_t i = 0; i < size; ++i) {
        double s = 0.0;
        for (std::size_t j = 0; j < i; ++j) {
          s += d1[j] * current[i - j];
        }
        next[i] = s;
      }
      Normalise(next);
      current.swap(next);
    }
    std::vector<double>& row = rows[static_cast<std::size_t>(k)];
    row.reserve(positions.size());
    for (const GridPosition& p : positions) {
      row.push_back(current[p.lo] + (current[p.hi] - current[p.lo]) * p.t);
    }
  }
  return rows;
}

// What the residual of one call needs.
struct RateModel {
  const double* y;
  const std::vector<std::vector<double>>* rows;
};

// |P0| * exp(-|P1|) * |P1|^k / k! for k = 1..K.
std::vector<double> Coefficients(const double* par, std::size_t nbrComponents) {
  const double p0 = std::fabs(par[0]);
  const double p1 = std::fabs(par[1]);
  std::vector<double> c(nbrComponents);
  double term = p0 * std::exp(-p1);
  for (std::size_t k = 1; k <= nbrComponents; ++k) {
    term *= p1 / static_cast<double>(k);
    c[k - 1] = term;
  }
  return c;
}

double ModelAt(const std::vector<std::vector<double>>& rows, const std::vector<double>& c, int j) {
  double v = 0.0;
  for (std::size_t k = 0; k < rows.size(); ++k) {
    v += c[k] * rows[k][j];
  }
  return v;
}

// y[j] - model(j): the curve residual over the point index.
void RateResidual(const double* par, int m_dat, const void* data, double* fvec, int* /*userbreak*/) {
  const RateModel& m = *static_cast<const RateModel*>(data);
  const std::vector<double> c = Coefficients(par, m.rows->size());
  for (int j = 0; j < m_dat; ++j) {
    fvec[j] = m.y[j] - ModelAt(*m.rows, c, j);
  }
}

void WriteResults(int n, const std::vector<std::vector<double>>& rows, const double* par, int nbrComponents,
                  const RateFitOutput& out) {
  const std::vector<double> c = Coefficients(par, rows.size());
  *out.rate = std::fabs(par[1]);
  for (int j = 0; out.fitted != nullptr && j < n; ++j) {
    out.fitted[j] = ModelAt(rows, c, j);
  }
  if (out.nbrComponents == nullptr || out.components == nullptr) {
    return;
  }
  const int written = std::min(*out.nbrComponents, nbrComponents);
  for (int k = 0; k < written; ++k) {
    for (int j = 0; out.components[k] != nullptr && j < n; ++j) {
      out.components[k][j] = c[static_cast<std::size_t>(k)] * rows[static_cast<std::size_t>(k)][j];
    }
  }
}

}  // namespace

QxRetVal FitRateFromPhd(int nbrPoints, const double* x, const double* y, const double* phd, const RateFitOutput& out) {
  if (nbrPoints < 1) {
    return QxError;
  }
  double sumY = 0.0;
  double sumXY = 0.0;
  double xmax = -HUGE_VAL;
  for (int j = 0; j < nbrPoints; ++j) {
    sumY += y[j];
    sumXY += x[j] * y[j];
    xmax = std::max(xmax, x[j]);
  }
  const double xbar = sumXY / sumY;
  Grid grid;
  if (sumY == 0.0 || !std::isfinite(xbar) || !MakeGrid(xmax, phd, grid)) {
    return QxError;
  }
  const double lambda = xbar / grid.mean;
  if (!(grid.sum > 0.0) || !std::isfinite(grid.mean) || !std::isfinite(lambda) || !(lambda > 0.0)) {
    return QxError;
  }
  const int nbrComponents = ComponentCount(lambda, static_cast<int>(grid.g.size()));
  if (nbrComponents < 1) {
    return QxError;
  }

  const std::vector<std::vector<double>> rows = ResampledComponents(grid, nbrComponents, x, nbrPoints);
  const RateModel model{y, &rows};
  double par[2] = {kStartScalePerGridSum * grid.sum, lambda};
  const lm_control_struct control = PhdFitControl();
  lm_status_struct status{};
  lmmin(2, par, nbrPoints, &model, RateResidual, &control, &status);
  if (status.outcome < 0 || status.outcome > 4) {
    return QxError;
  }
  WriteResults(nbrPoints, rows, par, nbrComponents, out);
  if (out.nbrComponents == nullptr) {
    return QxSuccess;
  }
  const QxRetVal result = *out.nbrComponents == nbrComponents ? QxSuccess : QxValueAdjusted;
  *out.nbrComponents = nbrComponents;
  return result;
}

}  // namespace sorvik::tools
