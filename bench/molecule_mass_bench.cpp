// _QxGetMoleculeMass beside a plain recursive-descent parser (a group
// multiplies its sum, symbols are looked up by index) over formulas of
// several shapes: plain, with groups, nested groups, isotopes, and a
// polymer H2(C2H4O)n whose text is short and whose expansion is long.
// Every shape's texts are distinct from call to call, so the molecule
// cache never answers and every call parses.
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
    {"Fe", 55.93493633},  {"Cu", 62.92959772},
};
constexpr int kElementCount = sizeof(kElements) / sizeof(kElements[0]);

struct Isotope {
  int element;  // index in kElements
  int nominal;
  double mass;
};
const Isotope kIsotopes[] = {{0, 13, 13.0033548351}, {1, 2, 2.01410177812}, {2, 15, 15.0001088989},
                             {3, 18, 17.9991596129}, {4, 34, 33.967867004}};

// The anchor: each symbol's element by its letters, each isotope by its
// element and nominal mass; a group's sum times its count.
class PlainParser {
 public:
  PlainParser() {
    for (auto& row : bySymbol_) {
      for (int& e : row) e = -1;
    }
    for (int e = 0; e < kElementCount; ++e) {
      const char* s = kElements[e].symbol;
      bySymbol_[s[0] - 'A'][s[1] == '\0' ? 0 : 1 + s[1] - 'a'] = e;
    }
  }

  double Mass(const char* f) const {
    const double sum = Sequence(f);
    return *f == '\0' ? sum : -1.0;
  }

 private:
  int Symbol(const char*& f) const {
    const char first = *f++;
    int second = 0;
    if (*f >= 'a' && *f <= 'z') second = 1 + *f++ - 'a';
    return bySymbol_[first - 'A'][second];
  }
  static long Count(const char*& f) {
    if (*f < '0' || *f > '9') return 1;
    long n = 0;
    while (*f >= '0' && *f <= '9') n = n * 10 + (*f++ - '0');
    return n;
  }
  double Sequence(const char*& f) const {
    double sum = 0.0;
    while (*f != '\0' && *f != ')') {
      double part = 0.0;
      if (*f == '(') {
        ++f;
        part = Sequence(f);
        if (*f++ != ')') return -1.0;
      } else if (*f == '[') {
        ++f;
        const long nominal = Count(f);
        const int e = Symbol(f);
        for (const Isotope& i : kIsotopes) {
          if (i.element == e && i.nominal == nominal) part = i.mass;
        }
        if (*f++ != ']') return -1.0;
      } else {
        part = kElements[Symbol(f)].mass;
      }
      sum += static_cast<double>(Count(f)) * part;
    }
    return sum;
  }

  int bySymbol_[26][27];
};

class Random {
 public:
  uint32_t Next(uint32_t range) {
    x_ = x_ * 1664525u + 1013904223u;
    return (x_ >> 8) % range;
  }

 private:
  uint32_t x_ = 12345;
};

std::string Counted(const std::string& token, uint32_t n) { return n > 1 ? token + std::to_string(n) : token; }

// Organic-looking runs: C and H mostly, N and O often, now and then one of
// the other elements.
std::string Run(Random& r, uint32_t scale) {
  std::string f;
  if (r.Next(4) != 0) f += Counted("C", 1 + r.Next(scale));
  if (r.Next(4) != 0) f += Counted("H", 1 + r.Next(2 * scale));
  for (int e = 2; e < kElementCount; ++e) {
    if (r.Next(e < 4 ? 2 : 10) == 0) f += Counted(kElements[e].symbol, 1 + r.Next(e < 4 ? scale / 3 + 1 : 4));
  }
  return f.empty() ? "CH2" : f;
}

std::string Group(Random& r, int depth) {
  std::string inner = Run(r, 6);
  if (depth > 1 && r.Next(2) == 0) inner += Group(r, depth - 1);
  if (depth > 1 && r.Next(3) == 0) inner = Group(r, depth - 1) + inner;
  return "(" + inner + ")" + std::to_string(1 + r.Next(12));
}

