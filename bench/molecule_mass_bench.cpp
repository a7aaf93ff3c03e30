// _QxGetMoleculeMass over 10 000 distinct formulas, so the molecule cache
// never answers and every call parses, beside a plain parser that reads the
// same formulas and sums the same masses.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "AnchorRatio.h"
#include "QxToolDll.h"

namespace {

struct Element {
  char symbol[3];
  double mass;  // of the principal isotope, as the element table has it
};

const Element kElements[] = {
    {"C", 12.0},          {"H", 1.00782503223}, {"N", 14.0030740044}, {"O", 15.9949146196},
    {"S", 31.9720711744}, {"P", 30.9737619984}, {"F", 18.9984031627}, {"Cl", 34.968852682},
    {"Br", 78.9183376},   {"Na", 22.989769282}, {"K", 38.9637064864}, {"Si", 27.9769265347},
};
constexpr int kElementCount = sizeof(kElements) / sizeof(kElements[0]);
constexpr int kFormulas = 10000;

// Organic-looking formulas: C and H always, N and O mostly, now and then
// one of the other elements; distinct texts.
std::vector<std::string> Formulas() {
  std::set<std::string> seen;
  std::vector<std::string> out;
  uint32_t x = 12345;
  const auto next = [&x](uint32_t range) {
    x = x * 1664525u + 1013904223u;
    return (x >> 8) % range;
  };
  while (out.size() < kFormulas) {
    std::string f = "C" + std::to_string(1 + next(60)) + "H" + std::to_string(1 + next(120));
    for (int e = 2; e < kElementCount; ++e) {
      const uint32_t chance = e < 4 ? 4 : 12;
      if (next(chance) == 0 || (e < 4 && next(2) == 0)) {
        const uint32_t n = next(e < 4 ? 20 : 4);
        f += kElements[e].symbol;
        if (n > 1) f += std::to_string(n);
      }
    }
    if (seen.insert(f).second) out.push_back(f);
  }
  return out;
}

double PlainMass(const char* f) {
  double sum = 0.0;
  while (*f != '\0') {
    const char first = *f++;
    const char second = (*f >= 'a' && *f <= 'z') ? *f++ : '\0';
    long count = 0;
    bool digits = false;
    while (*f >= '0' && *f <= '9') {
      count = count * 10 + (*f++ - '0');
      digits = true;
    }
    for (const Element& e : kElements) {
      if (e.symbol[0] == first && e.symbol[1] == second) {
        sum += (digits ? count : 1) * e.mass;
        break;
      }
    }
  }
  return sum;
}

void MoleculeMass(benchmark::State& state) {
  const std::vector<std::string> formulas = Formulas();
  // Both must agree, or the anchor measures something else.
  for (const std::string& f : formulas) {
    double mass = 0.0;
    if (_QxGetMoleculeMass(f.c_str(), &mass) != QxSuccess || std::fabs(mass - PlainMass(f.c_str())) > 1e-9) {
      state.SkipWithError(("masses differ for " + f).c_str());
      return;
    }
  }
  double total = 0.0;
  sorvik::bench::CompareWithAnchor(
      state, 1,
      [&] {
        for (const std::string& f : formulas) {
          double mass = 0.0;
          _QxGetMoleculeMass(f.c_str(), &mass);
          total += mass;
        }
        benchmark::DoNotOptimize(total);
      },
      [&] {
        for (const std::string& f : formulas) total += PlainMass(f.c_str());
        benchmark::DoNotOptimize(total);
      });
  state.counters["formulas"] = kFormulas;
}
BENCHMARK(MoleculeMass)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
