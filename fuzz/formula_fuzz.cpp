// Fuzz target: the chemical formula parser, its molecule mass and, for
// small molecules, the isotope pattern. The input is the formula text.
//
// A formula of at least one atom that parsed must parse again from its own
// sum formula to the same sum formula, charge and atom count. Reading the
// groups by counting must answer exactly as expanding their text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "chemistry/Molecule.h"

namespace {

using sorvik::tools::Molecule;

// Patterns grow with the atom count; larger molecules add nothing the
// parser would not meet in small ones.
constexpr int32_t kMaxPatternAtoms = 60;
constexpr double kPatternLimit = 1e-4;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  Molecule m(text);
  const Molecule expanded(text, Molecule::GroupReading::kExpanding);
  const double mass = m.GetMass();
  const double expandedMass = expanded.GetMass();
  if (m.ParsedOk() != expanded.ParsedOk() || m.ErrorText() != expanded.ErrorText() ||
      std::memcmp(&mass, &expandedMass, sizeof mass) != 0 || m.SumFormula() != expanded.SumFormula() ||
      m.TotalAtoms() != expanded.TotalAtoms() || m.Charge() != expanded.Charge() ||
      m.ElementCounts() != expanded.ElementCounts() || m.IsotopeCounts() != expanded.IsotopeCounts() ||
      m.ExpandedFormula() != expanded.ExpandedFormula()) {
    std::abort();
  }
  if (!m.ParsedOk()) {
    if (m.ErrorText().empty()) std::abort();
    return 0;
  }
  if (!m.ErrorText().empty()) std::abort();
  // Without atoms ("H0", "H0+") the sum formula is only the charge, which
  // is no formula of its own.
  if (m.TotalAtoms() > 0) {
    const Molecule again(m.SumFormula());
    if (!again.ParsedOk() || again.SumFormula() != m.SumFormula() || again.Charge() != m.Charge() ||
        again.TotalAtoms() != m.TotalAtoms()) {
      std::abort();
    }
  }
  if (m.TotalAtoms() > 0 && m.TotalAtoms() <= kMaxPatternAtoms) {
    m.ComputeIsotopePattern(kPatternLimit, Molecule::kAggregatedPattern);
    if (m.PatternMasses().size() != m.PatternAbundances().size()) std::abort();
  }
  return 0;
}
