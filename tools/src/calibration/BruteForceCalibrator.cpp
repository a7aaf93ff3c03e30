/*
 * Carries out the calibration steps on a private copy of the spectrum. Run checks the mode and
 * sample interval, builds its windows and prices their grids before any work. Only then does it
 * blank the spectrum, pick peaks, search each window and refine the best pair. Blank and PickPeaks
 * overwrite the copy, and PickPeaks appends to the positions that Cost reads, so the steps assume
 * this order on a fresh object.
 */
#include "calibration/BruteForceCalibrator.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace sorvik::tools {
namespace {

// Above any finite cost, so the first finite cost always replaces it; an infinite cost never does.
constexpr double kNoCost = 1e100;
// A step smaller than this fraction of a bound is lost (or nearly so) when
// added to it; such a grid would not advance.
constexpr double kStepResolution = 0x1p-40;

// One rectangle of the coarse search: p1 runs from a to b in steps of s, and p2 from c to e in
// steps of t.
struct Window {
  double a, b, s;  // p1
  double c, e, t;  // p2
};

}  // namespace

// A negative sample count leaves the copy empty.
BruteForceCalibrator::BruteForceCalibrator(const double* spectrum, int nbrSamples, int32_t timeOffset,
                                           int32_t blankingTime, float sampleInterval)
    : blankingTime_(blankingTime),
      timeOffset_(timeOffset),
      sampleInterval_(sampleInterval),
      spectrum_(spectrum, spectrum + (nbrSamples > 0 ? nbrSamples : 0)) {}

double BruteForceCalibrator::GridPoints(double a, double b, double s) {
  if (!std::isfinite(a) || !std::isfinite(b) || !std::isfinite(s) || !(s > 0.0)) {
    return -1.0;
  }
  if (std::max(std::fabs(a), std::fabs(b)) * kStepResolution > s) {
    return -1.0;
  }
  if (b < a) {
    return 0.0;
  }
  // For example, a=500, b=840, s=3 gives floor(340/3)+1 = 114 points.
  return std::floor((b - a) / s) + 1.0;
}

void BruteForceCalibrator::Blank() {
  // Worked in double, so the int32 difference cannot overflow. For example, blanking 2000, offset
  // 0 and interval 1 zero the first 2700 samples.
  const double times = static_cast<double>(blankingTime_) - static_cast<double>(timeOffset_) + 700.0;
  const float samples = static_cast<float>(times) / sampleInterval_;
  // Compared before the conversion, so a count beyond any index (or not a
  // number) blanks nothing instead of converting undefinedly.
  const double count = std::trunc(static_cast<double>(samples));
  // A count equal to the length is refused too, so a blanking that would cover the whole spectrum
  // leaves it untouched.
  if (count >= 0.0 && count < static_cast<double>(spectrum_.size())) {
    std::fill(spectrum_.begin(), spectrum_.begin() + static_cast<std::ptrdiff_t>(count), 0.0);
  }
}

void BruteForceCalibrator::PickPeaks(int nbrPeaks) {
  if (spectrum_.empty()) {
    return;
  }
  const int64_t length = static_cast<int64_t>(spectrum_.size());
  // Each pass takes the first maximum (a strict > keeps the earliest on ties). Once everything
  // left is zero, index 0 is picked on each further pass.
  for (int n = 0; n < nbrPeaks; ++n) {
    int64_t k = 0;
    for (int64_t i = 1; i < length; ++i) {
      if (spectrum_[i] > spectrum_[k]) {
        k = i;
      }
    }
    peakPositions_.push_back(static_cast<int32_t>(k));

    const double h = spectrum_[k] / 2;
    int64_t j = k;
    int64_t l = k;
    // When the peak is not above half its own height (zero or negative), j and l stay at k and
    // only that sample is zeroed.
    if (spectrum_[k] > h) {
      while (j < length - 1 && spectrum_[j] > h) {
        ++j;
      }
      while (l > 0 && spectrum_[l] > h) {
        --l;
      }
    }
    // The zeroed span reaches as far beyond each half-height point again. For example, k=100,
    // l=96, j=103 zeroes 92..106, clamped to the spectrum.
    const int64_t first = std::max<int64_t>(0, 2 * l - k);
    const int64_t last = std::min<int64_t>(2 * j - k, length - 1);
    for (int64_t i = first; i <= last; ++i) {
      spectrum_[i] = 0.0;
    }
  }
}

// The expression expands ((pos - p2) / p1)^2. For example, p1=2 and p2=10 map position 30 to 100
// (cost 0) and position 31 to 110.25 (cost 0.25).
double BruteForceCalibrator::Cost(double p1, double p2) const {
  if (peakPositions_.empty()) {
    return 0.0;
  }
  if (p1 == 0.0) {
    return HUGE_VAL;
  }
  const double p1p1 = p1 * p1;
  const double offset = (p2 / p1) * (p2 / p1);
  double cost = 0.0;
  for (int32_t position : peakPositions_) {
    const double pos = static_cast<double>(position);
    const double ratio = pos / p1;
    const double x = ratio * ratio - 2 * pos * p2 / p1p1 + offset;
    // The negated comparison also catches NaN and infinity before the int32 conversion.
    if (!(std::fabs(x) < 2147483647.0)) {
      return HUGE_VAL;
    }
    const int32_t r = static_cast<int32_t>(std::trunc(x + 0.5));
    cost += std::fabs(x - r);
  }
  return cost;
}

