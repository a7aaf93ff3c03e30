// Isotope patterns through the exports: the exact pattern of two large
// molecules at three limits, each beside its anchor, the aggregated pattern
// of the same formula and limit, and the aggregated pattern at 1e-12.
// Each iteration alternates two spellings of the formula, so the molecule
// cache never answers and every call parses and computes.
//
// Counters: peaks, the pattern's peak count; kept, the summed probability of
// its peaks before scaling (1 when the limit dropped nothing).
//
// VsIsoSpec: the exact pattern beside IsoSpec's threshold generator at the
// same limit (configurations of at least that probability), from the
// formula text to the list of masses and probabilities.
#include <IsoSpec++/isoSpec++.h>
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "AnchorRatio.h"
#include "QxToolDll.h"
#include "chemistry/IsotopePatternCalculator.h"
#include "chemistry/Molecule.h"

namespace {

struct Formula {
  const char* name;
  const char* spellings[2];
};

const Formula kFormulas[] = {
    {"C100H200N20O30", {"C100H200N20O30", "H200C100N20O30"}},
    {"C254H377N65O75S6", {"C254H377N65O75S6", "H377C254N65O75S6"}},
};

void BM_IsotopePattern(benchmark::State& state, const Formula& formula, bool exact, double limit) {
  const auto get = exact ? _QxGetIsotopePattern2 : _QxGetIsotopePattern;
  std::vector<double> mass;
  std::vector<double> abundance;
  int peaks = 0;
  std::size_t k = 0;
  for (auto _ : state) {
    int n = static_cast<int>(mass.size());
    QxRetVal status = get(formula.spellings[k++ % 2], limit, &n, mass.data(), abundance.data());
    if (status == QxValueAdjusted) {
      mass.resize(static_cast<std::size_t>(n));
      abundance.resize(static_cast<std::size_t>(n));
    } else if (status != QxSuccess) {
      state.SkipWithError("no pattern");
      return;
    }
    peaks = n;
    benchmark::DoNotOptimize(mass.data());
  }
  const sorvik::tools::Molecule m(formula.spellings[0]);
  sorvik::tools::IsotopePatternCalculator calculator(m.ElementCounts(), m.Charge());
  if (exact) {
    calculator.GetExactIsotopePattern(limit);
  } else {
    calculator.GetIsotopePattern(limit);
  }
  state.counters["peaks"] = peaks;
  state.counters["kept"] = calculator.KeptProbability();
}

const Formula kAnchoredFormulas[] = {
    {"C100H200N20O30", {"C100H200N20O30", "H200C100N20O30"}},
    {"C520H817N139O147S8", {"C520H817N139O147S8", "H817C520N139O147S8"}},
};

void BM_ExactVsIsoSpec(benchmark::State& state, const Formula& formula, double limit) {
  std::vector<double> mass(100000);
  std::vector<double> abundance(mass.size());
  std::vector<double> isoMass;
  std::vector<double> isoProbability;
  int peaks = 0;
  std::size_t k = 0;
  sorvik::bench::CompareWithAnchor(
      state, 20,
      [&] {
        peaks = static_cast<int>(mass.size());
        if (_QxGetIsotopePattern2(formula.spellings[k++ % 2], limit, &peaks, mass.data(), abundance.data()) !=
            QxValueAdjusted) {
          state.SkipWithError("no pattern");
        }
        benchmark::DoNotOptimize(mass.data());
      },
      [&] {
        isoMass.clear();
        isoProbability.clear();
        IsoSpec::IsoThresholdGenerator generator(IsoSpec::Iso(formula.spellings[k++ % 2]), limit, true);
        while (generator.advanceToNextConfiguration()) {
          isoMass.push_back(generator.mass());
          isoProbability.push_back(generator.prob());
        }
        benchmark::DoNotOptimize(isoMass.data());
      });
  state.counters["peaks"] = peaks;
  state.counters["isospec_peaks"] = static_cast<double>(isoMass.size());
}

void RegisterAll() {
  for (const Formula& f : kAnchoredFormulas) {
    for (const double limit : {1e-4, 1e-6}) {
      benchmark::RegisterBenchmark(("VsIsoSpec/" + std::string(f.name) + (limit == 1e-4 ? "/1e-4" : "/1e-6")).c_str(),
                                   BM_ExactVsIsoSpec, f, limit)
          ->Iterations(1)
          ->Unit(benchmark::kMicrosecond);
    }
  }
  for (const Formula& f : kFormulas) {
    const struct {
      double limit;
      const char* label;
    } limits[] = {{1e-4, "1e-4"}, {1e-6, "1e-6"}, {1e-9, "1e-9"}};
    for (const auto& l : limits) {
      const std::string at = std::string(f.name) + "/" + l.label;
      benchmark::RegisterBenchmark(("Exact/" + at).c_str(), BM_IsotopePattern, f, true, l.limit)
          ->Unit(benchmark::kMicrosecond);
      benchmark::RegisterBenchmark(("Aggregated/" + at).c_str(), BM_IsotopePattern, f, false, l.limit)
          ->Unit(benchmark::kMicrosecond);
    }
    benchmark::RegisterBenchmark(("Aggregated/" + std::string(f.name) + "/1e-12").c_str(), BM_IsotopePattern, f, false,
                                 1e-12)
        ->Unit(benchmark::kMicrosecond);
  }
}

}  // namespace

int main(int argc, char** argv) {
  RegisterAll();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
