// Peak-window integration over a long spectrum, and brute-force
// calibration of a synthetic spectrum.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "QxToolDll.h"

namespace {

constexpr int kSamples = 100000;
constexpr int kWindows = 500;

// Law i = 8000*sqrt(m) + 500: masses 0..140 span the spectrum.
double gParams[2] = {8000.0, 500.0};

// Values cycle through 0..9.99 in steps of 0.01 in a scattered order, e.g. k=1 gives 7919 % 1000 =
// 919, so 9.19; the largest product, 99999 * 7919, still fits in an int.
std::vector<float> FloatSpectrum() {
  std::vector<float> s(kSamples);
  for (int k = 0; k < kSamples; ++k) {
    s[k] = static_cast<float>((k * 7919) % 1000) * 0.01f;
  }
  return s;
}

// 500 windows of 0.2 Th spread over the mass range.
std::vector<PeakParameter> Windows() {
  std::vector<PeakParameter> peaks(kWindows);
  for (int p = 0; p < kWindows; ++p) {
    std::strcpy(peaks[p].label, "w");
    // Centres run from 1.0 to 1.0 + 0.27 * 499 = 135.73, inside the 0..140 range that gParams
    // spans.
    peaks[p].mass = 1.0f + 0.27f * static_cast<float>(p);
    peaks[p].loMass = peaks[p].mass - 0.1f;
    peaks[p].hiMass = peaks[p].mass + 0.1f;
  }
  return peaks;
}

void IntegrateWindows(benchmark::State& state) {
  const int algorithm = static_cast<int>(state.range(0));
  std::vector<float> spectrum = FloatSpectrum();
  std::vector<PeakParameter> peaks = Windows();
  std::vector<float> result(kWindows);
  for (auto _ : state) {
    const QxRetVal rc = _QxIntegrateTofSpectrum(spectrum.data(), kSamples, 1.0f, 0, gParams, kWindows, peaks.data(),
                                                result.data(), algorithm, nullptr);
    if (rc != QxSuccess) {
      state.SkipWithError("integration failed");
      break;
    }
    benchmark::DoNotOptimize(result.data());
  }
  // One item is one integrated window.
  state.SetItemsProcessed(state.iterations() * kWindows);
}
BENCHMARK(IntegrateWindows)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// Ten Gaussian peaks at known masses under i = p1*sqrt(m) + p2.
std::vector<double> CalibrationSpectrum(double p1, double p2, int nbrSamples) {
  const double masses[] = {18, 28, 32, 40, 44, 57, 69, 78, 91, 106};
  std::vector<double> s(nbrSamples, 1.0);
  int n = 0;
  for (double m : masses) {
    // Peaks are placed by sample index, e.g. mode 0 and mass 18 gives 3250.2 * 4.243 + 111.1,
    // about 13901.
    const double centre = p1 * std::sqrt(m) + p2;
    // The heights spread over 300..1000, e.g. n=1 gives 7 % 15 = 7, so 650.
    const double height = 300.0 + 50.0 * ((n++ * 7) % 15);
    // Only the 21 samples around each centre are raised; all other samples keep the base value
    // 1.0.
    for (int k = static_cast<int>(centre) - 10; k <= static_cast<int>(centre) + 10; ++k) {
      const double z = (k - centre) / 1.2;
      s[k] += height * std::exp(-0.5 * z * z);
    }
  }
  return s;
}

void BruteForceCalibrate(benchmark::State& state) {
  const unsigned char mode = static_cast<unsigned char>(state.range(0));
  // For mode 1, mass 106 falls near index 66589, so its last raised sample (about 66598) stays
  // below the 67000 samples.
  const double p1True = mode == 0 ? 3250.2 : 6543.2;
  const double p2True = mode == 0 ? 111.1 : -777.7;
  const int nbrSamples = mode == 0 ? 34000 : 67000;
  std::vector<double> spectrum = CalibrationSpectrum(p1True, p2True, nbrSamples);
  double p1 = 0.0;
  double p2 = 0.0;
  for (auto _ : state) {
    if (_QxBruteForceCalibrate(nbrSamples, spectrum.data(), 10, mode, 0, 2000, 1.0, &p1, &p2) != QxSuccess) {
      state.SkipWithError("calibration failed");
      break;
    }
    benchmark::DoNotOptimize(p1);
  }
  // Reports the fitted values from the last iteration, to set beside the true ones above.
  state.counters["p1"] = p1;
  state.counters["p2"] = p2;
}
BENCHMARK(BruteForceCalibrate)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
