// The one least-squares fitter of QxToolDll.
//
// Every fit of the library (mass calibrations, peak fits, pulse-height fits)
// calls `lmmin` or `lmcurve` here. The calling style is lmfit's (a control
// record in, a status record out, a residual callback with a user-data
// pointer); the minimisation itself is MINPACK's `lmdif` (cminpack):
//   epsilon -> epsfcn, stepbound -> factor,
//   patience -> at most patience * (n_par + 1) residual evaluations,
//   scale_diag 1 -> automatic variable scaling, 0 -> no scaling.
//
// Outcome codes (lm_status_struct::outcome):
//   0      the residual norm was at or below DBL_MIN at the start or after a
//          trial step; the fit stopped there with those parameters
//   1..8   MINPACK's own termination reasons, same numbers
//   9      not enough memory
//   10     improper input (no parameters, fewer data than parameters,
//          negative tolerances, stepbound or patience not positive)
//   11     the residual callback asked to stop (*userbreak set non-zero)
// FitOutcomeText gives the text of each.
//
// Thread-safety: lmmin and lmcurve keep no state between calls; several
// threads may fit at once as long as each uses its own arrays.
#ifndef SORVIK_TOOLS_LM_FIT_H_
#define SORVIK_TOOLS_LM_FIT_H_

namespace sorvik::tools {

struct lm_control_struct {
  double ftol;       // relative error wanted in the sum of squares
  double xtol;       // relative error wanted in the parameters
  double gtol;       // orthogonality wanted between residuals and Jacobian
  double epsilon;    // step for the forward-difference Jacobian
  double stepbound;  // initial bound on the step, relative to the parameters
  int patience;      // evaluations allowed per (n_par + 1)
  int scale_diag;    // 1: scale the variables by the Jacobian's column norms
  int printflags;    // accepted for lmfit compatibility; nothing is printed
};

struct lm_status_struct {
  double fnorm;   // Euclidean norm of the residual vector at the result
  int nfev;       // residual evaluations made
  int outcome;    // 0..11, see above
  int userbreak;  // set when the callback asked to stop
};

// The control values every fit of the library starts from: the tolerances
// and epsilon 30 times the double machine epsilon, stepbound 100,
// patience 100, scale_diag 1, printflags 0.
extern const lm_control_struct lm_control_double;

// Computes the m_dat residuals fvec at par. Setting *userbreak non-zero
// stops the fit with outcome 11. An exception thrown here stops the fit and
// is rethrown from lmmin. In both cases par then holds the last accepted
// parameters.
using lm_evaluate_function = void (*)(const double* par, int m_dat, const void* data, double* fvec, int* userbreak);

// Minimises the sum of squares of the residuals over the n_par values in
// par, starting from their current contents.
// On return: par holds the best parameters found (unchanged when the input
// was improper), *status the residual norm at par, the evaluation count and
// the outcome.
// REQUIRES: par holds n_par values; status is not null; control is not null.
void lmmin(int n_par, double* par, int m_dat, const void* data, lm_evaluate_function evaluate,
           const lm_control_struct* control, lm_status_struct* status);

// Fits the curve y = f(t, par) to the m_dat points (t[k], y[k]) with the
// residuals y[k] - f(t[k], par); otherwise as lmmin.
void lmcurve(int n_par, double* par, int m_dat, const double* t, const double* y,
             double (*f)(double t, const double* par), const lm_control_struct* control, lm_status_struct* status);

// The text of an outcome code 0..11; an empty text for any other code.
const char* FitOutcomeText(int outcome);

}  // namespace sorvik::tools

#endif  // SORVIK_TOOLS_LM_FIT_H_
