// Peak fits per second: single peaks of type 0 and type 11 on 64 points and
// a 50-peak fit on 2000 points, against a plain three-parameter Gaussian
// fitted with the fitter directly to the type-0 points.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "QxToolDll.h"
#include "fitting/LmFit.h"

namespace {

constexpr int kPoints = 64;
constexpr double kGaussExponent = -2.772588722239781;

struct Points {
  std::vector<double> x, y;
};

// 64 points of a peak at 31.7 (height 100, FWHM 6) with seeded noise; the
// type-11 points add a baseline, unequal widths and a Lorentz share.
Points SinglePeakPoints(bool full) {
  std::mt19937 rng(5u);
  std::normal_distribution<double> noise(0.0, 0.5);
  double params[7] = {0.0, 0.0, 100.0, 6.0, 6.0, 31.7, 0.0};
  if (full) {
    double more[7] = {10.0, 0.1, 100.0, 5.0, 8.0, 31.7, 0.3};
    std::copy(more, more + 7, params);
  }
  Points p;
  for (int k = 0; k < kPoints; ++k) {
    p.x.push_back(k);
    p.y.push_back(_QxEvalSinglePeak(k, params) + noise(rng));
  }
  return p;
}

void FitSinglePeak(benchmark::State& state, int type) {
  Points p = SinglePeakPoints(type == 11);
  for (auto _ : state) {
    double params[7] = {};
    if (_QxFitSinglePeak2(kPoints, p.y.data(), p.x.data(), type, params) != QxSuccess) {
      state.SkipWithError("fit not accepted");
      break;
    }
    benchmark::DoNotOptimize(params);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_FitSinglePeakType0(benchmark::State& state) { FitSinglePeak(state, 0); }
BENCHMARK(BM_FitSinglePeakType0);

void BM_FitSinglePeakType11(benchmark::State& state) { FitSinglePeak(state, 11); }
BENCHMARK(BM_FitSinglePeakType11);

double PlainGauss(double x, const double* p) {
  const double d = x - p[2];
  return p[0] * std::exp(kGaussExponent * d * d / (p[1] * p[1]));
}

// The anchor: the same points, the same start as type 0 takes from its
// estimate, one lmcurve call.
void BM_AnchorPlainGaussLmcurve(benchmark::State& state) {
  Points p = SinglePeakPoints(false);
  double start[7] = {};
  _QxFitSinglePeak2(kPoints, p.y.data(), p.x.data(), -1, start);
  for (auto _ : state) {
    double par[3] = {start[2], start[3], start[5]};
    sorvik::tools::lm_status_struct status{};
    sorvik::tools::lmcurve(3, par, kPoints, p.x.data(), p.y.data(), PlainGauss, &sorvik::tools::lm_control_double,
                           &status);
    if (status.outcome > 4) {
      state.SkipWithError("fit not accepted");
      break;
    }
    benchmark::DoNotOptimize(par);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AnchorPlainGaussLmcurve);

// 50 Gaussians of one width, 40 samples apart, on a sloped baseline; the
// amplitudes, baseline and width are fitted from nothing.
void BM_MultiPeakFit50Peaks2000Points(benchmark::State& state) {
  constexpr int kPeaks = 50;
  constexpr int kSamples = 2000;
  std::vector<double> positions, amplitudes;
  std::mt19937 rng(9u);
  std::uniform_real_distribution<double> height(20.0, 200.0);
  for (int j = 0; j < kPeaks; ++j) {
    positions.push_back(20.0 + 40.0 * j + 0.3 * (j % 7));
    amplitudes.push_back(height(rng));
  }
  double truth[6] = {5.0, 0.002, 7.0, 7.0, 0.0, 0.0};
  std::normal_distribution<double> noise(0.0, 0.5);
  std::vector<double> x, y;
  for (int k = 0; k < kSamples; ++k) {
    x.push_back(k);
    y.push_back(_QxEvalMultiPeak(k, kPeaks, positions.data(), amplitudes.data(), truth) + noise(rng));
  }
  constexpr int kOptions = (1 << 3) | (1 << 4);
  for (auto _ : state) {
    std::vector<double> a(kPeaks, 0.0);
    double shape[6] = {0.0, 0.0, 5.0, 5.0, 0.0, 0.0};
    if (_QxMultiPeakFit(kSamples, x.data(), y.data(), kPeaks, positions.data(), a.data(), shape, kOptions) !=
        QxSuccess) {
      state.SkipWithError("fit not accepted");
      break;
    }
    benchmark::DoNotOptimize(a.data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MultiPeakFit50Peaks2000Points)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
