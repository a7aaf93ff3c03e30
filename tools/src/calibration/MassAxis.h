// Pieces of the whole-axis inversion of the laws that Tof2Mass inverts by
// Newton's method (modes 2, 3 and 4).
//
// An axis asks for the mass at every sample 0 .. n-1. Solving each sample
// from the square-root law's mass costs several evaluations of the law;
// neighbouring masses differ little. The axis is therefore solved exactly
// at knots kAxisKnotSpacing samples apart, the masses between two knots are
// started from the cubic through the knots (value and slope dm/di at each)
// and finished with the same stopping test as the per-sample inversion.
// Where a stretch of the axis does not allow that (a law that turns or has
// no solution there), its samples are solved one by one as before.
//
// Thread-safety: pure functions.
#ifndef SORVIK_TOOLS_MASS_AXIS_H_
#define SORVIK_TOOLS_MASS_AXIS_H_

#include <cmath>

namespace sorvik::tools {

inline constexpr int kAxisKnotSpacing = 64;

// An exactly solved sample: its mass and the slope dm/di there.
struct AxisKnot {
  double mass = 0.0;
  double slope = 0.0;
};

// The cubic Hermite interpolant of the stretch from knot a to knot b, `h`
// samples long, as a polynomial in the offset t from a, in Horner form.
class HermiteCubic {
 public:
  HermiteCubic(const AxisKnot& a, const AxisKnot& b, double h)
      : c0_(a.mass),
        c1_(a.slope),
        c2_((3 * (b.mass - a.mass) / h - 2 * a.slope - b.slope) / h),
        c3_((2 * (a.mass - b.mass) / h + a.slope + b.slope) / (h * h)) {}

  double At(double t) const { return c0_ + t * (c1_ + t * (c2_ + t * c3_)); }

 private:
  double c0_, c1_, c2_, c3_;
};

// dI/dm of the laws "p1*sqrt(m) + p2 + quadratic in m":
// p1 / (2 sqrt(m)) + a*m + b, for m > 0.
struct SqrtLinearSlope {
  double p1;
  double a;
  double b;

  double At(double m) const { return p1 / (2 * std::sqrt(m)) + a * m + b; }