// Each grid value is computed as a + i*s rather than summed step by step, so rounding does not
// build up. A bound that is NaN ends the loop at once. p1 is the outer loop, and a strict < keeps
// the first pair in that order.
double BruteForceCalibrator::GridSearch(double a, double b, double s, double c, double e, double t, double& p1,
                                        double& p2) const {
  double best = kNoCost;
  for (int64_t i = 0;; ++i) {
    const double q1 = a + static_cast<double>(i) * s;
    if (!(q1 <= b)) {
      break;
    }
    for (int64_t k = 0;; ++k) {
      const double q2 = c + static_cast<double>(k) * t;
      if (!(q2 <= e)) {
        break;
      }
      const double cost = Cost(q1, q2);
      if (cost < best) {
        best = cost;
        p1 = q1;
        p2 = q2;
      }
    }
  }
  return best;
}

// Each round is centred on the last best pair, which is in its own grid, so the best cost never
// rises. Starting at 3 with limit 1e-6, the steps run 3, 0.3, ... down to 3e-6, which is seven
// rounds of 121 costs each.
void BruteForceCalibrator::Refine(double step, double limit, double& p1, double& p2) const {
  while (step >= limit) {
    const double centre1 = p1;
    const double centre2 = p2;
    double best = kNoCost;
    for (int i = -5; i <= 5; ++i) {
      const double q1 = centre1 + i * step;
      for (int k = -5; k <= 5; ++k) {
        const double q2 = centre2 + k * step;
        const double cost = Cost(q1, q2);
        if (cost < best) {
          best = cost;
          p1 = q1;
          p2 = q2;
        }
      }
    }
    step /= 10;
  }
}

BruteForceCalibrator::Outcome BruteForceCalibrator::Run(int mode, int nbrPeaks, double& p1, double& p2) {
  p1 = 0.0;
  p2 = 0.0;
  if (mode != 0 && mode != 1) {
    return Outcome::kDone;
  }
  if (!std::isfinite(sampleInterval_) || !(sampleInterval_ > 0.0f)) {
    return Outcome::kRefused;
  }
  // The time offset in samples, worked in float; it shifts the p2 windows.
  const double d = static_cast<double>(static_cast<float>(timeOffset_) / sampleInterval_);
  std::vector<Window> windows;
  if (mode == 0) {
    for (const auto& [from, to] : {std::pair{500, 840}, std::pair{1500, 1900}, std::pair{3000, 3700}}) {
      windows.push_back({static_cast<double>(from / sampleInterval_), static_cast<double>(to / sampleInterval_), 3.0,
                         -d, 1000.0 - d, 3.0});
    }
  } else {
    // At interval 1, this grid is (16900/5+1) * (4000/5+1) = 3381 * 801 = 2,708,181 pairs.
    windows.push_back({100.0, 17000.0, 5.0, -2000.0 - d, 2000.0 - d, 5.0});
  }
  // The grid is sized before any work: a tiny interval or a huge offset
  // would otherwise make the search run (practically) forever.
  double pairs = 0.0;
  for (const Window& w : windows) {
    const double n1 = GridPoints(w.a, w.b, w.s);
    const double n2 = GridPoints(w.c, w.e, w.t);
    if (n1 < 0.0 || n2 < 0.0) {
      return Outcome::kRefused;
    }
    // For mode 0 at interval 1, the three windows give 114*334 + 134*334 + 234*334 = 160,988
    // pairs.
    pairs += n1 * n2;
  }
  if (pairs > kMaxBruteForceGridPairs) {
    return Outcome::kRefused;
  }

  // Blanking comes before picking, so nothing in the blanked start can be chosen as a peak.
  Blank();
  PickPeaks(nbrPeaks);

  if (mode == 0) {
    double cost[3];
    double q1[3] = {0.0, 0.0, 0.0};
    double q2[3] = {0.0, 0.0, 0.0};
    for (int w = 0; w < 3; ++w) {
      const Window& g = windows[w];
      cost[w] = GridSearch(g.a, g.b, g.s, g.c, g.e, g.t, q1[w], q2[w]);
    }
    // The lowest cost wins, and ties go to the later window: equal costs in windows 0 and 1 below
    // window 2 choose 1, and three equal costs choose 2.
    const int chosen = (cost[0] < cost[1] && cost[0] < cost[2]) ? 0 : (cost[1] < cost[2] ? 1 : 2);
    p1 = q1[chosen];
    p2 = q2[chosen];
    Refine(3.0, 1e-6, p1, p2);
  } else {
    const Window& g = windows[0];
    // The cost is not used. If no pair scores below kNoCost, Refine starts from (0, 0).
    GridSearch(g.a, g.b, g.s, g.c, g.e, g.t, p1, p2);
    Refine(5.0, 1e-6, p1, p2);
  }
  return Outcome::kDone;
}

}  // namespace sorvik::tools
