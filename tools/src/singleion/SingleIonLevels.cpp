/*
 * Turns one spectrum window into a baseline and a threshold in int32 codes, either straight from
 * the options or from the window's own codes. LevelsFromData first sets bounds at the window's
 * mean plus and minus NbrStdDevs deviations. With the histogram method it may replace them with
 * bounds from a peak fitted to the histogram of the window's codes. It then averages only the
 * codes strictly inside the bounds. The rounding helpers and SaturatedCode turn the resulting
 * doubles into codes held to the int32 range.
 */
#include "singleion/SingleIonLevels.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

#include "peaks/SinglePeakFit.h"
#include "platform/Debug.h"

namespace sorvik::tools {
namespace {

// FitSinglePeak takes this peak type for the baseline histogram, and HistogramBounds reads the
// fitted fwhmLo and fwhmHi of that model.
constexpr int kBaselineHistogramPeakType = 6;  // asymmetric Gauss

// Half away from zero, the direction taken from `sign` rather than v.
double RoundBySign(double v, double sign) { return sign >= 0.0 ? std::trunc(v + 0.5) : std::trunc(v - 0.5); }

struct Bounds {
  double lower;
  double upper;
};

// The occurring codes of codes[start..end] in ascending order (x) with
// their counts (y). Counted in an array over the codes' range when that is
// small, as it is for a baseline, else in a map.
void CodeHistogram(const int32_t* codes, int start, int end, std::vector<double>& x, std::vector<double>& y) {
  // Above 2^20 distinct code values the array would grow too large, so wider spans go to the map;
  // e.g. codes 3..9 give range 7 and seven counters, counts[k] for code 3 + k.
  constexpr int64_t kMaxArrayRange = 1 << 20;
  const auto [lo, hi] = std::minmax_element(codes + start, codes + end + 1);
  // Computed in int64 because a span from INT32_MIN to INT32_MAX is 2^32 codes and would overflow
  // int32; such a span takes the map branch.
  const int64_t range = int64_t{*hi} - *lo + 1;
  if (range <= kMaxArrayRange) {
    std::vector<int> counts(static_cast<std::size_t>(range), 0);
    for (int i = start; i <= end; ++i) {
      ++counts[static_cast<std::size_t>(int64_t{codes[i]} - *lo)];
    }
    for (int64_t k = 0; k < range; ++k) {
      if (counts[k] != 0) {
        // Only codes that occur are pushed, so x is strictly ascending with every y above 0, the
        // same as in the map branch.
        x.push_back(static_cast<double>(*lo + k));
        y.push_back(counts[k]);
      }
    }
    return;
  }
  std::map<int32_t, int> histogram;
  for (int i = start; i <= end; ++i) {
    ++histogram[codes[i]];
  }
  for (const auto& [code, count] : histogram) {
    x.push_back(code);
    y.push_back(count);
  }
}

// Bounds of the codes that count as baseline, from the peak of the codes'
// histogram; false when the fit is not accepted.
bool HistogramBounds(const int32_t* codes, int start, int end, PeakModel* fit, Bounds& bounds) {
  std::vector<double> x, y;
  CodeHistogram(codes, start, end, x, y);
  PeakModel m;
  const SinglePeakOutcome outcome =
      FitSinglePeak(static_cast<int>(y.size()), y.data(), x.data(), kBaselineHistogramPeakType, m);
  *fit = m;
  if (outcome.status != QxSuccess) {
    return false;
  }
  // The narrower half-width is used on both sides; e.g. position 10.4, fwhmLo 2 and fwhmHi 3 give
  // w 2 and bounds 8 and 12, so the strict test later keeps codes 9 to 11.
  const double w = std::min(m.fwhmLo, m.fwhmHi);
  bounds = {RoundBySign(m.position - w, m.position), RoundBySign(m.position + w, m.position)};
  return true;
}

}  // namespace

MeanDeviation RunningDeviation::Result() const {
  // Three or more values with some spread are needed; otherwise the deviation is 1.0, which keeps
  // the bounds and the threshold away from the mean.
  return {mean_, n_ > 2 && q_ > 0.0 ? std::sqrt(q_ / static_cast<double>(n_ - 1)) : 1.0};
}

MeanDeviation MeanAndDeviation(const int32_t* values, int n) {
  RunningDeviation d;
  for (int k = 0; k < n; ++k) {
    d.Add(values[k]);
  }
  return d.Result();
}

float RoundHalfAway(float v) { return v >= 0.0f ? std::trunc(v + 0.5f) : std::trunc(v - 0.5f); }

double RoundHalfAway(double v) { return v >= 0.0 ? std::trunc(v + 0.5) : std::trunc(v - 0.5); }

int32_t SaturatedCode(double rounded, int32_t ifNaN) {
  if (std::isnan(rounded)) {
    return ifNaN;
  }
  // Limits are compared in double, so an infinite value saturates and never reaches the narrowing
  // cast.
  if (rounded >= static_cast<double>(INT32_MAX)) {
    return INT32_MAX;
  }
  if (rounded <= static_cast<double>(INT32_MIN)) {
    return INT32_MIN;
  }
  return static_cast<int32_t>(rounded);
}

Levels FixedLevels(const SiProcessingOptions& options, float f) {
  const float scale = options.levelsInCodes ? 1.0f : f;
  Levels levels;
  // Without levelsInCodes the options are in signal units and are multiplied by f codes per unit;
  // e.g. baseline 5 with f 0.512 gives 2.56, rounded to 3 codes.
  levels.baseline = SaturatedCode(RoundHalfAway(options.baseline * scale), 0);
  levels.threshold = SaturatedCode(RoundHalfAway(options.threshold * scale), 0);
  levels.baselineFound = options.baseline;
  levels.thresholdFound = options.threshold;
  return levels;
}

Levels LevelsFromData(const SiProcessingOptions& options, float f, const int32_t* codes, int start, int end,
                      PeakModel* histogramFit) {
  const double k = options.nbrStdDevs;
  const MeanDeviation window = MeanAndDeviation(codes + start, end - start + 1);
  // These mean-based bounds stay in use when the histogram method is off or its fit fails; e.g.
  // mean 10, deviation 1 and k 6 give 4 and 16, and the strict test keeps 5 to 15.
  Bounds bounds = {RoundBySign(window.mean - k * window.deviation, window.mean),
                   RoundBySign(window.mean + k * window.deviation, window.mean)};
  // HistogramBounds writes bounds only on success, so after a failed fit the mean-based bounds
  // above still hold.
  if (options.levelsByHistogram && !HistogramBounds(codes, start, end, histogramFit, bounds)) {
    platform::DebugOutput(
        "CSingleIon::ProcessSpectrum: Histogram-based determination of baseline samples failed, falling back to "
        "simple standard deviation based algorithm.\n");
  }

  RunningDeviation baselineCodes;
  for (int i = start; i <= end; ++i) {
    if (bounds.lower < codes[i] && codes[i] < bounds.upper) {
      baselineCodes.Add(codes[i]);
    }
  }
  const MeanDeviation b = baselineCodes.Result();
  // With no codes inside the bounds, b is mean 0 and deviation 1.0, so the threshold becomes plus
  // or minus k codes.
  const double threshold = options.negativeSignal ? b.mean - k * b.deviation : b.mean + k * b.deviation;

  Levels levels;
  // The reported levels are divided back into signal units unless levels are kept in codes, while
  // the levels actually used below stay in codes.
  levels.baselineFound = static_cast<float>(options.levelsInCodes ? b.mean : b.mean / f);
  levels.thresholdFound = static_cast<float>(options.levelsInCodes ? threshold : threshold / f);
  levels.baseline = SaturatedCode(RoundHalfAway(b.mean), 0);
  levels.threshold = SaturatedCode(RoundHalfAway(threshold), 0);
  return levels;
}

}  // namespace sorvik::tools
