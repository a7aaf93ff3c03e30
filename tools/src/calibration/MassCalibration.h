// Mass-calibration laws: how the mass-to-charge ratio m (Th) of an ion
// relates to its time-of-flight position i (a fractional sample index
// counted from 0).
//
// MassCalibration is the interface; the six laws, one per calibration mode,
// are in MassCalibrationLaws.h and are made by MakeMassCalibration. A law
// holds its parameters p1..pN (params[0..N-1]); they persist between calls
// and some calibrations start from them.
//
// Thread-safety: a law object is not synchronised. The process-wide current
// law (CurrentMassCalibration.h) is guarded by its own lock; other law
// objects belong to the thread that made them.
#ifndef SORVIK_TOOLS_MASS_CALIBRATION_H_
#define SORVIK_TOOLS_MASS_CALIBRATION_H_

#include <memory>
#include <vector>

namespace sorvik::tools {

// Tof2Mass of the laws that invert by Newton's method returns this when the
// inversion does not settle (no solution, a zero derivative, or no
// convergence within kMaxNewtonSteps steps).
constexpr double kMassConversionFailed = -1.0;
constexpr int kMaxNewtonSteps = 100;

constexpr int kMassCalibrationModeCount = 6;
constexpr int kMassCalibrationDescriptionSize = 64;

class MassCalibration {
 public:
  virtual ~MassCalibration() = default;
  MassCalibration(const MassCalibration&) = delete;
  MassCalibration& operator=(const MassCalibration&) = delete;

  // The sample index of `mass`.
  virtual double Mass2Tof(double mass) const = 0;
  // The mass at `sampleIndex`.
  virtual double Tof2Mass(double sampleIndex) const = 0;
  // axis[k] = the mass at sample k for k = 0 .. nbrSamples - 1. The laws
  // that invert by Newton's method interpolate between exact masses a few
  // samples apart and refine each value until it meets the same stopping
  // test, so a value may differ from Tof2Mass(k) within that tolerance.
  // REQUIRES: axis holds nbrSamples values (nothing is written for 0 or
  // less).
  virtual void MassAxis(double* axis, int nbrSamples) const;

  // REQUIRES: 0 <= index < ParamCount().
  virtual double GetParam(int index) const { return params_[index]; }
  // REQUIRES: 0 <= index < ParamCount().
  virtual void SetParam(int index, double value) { params_[index] = value; }

  // The mass at sample 0 (0.0 when that is negative); the inverse law
  // gives the mass at nbrSamples instead.
  virtual double GetMinMass(int nbrSamples) const;
  // The mass at nbrSamples; the inverse law gives the first mass past its
  // pole whose drop to the next sample is not above `tolerance`.
  virtual double GetMaxMass(int nbrSamples, double tolerance) const;

  // Fits the law to nbrPoints points (mass[k], sampleIndex[k]) weighted by
  // weight[k]. On success stores the fitted parameters and StartP1/StartP2
  // and returns true. On failure returns false; the parameters are then
  // whatever the last fit ended with (or unchanged when too few points were
  // given), and a fit that ended with an outcome the law does not accept
  // writes one diagnostic line.
  // REQUIRES: the three arrays hold nbrPoints values; nbrPoints >= 0.
  virtual bool Calibrate(int nbrPoints, const double* mass, const double* sampleIndex, const double* weight) = 0;

  int Mode() const { return mode_; }
  // NUL-terminated, zero-filled to kMassCalibrationDescriptionSize bytes.
  const char* Description() const { return description_; }
  int ParamCount() const { return static_cast<int>(params_.size()); }
  const double* Params() const { return params_.data(); }
  // p1 and p2 of the square-root fit a calibration started from (or the
  // final p1 and p2 of the two-parameter laws). Valid after a successful
  // Calibrate.
  double StartP1() const { return startP1_; }
  double StartP2() const { return startP2_; }

 protected:
  // All parameters start at 0.0.
  MassCalibration(int mode, const char* description, int paramCount);

  // The standard square-root law solved for m with this law's p1 and p2:
  // ((i - p2) / p1)^2, with 1/p1^2 taken as 1e10 when p1 is 0.0.
  double SqrtLawMass(double sampleIndex) const;

  // Inverts Mass2Tof by Newton's method from SqrtLawMass, stopping once
  // |Mass2Tof(m) - i| <= tolerance. `derivative` is dMass2Tof/dm (0.0 for
  // negative m). Bounded to kMaxNewtonSteps; when the tolerance is not
  // reached the best iterate is returned if it lies within 1e-9 * max(1, |i|)
  // samples (double precision can prevent a tight tolerance), else
  // kMassConversionFailed.
  double NewtonTof2Mass(double sampleIndex, double tolerance, double (*derivative)(double m, const double* p)) const;

  // Fits p1, p2 of p1*sqrt(m) + p2 to all points, starting from the line
  // through the points of smallest and largest mass. Stores the result in
  // params_[0..1] and in startP1_/startP2_. Returns the fit's outcome.
  int SqrtStartFit(int nbrPoints, const double* mass, const double* sampleIndex, const double* weight);

  int mode_;
  char description_[kMassCalibrationDescriptionSize];
  std::vector<double> params_;
  double startP1_ = 0.0;
  double startP2_ = 0.0;
};

// The model a calibration fit adjusts: y = model(x, par).
using CalibrationModel = double (*)(double x, const double* par);

struct CalibrationFitData {
  const double* x;
  const double* y;
  const double* weight;  // null: every point weighs 1.0
  CalibrationModel model;
};

// Residual k = (y[k] - model(x[k], par)) * sqrt(weight[k]).
void CalibrationResidual(const double* par, int m_dat, const void* data, double* fvec, int* userbreak);

// One fit of `model` with the library's standard control values; par holds
// the start values and receives the result. Returns the fit's outcome.
int FitCalibrationModel(int n_par, double* par, int nbrPoints, const double* x, const double* y, const double* weight,
                        CalibrationModel model);

// The law of `mode` (0..5) with every parameter 0.0; null for another mode.
std::unique_ptr<MassCalibration> MakeMassCalibration(int mode);
// The parameter count of `mode`'s law; 0 for another mode.
int MassCalibrationParamCount(int mode);

}  // namespace sorvik::tools

#endif  // SORVIK_TOOLS_MASS_CALIBRATION_H_
