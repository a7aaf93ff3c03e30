// The element table of the chemistry tools: elements 1..100 (hydrogen to
// fermium) with their isotopes, masses (u) and natural abundances (%).
//
// One table per process (Instance()), built from the constants on first use
// and shared by every molecule and isotope-pattern computation.
//
// Thread-safety: the table is never changed after construction, so const
// access from several threads is safe.
#ifndef SORVIK_TOOLS_ELEMENT_TABLE_H_
#define SORVIK_TOOLS_ELEMENT_TABLE_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "chemistry/ElementTableData.h"

namespace sorvik::tools {

// Mass of the electron in u.
constexpr double kElectronMass = 0.00054857990943;

struct ElementRecord {
  uint16_t atomicNumber = 0;
  std::string name;
  std::string symbol;
  // The first of the most abundant isotopes.
  uint16_t principalIsotope = 0;
  uint16_t isotopeCount = 0;
  // isotopeCount masses, ascending.
  std::vector<double> isotopeMass;
  // isotopeCount abundances in percent, summing to 100; 0 for isotopes kept
  // only so a formula can name them (hydrogen-3, carbon-14, ...).
  std::vector<double> isotopeAbundance;
};

// The nominal mass of an isotope: its mass plus 0.5, truncated.
int NominalMass(double isotopeMass);

class ElementTable {
 public:
  // The process's table, filled from the generated constants: 100 elements
  // in order of atomic number, so the element index is the atomic number - 1.
  static const ElementTable& Instance();

  ElementTable(const ElementTable&) = delete;
  ElementTable& operator=(const ElementTable&) = delete;

  int32_t Count() const { return count_; }
  // REQUIRES: 0 <= index < Count().
  const ElementRecord& operator[](int index) const { return records_[static_cast<std::size_t>(index)]; }

  // The mass of element `index`'s principal isotope.
  // REQUIRES: 0 <= index < Count().
  double PrincipalMass(int index) const { return principalMass_[index]; }

  // The mass of isotope `isotope` of element `index`.
  // REQUIRES: 0 <= index < Count(), 0 <= isotope < its isotopeCount.
  double IsotopeMass(int index, int isotope) const { return isotopeMass_[index][isotope]; }

  // The index of the element whose symbol is the capital `first` followed
  // by the small letter `second` (0: none); -1 when there is none.
  // REQUIRES: 'A' <= first <= 'Z'; second is 0 or 'a'..'z'.
  int FindElement(char first, char second) const {
    return bySymbol_[first - 'A'][second == 0 ? 0 : 1 + second - 'a'];
  }
  // The index of the first isotope of element `index` whose nominal mass
  // is `nominal`; -1 when there is none.
  // REQUIRES: 0 <= index < Count().
  int FindNominal(int index, int nominal) const {
    const int16_t* n = nominalMass_[index];
    for (int i = 0; i < kMaxIsotopesPerElement && n[i] != 0; ++i) {
      if (n[i] == nominal) {
        return i;
      }
    }
    return -1;
  }

  // The index of the element whose symbol equals `symbol` (case-sensitive);
  // -1 when there is none.
  int FindElement(std::string_view symbol) const {
    if (symbol.empty() || symbol.size() > 2 || symbol[0] < 'A' || symbol[0] > 'Z') {
      return -1;
    }
    int second = 0;
    if (symbol.size() == 2) {
      if (symbol[1] < 'a' || symbol[1] > 'z') {
        return -1;
      }
      second = 1 + symbol[1] - 'a';
    }
    return bySymbol_[symbol[0] - 'A'][second];
  }
  // Finds the first isotope, in table order, whose symbol "[<nominal mass>
  // <element symbol>]" ("[13C]") equals `symbol`. Stores its element and
  // isotope index and returns true; false (nothing stored) when none does.
  bool FindIsotope(std::string_view symbol, int& element, int& isotope) const;
  // The symbol of an isotope, "[13C]".
  // REQUIRES: element and isotope index an isotope of the table.
  std::string IsotopeSymbol(int element, int isotope) const;

 private:
  ElementTable();

  // Symbols are a capital and at most one small letter: the element index
  // by capital and small letter (0 for none, else 1 + letter), -1 for none.
  static constexpr int kSecondLetters = 27;
  int8_t bySymbol_[26][kSecondLetters];
  double principalMass_[kElementCount];
  // Flat copies of the records' masses, and their nominal masses (0 past
  // the last isotope), for the formula parser's inner loop.
  double isotopeMass_[kElementCount][kMaxIsotopesPerElement] = {};
  int16_t nominalMass_[kElementCount][kMaxIsotopesPerElement] = {};
  int32_t count_ = 0;
  std::vector<ElementRecord> records_;
};

}  // namespace sorvik::tools

#endif  // SORVIK_TOOLS_ELEMENT_TABLE_H_
