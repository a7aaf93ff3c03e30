// The isotope-pattern algorithms written out the slow, obvious way in long
// double, as a yardstick for the calculator on formulas small enough to
// enumerate: the aggregated pattern by ladders of convolutions, the exact
// pattern by every ordered assignment of isotopes to atoms.
#ifndef SORVIK_TESTS_TOOLS_ISOTOPEPATTERN_LITERAL_PATTERNS_H_
#define SORVIK_TESTS_TOOLS_ISOTOPEPATTERN_LITERAL_PATTERNS_H_

#include <cstdint>
#include <vector>

#include "chemistry/ElementTable.h"

namespace sorvik::test {

struct LiteralPeak {
  long double mass;
  long double abundance;
};
using LiteralList = std::vector<LiteralPeak>;

// Both return the output pattern: masses ascending (charged), abundances
// scaled so the largest is 100.
LiteralList LiteralAggregatedPattern(const std::vector<uint32_t>& elementCounts, int32_t charge, double limit);
LiteralList LiteralExactPattern(const std::vector<uint32_t>& elementCounts, int32_t charge, double limit);

}  // namespace sorvik::test

#endif  // SORVIK_TESTS_TOOLS_ISOTOPEPATTERN_LITERAL_PATTERNS_H_
