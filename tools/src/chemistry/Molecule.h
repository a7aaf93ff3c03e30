// A molecule parsed from a chemical sum formula: element and isotope counts,
// net charge, the normalised sum formula and the molecular mass.
//
// Formula syntax: element symbols as written ("C", "Cl", case-sensitive),
// each followed by an optional count (none: 1); isotopes as "[13C]", "[2H]"
// (deuterium has no symbol of its own); groups in "()" or "{}" followed by
// an optional count, nested freely; trailing "+" and "-" signs give the net
// charge (H2O++ has charge +2, NH4+- charge 0).
//
// Construction never throws for bad input: ParsedOk() says whether the
// formula was understood and ErrorText() why not.
//
// Thread-safety: an object belongs to one thread at a time.
#ifndef SORVIK_TOOLS_MOLECULE_H_
#define SORVIK_TOOLS_MOLECULE_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "chemistry/ElementTable.h"

namespace sorvik::tools {

// Most characters the formula may have once its groups are expanded, at
// every step of the expansion. Group counts multiply text, so a short
// formula can ask for an endless one; far beyond any real formula, which
// writes large atom counts as numbers.
constexpr std::size_t kMaxExpandedFormulaLength = 1000000;

constexpr char kExpansionErrorText[] = "Error during input molecule expansion";
constexpr char kUnrecognizedSymbolSuffix[] = " is not recognized as element or isotope symbol.";

class Molecule {
 public:
  // (element index, isotope index).
  using IsotopeKey = std::pair<int, int>;

  // How a formula's groups are read. Both give the same answers; counting
  // costs what the formula text is long, expanding what its expansion is.
  enum class GroupReading { kCounting, kExpanding };

  explicit Molecule(std::string formula, GroupReading reading = GroupReading::kCounting);
  Molecule(const Molecule&) = delete;
  Molecule& operator=(const Molecule&) = delete;

  // Parses `formula` in place of the one held, as a new molecule of it
  // would, reusing the memory already held.
  void Assign(std::string_view formula);

  // The text passed in (with its charge signs).
  const std::string& Formula() const { return formula_; }
  bool ParsedOk() const { return parsedOk_; }
  // Empty when ParsedOk().
  const std::string& ErrorText() const { return errorText_; }
  // The formula with its groups expanded and every count written out
  // ("CaOHOH" -> "Ca1O1H1O1H1"); empty when the expansion failed.
  // Built on first use when the groups were counted.
  const std::string& ExpandedFormula() const;
  // Sorted tokens, isotope tokens last, then the charge signs
  // ("C5H12O6[13C]", "H2O+"); empty unless ParsedOk().
  // Built on first use: the mass and the pattern do not need it.
  const std::string& SumFormula() const;
  // Sum of all atom counts; 0 unless ParsedOk().
  int32_t TotalAtoms() const { return totalAtoms_; }
  int32_t Charge() const { return charge_; }
  const ElementTable& Elements() const { return elements_; }
  // Atoms per element index (labelled isotopes included); one entry per
  // element once the formula got past its expansion.
  const std::vector<uint32_t>& ElementCounts() const { return elementCounts_; }
  // Atoms per isotope, filled only when the formula names an isotope; plain
  // symbols then count under their element's principal isotope.
  // Built on first use: the mass and the pattern do not need it.
  const std::map<IsotopeKey, uint32_t>& IsotopeCounts() const;

  // The mass in u, less the charge's electron masses and divided by |charge|
  // for an ion (a mass-to-charge ratio); -1.0 unless ParsedOk().
  double GetMass() const { return mass_; }

  // The isotope pattern kept with the molecule (IsotopePatternCalculator):
  // masses ascending, abundances relative to the largest (100).
  static constexpr uint8_t kAggregatedPattern = 0;
  static constexpr uint8_t kExactPattern = 1;

