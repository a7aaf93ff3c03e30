#include "fitting/LmFit.h"

#include <cminpack.h>

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cstddef>
#include <exception>
#include <new>
#include <vector>

namespace sorvik::tools {

const lm_control_struct lm_control_double = {
    30 * DBL_EPSILON, 30 * DBL_EPSILON, 30 * DBL_EPSILON, 30 * DBL_EPSILON, 100.0, 100, 1, 0};

namespace {

constexpr int kOutcomeZero = 0;
constexpr int kOutcomeNoMemory = 9;
constexpr int kOutcomeImproperInput = 10;
constexpr int kOutcomeUserBreak = 11;

// What the cminpack callback needs to run the caller's residual function
// and to notice the two stops lmdif itself does not know about.
struct Trampoline {
  Trampoline(const void* d, lm_evaluate_function f) : data(d), evaluate(f) {}
  const void* data;
  lm_evaluate_function evaluate;
  int nfev = 0;
  int userbreak = 0;
  bool zero_found = false;
  double zero_norm = 0.0;
  std::vector<double> zero_par;
  std::exception_ptr error;
  // lmdif evaluates the Jacobian at the point of its latest iflag-1
  // evaluation, moving one value of x at a time; a stop inside the Jacobian
  // would leave x moved, so the caller gets this point instead.
  std::vector<double> last_point;
  bool stopped_in_jacobian = false;
};

// lmdif is C and cannot be unwound through, so an exception from the
// caller's function is parked here and rethrown after lmdif returned.
int LmdifCallback(void* p, int m, int n, const double* x, double* fvec, int iflag) {
  auto* t = static_cast<Trampoline*>(p);
  if (iflag == 0) {
    return 0;  // a print request; nothing is printed
  }
  // iflag 1 is the start point or a trial step; 2 a Jacobian column.
  if (iflag == 1) {
    t->last_point.assign(x, x + n);
  }
  t->stopped_in_jacobian = iflag == 2;
  try {
    ++t->nfev;
    int userbreak = 0;
    t->evaluate(x, m, t->data, fvec, &userbreak);
    if (userbreak != 0) {
      t->userbreak = userbreak;
      return -1;
    }
    if (iflag == 1) {
      const double norm = enorm(m, fvec);
      if (norm <= DBL_MIN) {
        t->zero_found = true;
        t->zero_norm = norm;
        t->zero_par = t->last_point;
        return -1;
      }
    }
    return 0;
  } catch (...) {
    t->error = std::current_exception();
    return -1;
  }
}

bool ImproperInput(int n_par, const double* par, int m_dat, const lm_control_struct& c) {
  return n_par <= 0 || par == nullptr || m_dat < n_par || !(c.ftol >= 0.0) || !(c.xtol >= 0.0) || !(c.gtol >= 0.0) ||
         !(c.stepbound > 0.0) || c.patience <= 0;
}

struct CurveData {
  const double* t;
  const double* y;
  double (*f)(double t, const double* par);
};

void CurveResidual(const double* par, int m_dat, const void* data, double* fvec, int* /*userbreak*/) {
  const auto* d = static_cast<const CurveData*>(data);
  for (int k = 0; k < m_dat; ++k) {
    fvec[k] = d->y[k] - d->f(d->t[k], par);
  }
}

}  // namespace

void lmmin(int n_par, double* par, int m_dat, const void* data, lm_evaluate_function evaluate,
           const lm_control_struct* control, lm_status_struct* status) {
  status->fnorm = 0.0;
  status->nfev = 0;
  status->outcome = kOutcomeImproperInput;
  status->userbreak = 0;
  if (control == nullptr || evaluate == nullptr || ImproperInput(n_par, par, m_dat, *control)) {
    return;
  }
  const lm_control_struct& c = *control;

  const std::size_t m = static_cast<std::size_t>(m_dat);
  const std::size_t n = static_cast<std::size_t>(n_par);
  std::vector<double> x, fvec, diag, fjac, qtf, wa1, wa2, wa3, wa4;
  std::vector<int> ipvt;
  Trampoline t(data, evaluate);
  try {
    if (m > static_cast<std::size_t>(INT_MAX) / n) {
      status->outcome = kOutcomeNoMemory;
      return;
    }
    x.assign(par, par + n);
    fvec.resize(m);
    diag.assign(n, 1.0);
    fjac.resize(m * n);
    ipvt.resize(n);
    qtf.resize(n);
    wa1.resize(n);
    wa2.resize(n);
    wa3.resize(n);
    wa4.resize(m);
    t.zero_par.reserve(n);
    t.last_point.reserve(n);
  } catch (const std::bad_alloc&) {
    status->outcome = kOutcomeNoMemory;
    return;
  }

  const long long maxfev = std::min<long long>(static_cast<long long>(c.patience) * (n_par + 1), INT_MAX);
  const int mode = c.scale_diag != 0 ? 1 : 2;
  int nfev = 0;
  const int info = lmdif(LmdifCallback, &t, m_dat, n_par, x.data(), fvec.data(), c.ftol, c.xtol, c.gtol,
                         static_cast<int>(maxfev), c.epsilon, diag.data(), mode, c.stepbound, 0, &nfev, fjac.data(),
                         m_dat, ipvt.data(), qtf.data(), wa1.data(), wa2.data(), wa3.data(), wa4.data());

  status->nfev = t.nfev;
  if (t.zero_found) {
    std::copy(t.zero_par.begin(), t.zero_par.end(), par);
    status->fnorm = t.zero_norm;
    status->outcome = kOutcomeZero;
    return;
  }
  // lmdif keeps x and fvec of the last accepted point, also when stopped
  // at a trial step.
  const bool stopped = t.error || t.userbreak != 0;
  const std::vector<double>& result = stopped && t.stopped_in_jacobian ? t.last_point : x;
  std::copy(result.begin(), result.end(), par);
  status->fnorm = enorm(m_dat, fvec.data());
  if (t.error) {
    std::rethrow_exception(t.error);
  }
  if (t.userbreak != 0) {
    status->userbreak = t.userbreak;
    status->outcome = kOutcomeUserBreak;
    return;
  }
  status->outcome = (info >= 1 && info <= 8) ? info : kOutcomeImproperInput;
}

void lmcurve(int n_par, double* par, int m_dat, const double* t, const double* y,
             double (*f)(double t, const double* par), const lm_control_struct* control, lm_status_struct* status) {
  if (t == nullptr || y == nullptr || f == nullptr) {
    status->fnorm = 0.0;
    status->nfev = 0;
    status->outcome = kOutcomeImproperInput;
    status->userbreak = 0;
    return;
  }
  const CurveData data{t, y, f};
  lmmin(n_par, par, m_dat, &data, CurveResidual, control, status);
}

const char* FitOutcomeText(int outcome) {
  static const char* const kTexts[] = {
      "success (sum of squares below underflow limit)",
      "success (the relative error in the sum of squares is at most tol)",
      "success (the relative error between x and the solution is at most tol)",
      "success (both errors are at most tol)",
      "trapped by degeneracy (fvec is orthogonal to the columns of the jacobian)",
      "timeout (number of calls to fcn has reached maxcall*(n+1))",
      "failure (ftol<tol: cannot reduce sum of squares any further)",
      "failure (xtol<tol: cannot improve approximate solution any further)",
      "failure (gtol<tol: cannot improve approximate solution any further)",
      "exception (not enough memory)",
      "fatal coding error (improper input parameters)",
      "exception (break requested within function evaluation)",
  };
  if (outcome < 0 || outcome >= static_cast<int>(sizeof(kTexts) / sizeof(kTexts[0]))) {
    return "";
  }
  return kTexts[outcome];
}

}  // namespace sorvik::tools
