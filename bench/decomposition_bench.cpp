// Mass decomposition of CHNOPS targets against a brute-force enumeration
// over the same atoms.
//
// Arguments: target mass (Da), tolerance (mDa). The decomposition runs
// without caps, so its time is that of the whole search; the counter
// stoppedByDefaultCaps says whether _QxDecomposeMass (default caps) would
// have stopped it early.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <string>
#include <vector>

#include "AnchorRatio.h"
#include "QxToolDll.h"

namespace {

struct Atom {
  const char* label;
  double mass;
};

// By ascending mass, the order in which both enumerations add up masses.
const Atom kChnops[] = {{"H", 1.00782503223}, {"C", 12.0},        {"N", 14.0030740044},
                        {"O", 15.9949146196}, {"P", 30.97376163}, {"S", 31.97207100}};
constexpr int kAtoms = 6;

struct Inputs {
  std::vector<double> masses;
  std::string labels;
  Inputs() {
    for (const Atom& a : kChnops) {
      masses.push_back(a.mass);
      labels += a.label;
      labels += '\0';
    }
  }
};

void Decomposition(benchmark::State& state) {
  const double target = static_cast<double>(state.range(0));
  const double tolerance = static_cast<double>(state.range(1)) / 1000.0;
  Inputs in;
  int count = 0;
  for (auto _ : state) {
    const QxRetVal rc = _QxDecomposeMass2(target, tolerance, kAtoms, in.masses.data(), in.labels.data(), 0, nullptr,
                                          nullptr, nullptr, nullptr, &count, INT_MAX, INT_MAX);
    if (rc != QxSuccess) {
      state.SkipWithError("decomposition failed");
      break;
    }
    benchmark::DoNotOptimize(count);
  }
  state.counters["results"] = count;
  int capped = 0;
  const QxRetVal rc = _QxDecomposeMass(target, tolerance, kAtoms, in.masses.data(), in.labels.data(), 0, nullptr,
                                       nullptr, nullptr, nullptr, &capped);
  state.counters["stoppedByDefaultCaps"] = rc == QxAborted ? 1 : 0;
}
BENCHMARK(Decomposition)->ArgsProduct({{200, 500, 1000, 2000}, {1, 5, 20}})->Unit(benchmark::kMillisecond);

// Every count of the heavier atoms whose mass stays below the window, with
// the hydrogen counts that can bring it into the window. Unlike the
// decomposition it has no nominal-mass range, so it also finds formulas of
// any mass defect.
class BruteForce {
 public:
  BruteForce(double target, double tolerance)
      : lo_(target - tolerance), hi_(target + tolerance), target_(target), tolerance_(tolerance) {
    Enumerate(kAtoms - 1, 0.0);
  }
  long Found() const { return found_; }

 private:
  void Enumerate(int atom, double partial) {
    if (atom == 0) {
      const double h = kChnops[0].mass;
      for (long c = std::max(0L, static_cast<long>(std::ceil((lo_ - partial) / h))); partial + c * h <= hi_; ++c) {
        counts_[0] = c;
        double mass = 0.0;
        for (int k = 0; k < kAtoms; ++k) {
          mass += counts_[k] * kChnops[k].mass;
        }
        found_ += std::fabs(target_ - mass) <= tolerance_ ? 1 : 0;
      }
      return;
    }
    for (long c = 0; partial + c * kChnops[atom].mass <= hi_; ++c) {
      counts_[atom] = c;
      Enumerate(atom - 1, partial + c * kChnops[atom].mass);
    }
  }

  double lo_;
  double hi_;
  double target_;
  double tolerance_;
  long counts_[kAtoms] = {};
  long found_ = 0;
};

void BruteForceAnchor(benchmark::State& state) {
  const double target = static_cast<double>(state.range(0));
  const double tolerance = static_cast<double>(state.range(1)) / 1000.0;
  long found = 0;
  for (auto _ : state) {
    found = BruteForce(target, tolerance).Found();
    benchmark::DoNotOptimize(found);
  }
  state.counters["results"] = static_cast<double>(found);
}
BENCHMARK(BruteForceAnchor)->ArgsProduct({{200, 500, 1000}, {1, 5, 20}})->Unit(benchmark::kMillisecond);

// The uncapped decomposition beside the brute force at 5 ppm of the target.
void DecompositionVsBruteForce(benchmark::State& state) {
  const double target = static_cast<double>(state.range(0));
  const double tolerance = target * 5e-6;
  Inputs in;
  int count = 0;
  long found = 0;
  sorvik::bench::CompareWithAnchor(
      state, 1,
      [&] {
        if (_QxDecomposeMass2(target, tolerance, kAtoms, in.masses.data(), in.labels.data(), 0, nullptr, nullptr,
                              nullptr, nullptr, &count, INT_MAX, INT_MAX) != QxSuccess) {
          state.SkipWithError("decomposition failed");
        }
        benchmark::DoNotOptimize(count);
      },
      [&] {
        found = BruteForce(target, tolerance).Found();
        benchmark::DoNotOptimize(found);
      });
  state.counters["results"] = count;
  state.counters["anchor_results"] = static_cast<double>(found);
}
BENCHMARK(DecompositionVsBruteForce)->Arg(500)->Arg(1000)->Arg(2000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
