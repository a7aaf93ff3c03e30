// Brute-force mass calibration: finds p1 and p2 of the standard law
// i = p1*sqrt(m) + p2 from a raw spectrum alone, without reference masses.
//
// The calibrator blanks the start of the spectrum, picks the strongest
// peaks, and searches a grid of (p1, p2) for the pair under which the
// picked peaks lie closest to integer masses, then refines the pair on
// ever finer grids. One object serves one calibration.
//
// Times (timeOffset, blankingTime) and sampleInterval share one unit:
// a time divided by sampleInterval is a number of samples.
//
// Thread-safety: an object belongs to one thread; objects share nothing.
#ifndef SORVIK_TOOLS_BRUTE_FORCE_CALIBRATOR_H_
#define SORVIK_TOOLS_BRUTE_FORCE_CALIBRATOR_H_

#include <cstdint>
#include <vector>

namespace sorvik::tools {

// Most (p1, p2) pairs one coarse search may cost. Far above what any real
// sample interval asks for (mode 1 costs about 2.7 million pairs, mode 0
// about 160 thousand at one sample per time unit).
constexpr double kMaxBruteForceGridPairs = 1e8;

class BruteForceCalibrator {
 public:
  enum class Outcome {
    kDone,
    // The search would not end, or not within kMaxBruteForceGridPairs
    // pairs: a sample interval that is not a positive finite number, or
    // one so small (or an offset so large) that the grid explodes.
    kRefused,
  };

  // Keeps a private copy of spectrum[0..nbrSamples-1].
  BruteForceCalibrator(const double* spectrum, int nbrSamples, int32_t timeOffset, int32_t blankingTime,
                       float sampleInterval);
  BruteForceCalibrator(const BruteForceCalibrator&) = delete;
  BruteForceCalibrator& operator=(const BruteForceCalibrator&) = delete;

  // Mode 0: the three p1 windows of a short, medium and long flight path,
  // refined down to 3e-6. Mode 1: one wide window, refined down to 5e-6.
  // Any other mode does nothing. On kDone stores the pair in p1, p2
  // (0.0, 0.0 for another mode). On kRefused stores 0.0 in both and has
  // searched nothing.
  Outcome Run(int mode, int nbrPeaks, double& p1, double& p2);

  // The steps of Run, for callers that look inside.

  // Zeroes the first trunc((blankingTime - timeOffset + 700) / sampleInterval)
  // samples when that count lies in 0..length-1; otherwise nothing.
  void Blank();
  // Appends the nbrPeaks strongest remaining samples to PeakPositions(),
  // zeroing each picked peak as far again beyond its half-height points.
  void PickPeaks(int nbrPeaks);
  // Sum over the picked peaks of the distance of their mass under (p1, p2)
  // from the nearest integer; 0 with no peaks. Infinite when a mass is not
  // a number or lies beyond the int32 range, so such a pair never wins.
  double Cost(double p1, double p2) const;
  // Costs every pair a + k*s <= b, c + l*t <= e and stores the first pair of
  // least cost in p1, p2 (unchanged when no cost is below 1e100). Returns
  // that cost (1e100 when none).
  // REQUIRES: GridPoints(a, b, s) and GridPoints(c, e, t) are not negative.
  double GridSearch(double a, double b, double s, double c, double e, double t, double& p1, double& p2) const;
  // From (p1, p2), costs the 11 x 11 pairs within 5 steps of it, moves to
  // the best, divides step by 10, and repeats while step >= limit.
  // REQUIRES: step > 0, limit > 0.
  void Refine(double step, double limit, double& p1, double& p2) const;

  // Number of grid values a, a + s, ... not above b (0 when b < a), or -1
  // when the range cannot be walked in steps of s: a bound not finite, s
  // not positive, or a bound so large that s is lost beside it.
  static double GridPoints(double a, double b, double s);

  const std::vector<double>& Spectrum() const { return spectrum_; }
  const std::vector<int32_t>& PeakPositions() const { return peakPositions_; }

 private:
  int32_t blankingTime_ = 2000;
  int32_t timeOffset_ = 0;
  float sampleInterval_ = 1.0f;
  std::vector<double> spectrum_;
  std::vector<int32_t> peakPositions_;
};

}  // namespace sorvik::tools

#endif  // SORVIK_TOOLS_BRUTE_FORCE_CALIBRATOR_H_
