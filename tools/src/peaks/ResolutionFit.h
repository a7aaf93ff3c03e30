// The resolving power of a mass spectrometer over mass, as a logistic
// curve R(m) = a*(1 - 1/(exp((m - b)/c) + 1)): a is the plateau, b the mass
// of half the plateau, c the width of the rise.
//
// Thread-safety: no shared state.
#ifndef SORVIK_TOOLS_RESOLUTION_FIT_H_
#define SORVIK_TOOLS_RESOLUTION_FIT_H_

#include "QxRetVal.h"

namespace sorvik::tools {

double EvaluateResolution(double a, double b, double c, double mass);

// Fits a, b, c (in/out, the start values on entry) to the points
// (mass[k], resolution[k]). Returns QxSuccess with the fitted values for
// outcomes 0..4, else QxError with a, b, c unchanged. Returns QxError with
// nothing written for a null array or pointer or nbrPoints below 1.
QxRetVal FitResolution(int nbrPoints, const double* mass, const double* resolution, double* a, double* b, double* c);

}  // namespace sorvik::tools

#endif  // SORVIK_TOOLS_RESOLUTION_FIT_H_
