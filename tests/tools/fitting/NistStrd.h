// Reference problems for the fitter: NIST Statistical Reference Datasets,
// nonlinear regression, lower difficulty (https://www.itl.nist.gov/div898/strd/nls/):
// DanWood (y = b1*x^b2) and Misra1a (y = b1*(1 - exp(-b2*x))). Data, both
// published start points and the certified values, typed from the NIST
// pages.
#ifndef SORVIK_TESTS_TOOLS_NIST_STRD_H_
#define SORVIK_TESTS_TOOLS_NIST_STRD_H_

#include <cmath>
#include <vector>

namespace sorvik::test::nist {

struct Problem {
  const char* name;
  double (*model)(double x, const double* b);
  std::vector<double> x;
  std::vector<double> y;
  std::vector<std::vector<double>> starts;
  std::vector<double> certified;
  double certifiedResidualSumOfSquares;
};

inline double DanWoodModel(double x, const double* b) { return b[0] * std::pow(x, b[1]); }
inline double Misra1aModel(double x, const double* b) { return b[0] * (1.0 - std::exp(-b[1] * x)); }

inline const Problem& DanWood() {
  static const Problem p{
      "DanWood",
      DanWoodModel,
      {1.309, 1.471, 1.490, 1.565, 1.611, 1.680},
      {2.138, 3.421, 3.597, 4.340, 4.882, 5.660},
      {{1.0, 5.0}, {0.7, 4.0}},
      {7.6886226176E-01, 3.8604055871E+00},
      4.3173084083E-03,
  };
  return p;
}

inline const Problem& Misra1a() {
  static const Problem p{
      "Misra1a",
      Misra1aModel,
      {77.6, 114.9, 141.1, 190.8, 239.9, 289.0, 332.8, 378.4, 434.8, 477.3, 536.8, 593.1, 689.1, 760.0},
      {10.07, 14.73, 17.94, 23.93, 29.61, 35.18, 40.02, 44.82, 50.76, 55.05, 61.01, 66.40, 75.47, 81.78},
      {{500.0, 1.0E-4}, {250.0, 5.0E-4}},
      {2.3894212918E+02, 5.5015643181E-04},
      1.2455138894E-01,
  };
  return p;
}

}  // namespace sorvik::test::nist

#endif  // SORVIK_TESTS_TOOLS_NIST_STRD_H_
