// Isotope patterns of a molecule: the masses of its isotopic forms with their
// probabilities, either aggregated to one peak per nominal mass or exact, one
// peak per distinct isotopic mass (fine structure).
//
// One calculator serves one molecule (atom counts per element and a net
// charge), over the process's element table. Isotope labels of a formula are
// not its business: every atom counts with its element's natural abundances.
//
// Abundance limit: a probability (a whole pattern sums to 1 before scaling).
// The aggregated pattern drops partial results at or below it from the ends
// of its lists. The exact pattern drops every arrangement of isotopes over
// an element's atoms whose own probability is below it, and every choice of
// one arrangement per element whose product is below it. Both decisions are
// made on products as the atoms multiply them: per element the abundances /
// 100 of its atoms, then the elements' probabilities in element order. The
// arrangements of one composition multiply the same factors in other orders
// and may differ by an ulp; they are kept or dropped together, on the
// product taken lightest isotope first (H3 with one deuterium: 1H 1H 2H).
//
// Thread-safety: an object belongs to one thread; objects share only the
// immutable element table.
#ifndef SORVIK_TOOLS_ISOTOPE_PATTERN_CALCULATOR_H_
#define SORVIK_TOOLS_ISOTOPE_PATTERN_CALCULATOR_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "chemistry/ElementTable.h"

namespace sorvik::tools {

struct PatternPeak {
  double mass;
  double abundance;
};
using IsotopeList = std::vector<PatternPeak>;

// Holds the place of a nominal mass that has no isotope.
constexpr PatternPeak kPlaceholderPeak = {-10000000.0, 0.0};

// Most entries one list of the exact pattern may hold (an element's kept
// compositions, or the kept combinations of all elements). At a limit of 0
// a molecule such as C100H200N20O30 has about 10^12 of them; past this
// number the computation gives up rather than exhaust memory.
constexpr std::size_t kMaxExactPatternEntries = 4000000;

constexpr char kExactPatternFailureText[] = "Exception caught in GetExactIsotopePattern()";

class IsotopePatternCalculator {
 public:
  // elementCounts[e] atoms of element index e (entries past the table's 100
  // are ignored); charge is the molecule's net charge.
  IsotopePatternCalculator(const std::vector<uint32_t>& elementCounts, int32_t charge);
  IsotopePatternCalculator(const IsotopePatternCalculator&) = delete;
  IsotopePatternCalculator& operator=(const IsotopePatternCalculator&) = delete;

  // One peak per nominal mass, ascending: the weight-averaged mass of the
  // isotopic forms of that nominal mass (m/|z| - sign(z) * electron mass for
  // an ion) and their abundance relative to the largest peak (100). Only
  // peaks above 0 are listed; empty when the limit leaves nothing.
  IsotopeList GetIsotopePattern(double limit);

  // One peak per distinct mass (within 1e-10), ascending, charged and scaled
  // as above; peaks of abundance 0 (an isotope of abundance 0 at limit 0)
  // are listed. Empty when the limit leaves nothing, and when a list would
  // pass kMaxExactPatternEntries or memory runs out: the calculator then
  // writes kExactPatternFailureText to the diagnostics.
  IsotopeList GetExactIsotopePattern(double limit);

  // The summed probability of the last pattern's peaks before scaling: 1
  // when the limit dropped nothing.
  double KeptProbability() const { return keptProbability_; }

  // The steps, for callers that look inside.

  // a + b - 1 entries: entry i gathers every pair a[j], b[i - j]; its
  // abundance is the pairs' summed weight (product of abundances) and its
  // mass their weight-averaged summed mass; a placeholder when the weight is
  // 0. Empty when either list is.
  static IsotopeList Convolve(const IsotopeList& a, const IsotopeList& b);
  // Removes entries at or below `limit` from the front, then from the back.
  static void Prune(IsotopeList& list, double limit);
  // Element e's isotopes as (mass, abundance fraction), one entry per
  // nominal mass from the lightest to the heaviest, placeholders between.
  IsotopeList Rung0(int element) const;
  // The kept compositions of `atoms` atoms of element e: each with the mass
  // of its atoms and the probability of all its orderings, sorted and merged
  // like the exact pattern.
  IsotopeList ExactElementPattern(int element, uint32_t atoms, double limit) const;

 private:
  const IsotopeList& Rung(int element, int i, double limit);
  IsotopeList CombineExact(const std::vector<IsotopeList>& parts, double limit) const;
  // Masses become m/|z| - sign(z) * electron mass.
  void ApplyCharge(IsotopeList& list) const;

  const ElementTable& elements_ = ElementTable::Instance();
  // ladders_[e][i]: the distribution of 2^i atoms of element e.
  std::vector<std::vector<IsotopeList>> ladders_;
  std::map<int, uint32_t> atoms_;
  int32_t charge_ = 0;
  double keptProbability_ = 0.0;
};

}  // namespace sorvik::tools

#endif  // SORVIK_TOOLS_ISOTOPE_PATTERN_CALCULATOR_H_
