// Mass-calibration exports: whole-axis conversions (100 000 samples, one
// export call per sample as SorvikDll and SorvikWS make them, and one
// _QxMakeMqAxis call against mode 0's) and a 20-point calibration, per
// mode.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <vector>

#include "QxToolDll.h"

namespace {

// Times the mass-calibration exports for each of six modes: per-sample time-to-mass and
// mass-to-time calls over a 100 000-sample axis, whole-axis construction compared with mode 0, and
// a 20-point calibration. LawParams supplies each mode's parameters, and the calibration benchmark
// also uses them as the true law that its input indices come from.
constexpr int kSamples = 100000;

// Modes 0 to 4 have their own sets. Any other mode, which here is only 5 from DenseRange(0, 5),
// gets the three-value default.
std::vector<double> LawParams(int mode) {
  switch (mode) {
    case 0:
      return {2000.0, -50.0};
    case 1:
      return {50000.0, 1000.0};
    case 2:
      return {2000.0, -50.0, 0.49};
    case 3:
      return {2000.0, -50.0, -2e-4, 200.0};
    case 4:
      return {2000.0, -50.0, 3e-5, -0.01, 5.0};
    default:
      return {2.5e-7, 1e-5, -0.01};
  }
}

void BM_Tof2MassAxis(benchmark::State& state) {
  const int mode = static_cast<int>(state.range(0));
  std::vector<double> p = LawParams(mode);
  for (auto _ : state) {
    double sum = 0.0;
    for (int k = 0; k < kSamples; ++k) {
      // The loop index itself is the time sample, so the axis runs from 0 to 99 999. The sum
      // passed to DoNotOptimize keeps the calls from being dropped.
      sum += _QxTof2Mass(k, mode, p.data());
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kSamples);
}
BENCHMARK(BM_Tof2MassAxis)->DenseRange(0, 5);

void BM_Mass2TofAxis(benchmark::State& state) {
  const int mode = static_cast<int>(state.range(0));
  std::vector<double> p = LawParams(mode);
  std::vector<double> masses(kSamples);
  for (int k = 0; k < kSamples; ++k) {
    // The masses are evenly spaced from 1 to just below 1001. For example, k = 50000 gives 1 +
    // 1000 * 50000 / 100000 = 501.
    masses[k] = 1.0 + 1000.0 * k / kSamples;
  }
  for (auto _ : state) {
    double sum = 0.0;
    for (double m : masses) {
      sum += _QxMass2Tof(m, mode, p.data());
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kSamples);
}
BENCHMARK(BM_Mass2TofAxis)->DenseRange(0, 5);

// The axis of each mode; "x_mode0" is its time over that of mode 0's axis
// made right after it in the same iteration (the anchor, outside the timed
// part).
void BM_MakeMqAxis(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  const int mode = static_cast<int>(state.range(0));
  std::vector<double> p = LawParams(mode);
  std::vector<double> p0 = LawParams(0);
  std::vector<double> axis(kSamples);
  Clock::duration modeTime{};
  Clock::duration anchorTime{};
  for (auto _ : state) {
    const Clock::time_point t0 = Clock::now();
    benchmark::DoNotOptimize(_QxMakeMqAxis(axis.data(), kSamples, mode, p.data()));
    benchmark::ClobberMemory();
    const Clock::time_point t1 = Clock::now();
    // The mode-0 anchor runs while timing is paused, so the framework reports only the mode's
    // call. Both durations are also summed by hand to form x_mode0.
    state.PauseTiming();
    const Clock::time_point t2 = Clock::now();
    benchmark::DoNotOptimize(_QxMakeMqAxis(axis.data(), kSamples, 0, p0.data()));
    benchmark::ClobberMemory();
    anchorTime += Clock::now() - t2;
    modeTime += t1 - t0;
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kSamples);
  // This is the ratio of the summed durations. For example, 3 ms of mode calls against 2 ms of
  // anchor calls gives 1.5.
  state.counters["x_mode0"] =
      std::chrono::duration<double>(modeTime).count() / std::chrono::duration<double>(anchorTime).count();
}
BENCHMARK(BM_MakeMqAxis)->DenseRange(0, 5);

void BM_MassCalibrate20(benchmark::State& state) {
  const int mode = static_cast<int>(state.range(0));
  std::vector<double> truth = LawParams(mode);
  std::vector<double> mass, index;
  for (int k = 0; k < 20; ++k) {
    mass.push_back(10.0 + 590.0 * k / 19);
    // The index is the true law's time plus a sine ripple of at most 0.02, so the fit has noise to
    // absorb. The masses run from 10 (k = 0) to 10 + 590 = 600 (k = 19).
    index.push_back(_QxMass2Tof(mass.back(), mode, truth.data()) + 0.02 * std::sin(2.3 * k + 0.7));
  }
  std::vector<double> params(5);
  for (auto _ : state) {
    // Each call starts with n = 5, the size of params.
    int n = 5;
    benchmark::DoNotOptimize(
        _QxMassCalibrate(mode, 20, mass.data(), index.data(), nullptr, &n, params.data(), nullptr, nullptr));
  }
}
BENCHMARK(BM_MassCalibrate20)->DenseRange(0, 5);

}  // namespace

BENCHMARK_MAIN();
