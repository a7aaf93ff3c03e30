// Rate fits from a pulse-height distribution at a rate of 1.5 ions for
// largest x of 50, 200, 1000 and 2500 (grids of 2000 to 100 000 points),
// with the component count K; against one plain direct convolution of two
// arrays of the same grid size.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "QxToolDll.h"

namespace {

constexpr double kRate = 1.5;
constexpr double kWidth = 0.3;
constexpr int kPoints = 200;

int GridPoints(double xmax) { return static_cast<int>(2.0 * xmax / 0.05); }

struct Distribution {
  double phd[4];
  std::vector<double> x, y;
};

// A single-ion PHD of median xmax/16; the k-ion parts of the measurement
// drawn as normal curves of k times its mean and variance (the fit only
// needs a plausible shape).
Distribution MakeDistribution(double xmax) {
  Distribution d{{1.0, kWidth, xmax / 16.0, 0.0}, {}, {}};
  const double e = std::exp(kWidth * kWidth);
  const double mean = d.phd[2] * std::sqrt(e);
  const double variance = (e - 1.0) * d.phd[2] * d.phd[2] * e;
  for (int j = 1; j <= kPoints; ++j) {
    const double x = xmax * j / kPoints;
    double y = 0.0;
    double weight = std::exp(-kRate);
    for (int k = 1; k <= 12; ++k) {
      weight *= kRate / k;
      const double u = x - k * mean;
      y += weight * std::exp(-u * u / (2.0 * k * variance)) / std::sqrt(2.0 * M_PI * k * variance);
    }
    d.x.push_back(x);
    d.y.push_back(1e4 * y);
  }
  return d;
}

void BM_FitRateFromPhd(benchmark::State& state) {
  const double xmax = static_cast<double>(state.range(0));
  Distribution d = MakeDistribution(xmax);
  int components = 0;
  for (auto _ : state) {
    double rate = 0.0;
    components = 0;
    const QxRetVal r =
        _QxSiFitRateFromPhd(kPoints, d.x.data(), d.y.data(), d.phd, &rate, nullptr, &components, nullptr);
    if (r != QxSuccess && r != QxValueAdjusted) {
      state.SkipWithError("fit not accepted");
      break;
    }
    benchmark::DoNotOptimize(rate);
  }
  state.counters["K"] = components;
  state.counters["G"] = GridPoints(xmax);
}
BENCHMARK(BM_FitRateFromPhd)->Arg(50)->Arg(200)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FitRateFromPhd)->Arg(1000)->Arg(2500)->Unit(benchmark::kSecond)->Iterations(1);

// The anchor: out[i] = sum over j < i of a[j] * b[i - j], once.
void BM_AnchorDirectConvolution(benchmark::State& state) {
  const std::size_t g = static_cast<std::size_t>(GridPoints(static_cast<double>(state.range(0))));
  std::vector<double> a(g), b(g), out(g);
  for (std::size_t i = 0; i < g; ++i) {
    a[i] = std::exp(-0.001 * static_cast<double>(i));
    b[i] = 1.0 / (1.0 + static_cast<double>(i));
  }
  for (auto _ : state) {
    for (std::size_t i = 0; i < g; ++i) {
      double s = 0.0;
      for (std::size_t j = 0; j < i; ++j) {
        s += a[j] * b[i - j];
      }
      out[i] = s;
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.counters["G"] = static_cast<double>(g);
}
BENCHMARK(BM_AnchorDirectConvolution)->Arg(50)->Arg(200)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AnchorDirectConvolution)->Arg(1000)->Arg(2500)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
