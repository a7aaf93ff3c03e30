// Single-ion spectra per second: 100 000 samples, 100 windows, with fixed
// levels, levels from data and levels by the histogram method, against a
// plain loop that only turns the same spectrum into codes.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "QxToolDll.h"

namespace {

constexpr int kSamples = 100000;
constexpr int kWindows = 100;

// Codes of seeded noise around 50 (deviation 2) with a pulse in about
// every third window; one code per signal unit.
std::vector<float> MakeSpectrum() {
  std::mt19937 rng(17u);
  std::normal_distribution<double> noise(50.0, 2.0);
  std::vector<float> s(kSamples);
  for (int i = 0; i < kSamples; ++i) {
    s[i] = static_cast<float>(std::round(noise(rng)));
  }
  for (int w = 0; w < kWindows; w += 3) {
    const int at = 1000 * w + 520;
    for (int k = 0; k < 4; ++k) {
      s[at + k] += 60.0f + 20.0f * k;
    }
  }
  return s;
}

// Windows 500..550 of every thousand samples, masses equal to samples.
void SetUpProcessor(double levelsFromData) {
  std::vector<double> lo, hi;
  for (int w = 0; w < kWindows; ++w) {
    lo.push_back(1000.0 * w + 500.0);
    hi.push_back(1000.0 * w + 550.0);
  }
  _QxSiInitializeHistograms(kWindows, lo.data(), hi.data(), nullptr);
  _QxSiSetProcessingOptions("MassCalibMode", 2, -1);
  _QxSiSetProcessingOptions("MassCalibParam1", 1.0, -1);
  _QxSiSetProcessingOptions("MassCalibParam3", 1.0, -1);
  _QxSiSetProcessingOptions("FullScale", 256.0, -1);
  _QxSiSetProcessingOptions("Baseline", 50.0, -1);
  _QxSiSetProcessingOptions("Threshold", 62.0, -1);
  _QxSiSetProcessingOptions("BaselineAndThresholdFromData", levelsFromData, -1);
}

void ProcessSpectra(benchmark::State& state, double levelsFromData) {
  std::vector<float> s = MakeSpectrum();
  SetUpProcessor(levelsFromData);
  for (auto _ : state) {
    float baseline = 0.0f;
    float threshold = 0.0f;
    if (_QxSiProcessSpectrum(s.data(), kSamples, 0, &baseline, &threshold) != QxSuccess) {
      state.SkipWithError("spectrum refused");
      break;
    }
    benchmark::DoNotOptimize(threshold);
  }
  _QxSiCleanup();
  state.SetItemsProcessed(state.iterations());
}

void BM_SingleIonFixedLevels(benchmark::State& state) { ProcessSpectra(state, 0.0); }
BENCHMARK(BM_SingleIonFixedLevels);

void BM_SingleIonLevelsFromData(benchmark::State& state) { ProcessSpectra(state, 1.0); }
BENCHMARK(BM_SingleIonLevelsFromData);

void BM_SingleIonLevelsByHistogram(benchmark::State& state) { ProcessSpectra(state, 2.0); }
BENCHMARK(BM_SingleIonLevelsByHistogram);

// The anchor: the same spectrum rounded to codes, half away from zero.
void BM_AnchorSpectrumToCodes(benchmark::State& state) {
  std::vector<float> s = MakeSpectrum();
  std::vector<int32_t> codes(kSamples);
  const float f = 1.0f;
  for (auto _ : state) {
    for (int i = 0; i < kSamples; ++i) {
      const float v = s[i] * f;
      codes[i] = static_cast<int32_t>(v >= 0.0f ? std::trunc(v + 0.5f) : std::trunc(v - 0.5f));
    }
    benchmark::DoNotOptimize(codes.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AnchorSpectrumToCodes);

}  // namespace

BENCHMARK_MAIN();