  // Computes the pattern of the molecule's element counts and charge
  // (labelled atoms count with natural abundances) in `mode`
  // (kAggregatedPattern or kExactPattern) at abundance limit `limit`, and
  // keeps it in place of the one held.
  // REQUIRES: ParsedOk().
  void ComputeIsotopePattern(double limit, uint8_t mode);
  // Whether a non-empty pattern of `mode` computed at exactly `limit` is held.
  bool HoldsPattern(uint8_t mode, double limit) const {
    return patternValid_ && patternMode_ == mode && patternLimit_ == limit;
  }
  const std::vector<double>& PatternMasses() const { return patternMasses_; }
  const std::vector<double>& PatternAbundances() const { return patternAbundances_; }
  // Patterns computed by all molecules since the process started.
  static uint64_t PatternsComputed();

 private:
  void Parse();
  // The formula less its charge signs.
  std::string_view Uncharged() const;
  // Reads `text` in one pass, multiplying the atoms read in a group by the
  // group's count once it closes and checking the expansion's length caps
  // on lengths alone, without writing the expansion out. False for any
  // formula it cannot answer exactly as the expansion does (every formula
  // that fails, and text that would join across a group's edge); the
  // element counts are then left half filled, and no flag is changed.
  bool ReadByCounting(std::string_view text);
  // Fills expandedFormula_ from `text` (the formula less its charge signs);
  // false when that fails.
  bool Expand(std::string_view text) const;
  bool ExpandGroups() const;
  void InsertImplicitCounts(std::string_view text) const;
  // Reads the tokens of expandedFormula_ into the counts; false (errorText_
  // set) on the first token it cannot take.
  bool ReadTokens();
  bool AddAtoms(int element, int isotope, uint32_t count);
  // Adds to isotopes_, keeping it in key order.
  void AddIsotopeAtoms(IsotopeKey key, uint32_t count);
  void BuildSumFormula() const;
  // The mass of the counts read, as GetMass() answers it once parsed.
  double ComputeMass() const;
  // Calls fn(element index) for each element the formula has, ascending.
  template <typename Fn>
  void ForEachPresentElement(Fn fn) const;

  bool patternValid_ = false;
  uint8_t patternMode_ = kAggregatedPattern;
  double patternLimit_ = -1.0;
  std::string formula_;
  mutable std::string sumFormula_;
  mutable bool sumFormulaBuilt_ = false;
  bool parsedOk_ = false;
  std::string errorText_;
  std::vector<double> patternMasses_;
  std::vector<double> patternAbundances_;
  int32_t totalAtoms_ = 0;
  mutable std::string workText_;
  mutable std::string expandedFormula_;
  mutable bool expandedBuilt_ = false;
  GroupReading reading_;
  // Scratch of ReadByCounting, kept to reuse its memory: the atoms read,
  // a token each, and the groups still open.
  struct Atoms {
    int16_t element;
    // The isotope index of a label, -1 for a plain symbol.
    int16_t isotope;
    uint32_t count;
  };
  std::vector<Atoms> atoms_;
  struct OpenGroup {
    // atoms_ from here on were read inside the group.
    std::size_t firstAtoms;
    // The expanded length of the enclosing text up to the "(".
    uint64_t outerLength;
  };
  std::vector<OpenGroup> openGroups_;
  const ElementTable& elements_ = ElementTable::Instance();
  std::vector<uint32_t> elementCounts_;
  // Bit e % 64 of word e / 64: element e has atoms.
  uint64_t present_[2] = {0, 0};
  // The isotope counts in key order, as the map holds them.
  std::vector<std::pair<IsotopeKey, uint32_t>> isotopes_;
  mutable std::map<IsotopeKey, uint32_t> isotopeMap_;
  mutable bool isotopeMapBuilt_ = false;
  bool namesIsotopes_ = false;
  int32_t charge_ = 0;
  // Computed with the parse: every call of the mass export asks for it.
  double mass_ = -1.0;
};

}  // namespace sorvik::tools

#endif  // SORVIK_TOOLS_MOLECULE_H_