std::string IsotopeToken(Random& r) {
  const Isotope& i = kIsotopes[r.Next(sizeof kIsotopes / sizeof kIsotopes[0])];
  return Counted("[" + std::to_string(i.nominal) + kElements[i.element].symbol + "]", 1 + r.Next(3));
}

enum Shape { kPlain, kGroups, kNested, kLabelled, kMixed };
const char* const kShapeNames[] = {"plain", "groups", "nested", "isotopes", "mixed"};

std::vector<std::string> Formulas(Shape shape, int count) {
  std::set<std::string> seen;
  std::vector<std::string> out;
  Random r;
  while (static_cast<int>(out.size()) < count) {
    std::string f;
    switch (shape) {
      case kPlain:
        f = Run(r, 60);
        break;
      case kGroups:
        f = Run(r, 20) + Group(r, 1);
        if (r.Next(2) == 0) f += Group(r, 1);
        if (r.Next(3) == 0) f += Run(r, 4);
        break;
      case kNested:
        f = Run(r, 10) + Group(r, 3 + r.Next(2));
        break;
      case kLabelled:
        f = IsotopeToken(r) + Run(r, 40);
        if (r.Next(2) == 0) f += IsotopeToken(r);
        break;
      case kMixed:
        f = IsotopeToken(r) + Run(r, 10) + Group(r, 2) + Run(r, 3);
        break;
    }
    if (seen.insert(f).second) out.push_back(f);
  }
  return out;
}

// Each round reads the next `chunk` formulas, so that rounds are short and
// on a loaded machine some of them run without being preempted; the
// rounds of both sides go through the same chunks in the same order.
void Compare(benchmark::State& state, const std::vector<std::string>& formulas, int calls, std::size_t chunk) {
  const PlainParser plain;
  // Both must agree, or the anchor measures something else.
  for (const std::string& f : formulas) {
    double mass = 0.0;
    const double expected = plain.Mass(f.c_str());
    if (_QxGetMoleculeMass(f.c_str(), &mass) != QxSuccess || std::fabs(mass - expected) > 1e-12 * expected) {
      state.SkipWithError(("masses differ for " + f).c_str());
      return;
    }
  }
  double total = 0.0;
  std::size_t next = 0;
  std::size_t nextAnchor = 0;
  sorvik::bench::CompareWithAnchor(
      state, calls,
      [&] {
        for (std::size_t k = 0; k < chunk; ++k) {
          double mass = 0.0;
          _QxGetMoleculeMass(formulas[next].c_str(), &mass);
          total += mass;
          next = next + 1 == formulas.size() ? 0 : next + 1;
        }
        benchmark::DoNotOptimize(total);
      },
      [&] {
        for (std::size_t k = 0; k < chunk; ++k) {
          total += plain.Mass(formulas[nextAnchor].c_str());
          nextAnchor = nextAnchor + 1 == formulas.size() ? 0 : nextAnchor + 1;
        }
        benchmark::DoNotOptimize(total);
      });
  state.counters["formulas"] = static_cast<double>(formulas.size());
}

void MoleculeMass(benchmark::State& state) {
  const Shape shape = static_cast<Shape>(state.range(0));
  state.SetLabel(kShapeNames[shape]);
  Compare(state, Formulas(shape, 10000), 1, 1000);
}
// Each iteration is five rounds of each side.
BENCHMARK(MoleculeMass)->DenseRange(kPlain, kMixed)->Iterations(20)->Unit(benchmark::kMillisecond);

// H2(C2H4O)n, written two ways in turn so the cache never answers.
void Polymer(benchmark::State& state) {
  const std::string n = std::to_string(state.range(0));
  Compare(state, {"H2(C2H4O)" + n, "(C2H4O)" + n + "H2"}, 1, 1000);
}
BENCHMARK(Polymer)->Arg(10)->Arg(1000)->Arg(10000)->Iterations(20)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
