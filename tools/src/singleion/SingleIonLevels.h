// Baseline and threshold of a single-ion spectrum, in digitiser codes.
//
// Fixed levels come from the options; levels from data take the baseline
// samples of a window of the spectrum: those within NbrStdDevs standard
// deviations of the window's mean, or (histogram method) within the
// narrower half-width of an asymmetric Gaussian fitted to the histogram of
// the window's codes. Their mean is the baseline, and NbrStdDevs of their
// deviation above it (below for negative signals) the threshold.
//
// Thread-safety: plain functions without state.
#ifndef SORVIK_TOOLS_SINGLE_ION_LEVELS_H_
#define SORVIK_TOOLS_SINGLE_ION_LEVELS_H_

#include <cstdint>

#include "peaks/PeakModel.h"
#include "singleion/SingleIonOptions.h"

namespace sorvik::tools {

struct MeanDeviation {
  double mean;       // 0 for no values
  double deviation;  // 1.0 for fewer than three values or no spread
};

// Running (Welford) mean and sample deviation of the values added.
class RunningDeviation {
 public:
  void Add(double x) {
    ++n_;
    const double previous = mean_;
    mean_ += (x - previous) / static_cast<double>(n_);
    q_ += (x - previous) * (x - mean_);
  }
  MeanDeviation Result() const;

 private:
  long long n_ = 0;
  double mean_ = 0.0;
  double q_ = 0.0;
};

// RunningDeviation of values[0..n-1].
MeanDeviation MeanAndDeviation(const int32_t* values, int n);

// Half away from zero: trunc(v + 0.5) for v >= 0, trunc(v - 0.5) below.
float RoundHalfAway(float v);
double RoundHalfAway(double v);

// A rounded value as a code, held to the int32 range; `ifNaN` for NaN.
int32_t SaturatedCode(double rounded, int32_t ifNaN);

struct Levels {
  int32_t baseline;   // codes
  int32_t threshold;  // codes
  float baselineFound;
  float thresholdFound;
};

// The fixed levels of the options, with f the conversion factor.
Levels FixedLevels(const SiProcessingOptions& options, float f);

// Levels from codes[start..end]. With the histogram method the fit's seven
// values are stored in *histogramFit.
// REQUIRES: 0 <= start <= end; codes holds end + 1 values.
Levels LevelsFromData(const SiProcessingOptions& options, float f, const int32_t* codes, int start, int end,
                      PeakModel* histogramFit);

}  // namespace sorvik::tools

#endif  // SORVIK_TOOLS_SINGLE_ION_LEVELS_H_