  // The smallest slope on (0, hi]. With p1 > 0 the slope is convex and
  // grows without bound towards m = 0, so its least value lies where its
  // own slope vanishes, m = (p1 / (4a))^(2/3) for a > 0, or at hi.
  double MinUpTo(double hi) const {
    double m = hi;
    if (a > 0.0) {
      const double turn = std::cbrt((p1 / (4 * a)) * (p1 / (4 * a)));
      m = turn < hi ? turn : hi;
    }
    return std::fmin(At(m), At(hi));
  }
};

// The first sample of an n-sample axis whose mass is not set to 0.0 by the
// inversion's first test (a sample before Mass2Tof(1e-6) has mass 0.0);
// axis[0 .. that - 1] are set to 0.0.
inline int FillBeforeSmallestMass(double firstTof, double* axis, int n) {
  int k = 0;
  for (; k < n && firstTof > static_cast<double>(k); ++k) axis[k] = 0.0;
  return k;
}

// Solves the samples of an axis with a law f(m) = Mass2Tof(m), its slope
// D(m) (a SqrtLinearSlope with p1 > 0) and its per-sample inversion
// `single` (which also gives masses 0.0 and the failure value). A stretch
// is interpolated when both knots hold converged masses, rising, and the
// law rises all the way from mass 0 to the upper knot's, so that the root
// is the only one below that mass; each interpolated value is finished
// by at most two Newton steps and must meet |f(m) - i| <= tolerance within
// the stretch, else that sample is solved by `single`.
template <typename Law, typename Single>
void SolveAxisFromKnots(const Law& f, const SqrtLinearSlope& slope, double tolerance, Single single, double* axis,
                        int n) {
  int a = FillBeforeSmallestMass(f(1e-6), axis, n);
  if (a >= n) return;
  auto knot = [&](int k, AxisKnot* out) {
    out->mass = single(k);
    const double m = out->mass;
    const bool converged = m > 0.0 && std::isfinite(m) && std::fabs(f(m) - k) <= tolerance;
    const double d = converged ? slope.At(m) : 0.0;
    out->slope = d > 0.0 ? 1.0 / d : 0.0;
    return converged && d > 0.0;
  };
  AxisKnot ka;
  bool okA = knot(a, &ka);
  while (a < n - 1) {
    const int b = a + kAxisKnotSpacing < n - 1 ? a + kAxisKnotSpacing : n - 1;
    AxisKnot kb;
    const bool okB = knot(b, &kb);
    axis[a] = ka.mass;
    const bool smooth = okA && okB && kb.mass > ka.mass && slope.MinUpTo(kb.mass) > 0.0;
    const HermiteCubic cubic(ka, kb, b - a);
    for (int j = a + 1; j < b; ++j) {
      bool done = false;
      if (smooth) {
        double m = cubic.At(j - a);
        for (int step = 0; step < 3 && m >= ka.mass && m <= kb.mass; ++step) {
          const double r = f(m) - j;
          if (std::fabs(r) <= tolerance) {
            axis[j] = m;
            done = true;
            break;
          }
          if (step < 2) m -= r / slope.At(m);
        }
      }
      if (!done) axis[j] = single(j);
    }
    ka = kb;
    okA = okB;
    a = b;
  }
  axis[a] = ka.mass;
}

// The axis of the rising power law i = p1*m^p3 + p2 (p1 > 0, p3 > 0),
// whose mass is ((i - p2) / p1)^(1/p3). Knots are solved in closed form; a
// stretch is interpolated when the cubic's error bound,
// h^4/384 * max |d4m/di4|, turned into samples by the largest dI/dm of the
// stretch, stays below a tenth of `tolerance`. Both vary monotonically with
// the mass, so their largest values lie at the knots. Other samples are
// solved by `single`, as are the samples before the smallest mass.
template <typename Single>
void PowerLawAxis(double p1, double p2, double p3, double tolerance, double firstTof, Single single, double* axis,
                  int n) {
  int a = FillBeforeSmallestMass(firstTof, axis, n);
  if (a >= n) return;
  const double q = 1.0 / p3;
  // d4m/di4 = q(q-1)(q-2)(q-3) / p1^4 * m / y^4 with y = (i - p2) / p1.
  const double c4 = std::fabs(q * (q - 1) * (q - 2) * (q - 3)) / (p1 * p1 * p1 * p1);
  struct Knot {
    AxisKnot at;
    double errorInSamples;  // the bound's two factors at this knot
    double slopeInSamples;
    bool usable;
  };
  auto knot = [&](int k, Knot* out) {
    const double y = (k - p2) / p1;
    const double m = y > 0.0 ? std::pow(y, q) : single(k);
    const double y2 = y * y;
    out->at.mass = m;
    out->at.slope = q * m / (y * p1);
    out->errorInSamples = c4 * m / (y2 * y2);
    out->slopeInSamples = p1 * p3 * y / m;
    out->usable = y > 0.0 && m > 0.0 && std::isfinite(m) && std::isfinite(out->at.slope) &&
                  std::isfinite(out->errorInSamples) && std::isfinite(out->slopeInSamples);
  };
  Knot ka;
  knot(a, &ka);
  while (a < n - 1) {
    const int b = a + kAxisKnotSpacing < n - 1 ? a + kAxisKnotSpacing : n - 1;
    Knot kb;
    knot(b, &kb);
    axis[a] = ka.at.mass;
    const double h = b - a;
    const double bound = h * h * h * h / 384.0 * std::fmax(ka.errorInSamples, kb.errorInSamples) *
                         std::fmax(ka.slopeInSamples, kb.slopeInSamples);
    const bool smooth = ka.usable && kb.usable && bound <= tolerance / 10;
    const HermiteCubic cubic(ka.at, kb.at, h);
    for (int j = a + 1; j < b; ++j) axis[j] = smooth ? cubic.At(j - a) : single(j);
    ka = kb;
    a = b;
  }
  axis[a] = ka.at.mass;
}

}  // namespace sorvik::tools

#endif  // SORVIK_TOOLS_MASS_AXIS_H_
