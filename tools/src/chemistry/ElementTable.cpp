/*
 * Builds the process's single element table from the generated constants and answers lookups on
 * it. The constructor copies each constant entry into a record and also fills flat per-element
 * arrays of isotope masses and nominal masses, plus a letter-indexed symbol grid. FindIsotope
 * parses a bracketed isotope symbol with FindElement and FindNominal, and IsotopeSymbol builds the
 * same form back from a record.
 */
#include "chemistry/ElementTable.h"

#include <algorithm>

namespace sorvik::tools {

// Rounds half up for the positive masses of the table; for example, 13.00335 becomes 13 and
// 11.9999 becomes 12.
int NominalMass(double isotopeMass) { return static_cast<int>(isotopeMass + 0.5); }

const ElementTable& ElementTable::Instance() {
  // Function-local static, so the table is built on the first call and shared by every later one.
  static const ElementTable table;
  return table;
}

ElementTable::ElementTable() : count_(kElementCount) {
  // Every cell starts as -1, meaning no element. The cells are int8_t, so sizeof gives the cell
  // count.
  std::fill(&bySymbol_[0][0], &bySymbol_[0][0] + sizeof(bySymbol_), static_cast<int8_t>(-1));
  records_.reserve(kElementCount);
  for (const ElementConstants& c : kElementConstants) {
    ElementRecord r;
    r.atomicNumber = c.atomicNumber;
    r.name = c.name;
    r.symbol = c.symbol;
    r.principalIsotope = c.principalIsotope;
    r.isotopeCount = c.isotopeCount;
    r.isotopeMass.assign(c.isotopeMass, c.isotopeMass + c.isotopeCount);
    r.isotopeAbundance.assign(c.isotopeAbundance, c.isotopeAbundance + c.isotopeCount);
    const char second = c.symbol[1];
    // records_.size() is the index this element will get once pushed, so every flat array uses the
    // element index.
    principalMass_[records_.size()] = c.isotopeMass[c.principalIsotope];
    for (int i = 0; i < c.isotopeCount; ++i) {
      isotopeMass_[records_.size()][i] = c.isotopeMass[i];
      // Slots past isotopeCount keep their zero initialiser, and FindNominal stops at the first 0.
      nominalMass_[records_.size()][i] = static_cast<int16_t>(NominalMass(c.isotopeMass[i]));
    }
    // "C" goes into column 0 and "Ca" into column 1 + ('a' - 'a') = 1, matching how FindElement
    // reads the grid.
    bySymbol_[c.symbol[0] - 'A'][second == '\0' ? 0 : 1 + second - 'a'] = static_cast<int8_t>(records_.size());
    records_.push_back(std::move(r));
  }
}

bool ElementTable::FindIsotope(std::string_view symbol, int& element, int& isotope) const {
  // "[" + nominal mass in decimal (no leading zero) + element symbol + "]".
  if (symbol.size() < 3 || symbol.front() != '[' || symbol.back() != ']') {
    return false;
  }
  const std::string_view inner = symbol.substr(1, symbol.size() - 2);
  std::size_t digits = 0;
  // At most four leading digits are read. For "[13C]", inner is "13C", digits is 2 and the symbol
  // part is "C".
  while (digits < inner.size() && digits < 4 && inner[digits] >= '0' && inner[digits] <= '9') {
    ++digits;
  }
  // Rejects a missing number and a leading zero, such as "[013C]".
  if (digits == 0 || inner[0] == '0') {
    return false;
  }
  // Everything after the digits must be a whole symbol, so "[13Cx]" and "[13]" both fail here.
  const int e = FindElement(inner.substr(digits));
  if (e < 0) {
    return false;
  }
  int nominal = 0;
  for (std::size_t k = 0; k < digits; ++k) {
    nominal = nominal * 10 + (inner[k] - '0');
  }
  // Yields the first isotope with that nominal mass, or -1, in which case nothing is stored.
  const int i = FindNominal(e, nominal);
  if (i < 0) {
    return false;
  }
  element = e;
  isotope = i;
  return true;
}

std::string ElementTable::IsotopeSymbol(int element, int isotope) const {
  const ElementRecord& r = records_[static_cast<std::size_t>(element)];
  // The nominal mass is recomputed from the isotope mass, so FindIsotope on this text gives back
  // the first isotope that shares that nominal mass.
  return "[" + std::to_string(NominalMass(r.isotopeMass[static_cast<std::size_t>(isotope)])) + r.symbol + "]";
}

}  // namespace sorvik::tools
