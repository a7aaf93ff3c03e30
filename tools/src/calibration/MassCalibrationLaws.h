// The six mass-calibration laws, one per calibration mode.
//
//   mode 0  MassCalibration_Std  "i = p1*sqrt(m) + p2"
//   mode 1  MassCalibration_Inv  "i = p1*1/sqrt(m) + p2"
//   mode 2  MassCalibration_3p   "i = p1*m^p3 + p2"
//   mode 3  MassCalibration_4p   "i = p1*sqrt(m) + p2 + p3*(m-p4)^2"
//   mode 4  MassCalibration_5p   "i = p1*sqrt(m) + p2 + p3*m^2 + p4*m + p5"
//   mode 5  MassCalibration_3p2  "m = p1*i^2 + p2*i + p3"
//
// Fewest points a calibration accepts: 1 (Std), 2 (Inv, 3p), 3 (4p, 3p2),
// 5 (5p); the 4p law's final four-parameter fit needs 4 to succeed.
// Thread-safety: as MassCalibration.
#ifndef SORVIK_TOOLS_MASS_CALIBRATION_LAWS_H_
#define SORVIK_TOOLS_MASS_CALIBRATION_LAWS_H_

#include "calibration/MassCalibration.h"

namespace sorvik::tools {

// Mass below 0 maps to sample 0; samples before p2 map to mass 0.
// One point fixes p1 with the held p2; two give the exact line; more are
// fitted from the first two points' line (outcomes 0..3 accepted).
class MassCalibration_Std : public MassCalibration {
 public:
  MassCalibration_Std();
  double Mass2Tof(double mass) const override;
  double Tof2Mass(double sampleIndex) const override;
  bool Calibrate(int nbrPoints, const double* mass, const double* sampleIndex, const double* weight) override;
};

// Mass 0 or below maps to sample 2e9; Tof2Mass has a pole at p2.
// Two points give the exact solution; more are fitted from the held
// parameters (outcomes 1..4 accepted).
class MassCalibration_Inv : public MassCalibration {
 public:
  MassCalibration_Inv();
  double Mass2Tof(double mass) const override;
  double Tof2Mass(double sampleIndex) const override;
  double GetMinMass(int nbrSamples) const override;
  double GetMaxMass(int nbrSamples, double tolerance) const override;
  bool Calibrate(int nbrPoints, const double* mass, const double* sampleIndex, const double* weight) override;
};

// The inversion's stopping test: |Mass2Tof(m) - i| at or below this many
// samples.
inline constexpr double kTolerance3p = 1e-4;
inline constexpr double kTolerance4p = 1e-10;
inline constexpr double kTolerance5p = 1e-8;

// Tof2Mass in closed form, ((i - p2) / p1)^(1/p3), for a rising law
// (p1 > 0, p3 > 0); other laws and indices invert by Newton's method.
class MassCalibration_3p final : public MassCalibration {
 public:
  MassCalibration_3p();
  double Mass2Tof(double mass) const override;
  double Tof2Mass(double sampleIndex) const override;
  void MassAxis(double* axis, int nbrSamples) const override;
  bool Calibrate(int nbrPoints, const double* mass, const double* sampleIndex, const double* weight) override;

  // The inversion by Newton's method from the square-root law's mass
  // (NewtonTof2Mass, tolerance kTolerance3p); the closed form agrees with
  // it within that tolerance.
  double Tof2MassByNewton(double sampleIndex) const;
};

// Tof2Mass by Newton's method (tolerance kTolerance4p). The first fit
// starts from the held p1 and p2.
class MassCalibration_4p final : public MassCalibration {
 public:
  MassCalibration_4p();
  double Mass2Tof(double mass) const override;
  double Tof2Mass(double sampleIndex) const override;
  void MassAxis(double* axis, int nbrSamples) const override;
  bool Calibrate(int nbrPoints, const double* mass, const double* sampleIndex, const double* weight) override;

  // What Tof2Mass returns: Newton's method from the square-root law's mass.
  double Tof2MassByNewton(double sampleIndex) const;
};

// Tof2Mass by Newton's method (tolerance kTolerance5p). The calibration
// fits the polynomial p3..p5 to what the square-root fit leaves over; p1
// and p2 stay those of the square-root fit.
class MassCalibration_5p final : public MassCalibration {
 public:
  MassCalibration_5p();
  double Mass2Tof(double mass) const override;
  double Tof2Mass(double sampleIndex) const override;
  void MassAxis(double* axis, int nbrSamples) const override;
  bool Calibrate(int nbrPoints, const double* mass, const double* sampleIndex, const double* weight) override;

  // What Tof2Mass returns: Newton's method from the square-root law's mass.
  double Tof2MassByNewton(double sampleIndex) const;
};

// Masses whose sample index would be complex map to sample 0.
class MassCalibration_3p2 : public MassCalibration {
 public:
  MassCalibration_3p2();
  double Mass2Tof(double mass) const override;
  double Tof2Mass(double sampleIndex) const override;
  bool Calibrate(int nbrPoints, const double* mass, const double* sampleIndex, const double* weight) override;
};

}  // namespace sorvik::tools

#endif  // SORVIK_TOOLS_MASS_CALIBRATION_LAWS_H_
