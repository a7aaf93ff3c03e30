// Formulas: parsing, masses, the cache shared by the chemistry exports, and
// formulas that must be refused quickly rather than hang or overflow.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "EndsWithin.h"
#include "QxToolDll.h"
#include "chemistry/Molecule.h"
#include "chemistry/MoleculeCache.h"

namespace sorvik::test {
namespace {

using tools::kMaxExpandedFormulaLength;
using tools::Molecule;
using tools::MoleculeCache;

// Mass per hydrogen atom from which the expected values below are built; for example, "H2" expects
// 2 * kH.
constexpr double kH = 1.00782503223;
// Subtracted once per positive charge when the C2H4+++ case builds its expected mass.
constexpr double kElectron = 0.00054857990943;

// Expected masses are per charge. A charged formula loses one electron mass per plus sign, or
// gains one per minus sign, and is then divided by the size of the charge. For example, H2O--
// gives (18.0105646840 + 2 * 0.0005485799) / 2 = 9.0058309219, and NH4+- nets to zero and keeps
// the neutral mass.
TEST(MoleculeTest, MassesOfMoleculesAndIons) {
  const struct {
    const char* formula;
    double mass;
  } cases[] = {
      {"C6H12O6", 180.0633881044},
      {"H2O+", 18.0100161042},
      {"H2O--", 9.0058309219},
      {"Ca(OH)2", 73.9680701667},
      {"Ca{OH}2", 73.9680701667},
      {"[13C]C5H12O6", 181.0667429395},
      {"[14C]", 14.0032419884},
      {"(CH2)0H2", 2 * kH},
      {"H2", 2 * kH},
      {"NH4+-", 14.0030740044 + 4 * kH},
      {"H2147483647", 2147483647 * kH},
      {"(H)1000000", 1000000 * kH},
      {"C2H4+++", (28.0313001289 - 3 * kElectron) / 3},
  };
  for (const auto& c : cases) {
    // -7.0 is a marker that no real result equals, so an output that was never written fails the
    // check.
    double mass = -7.0;
    ASSERT_EQ(_QxGetMoleculeMass(c.formula, &mass), QxSuccess) << c.formula;
    // The tolerance is 1e-10 absolute up to mass 1000 and grows in proportion above it. For
    // "H2147483647", near 2.16e9, it allows about 2.2e-4.
    EXPECT_NEAR(mass, c.mass, 1e-10 * std::max(1.0, c.mass / 1000.0)) << c.formula;
  }
}

// Expected sum formulas put C then H first when plain carbon is present; otherwise symbols are
// alphabetical. Isotope labels come after plain elements, and counts of 1 are left out. Expansions
// write every count, even 1, repeat group contents, and keep digits as written ("H007"), while the
// count is still 7.
TEST(MoleculeTest, ParsesFormulas) {
  const struct {
    const char* formula;
    const char* expanded;  // null: not checked
    const char* sumFormula;
    // Each "+" adds 1 and each "-" subtracts 1, so "NH4+-" nets 0 yet still counts its 5 atoms.
    int charge;
    int totalAtoms;
  } cases[] = {
      {"((CH3)3C)2O", "C1H3C1H3C1H3C1C1H3C1H3C1H3C1O1", "C8H18O", 0, 27},
      {"CaOHOH", "Ca1O1H1O1H1", "CaH2O2", 0, 5},
      {"(CH2)0H2", "H2", "H2", 0, 2},
      {"NH4+-", "N1H4", "H4N", 0, 5},
      {"[2H]2O", "[2H]2O1", "O[2H]2", 0, 3},
      {"[13C]H4", "[13C]1H4", "H4[13C]", 0, 5},
      {"H12Cl2C6", nullptr, "C6Cl2H12", 0, 20},
      {"[13C]C5H12O6", nullptr, "C5H12O6[13C]", 0, 24},
      {"C[13C][12C]", "C1[13C]1[12C]1", "C2[13C]", 0, 3},
      {"H2O++", "H2O1", "H2O++", 2, 3},
      {"SO4--", nullptr, "O4S--", -2, 5},
      {"C-2H", "C-2H1", nullptr, 0, 0},
      {"{(H)2O}3", "H1H1O1H1H1O1H1H1O1", "H6O3", 0, 9},
      {"H0", "H0", "", 0, 0},
      {"H007", "H007", "H7", 0, 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.formula);
    const Molecule m(c.formula);
    if (c.expanded != nullptr) {
      EXPECT_EQ(m.ExpandedFormula(), c.expanded);
    }
    // A null sum formula marks a case that must be refused; for that case only its expansion is
    // checked.
    if (c.sumFormula == nullptr) {
      EXPECT_FALSE(m.ParsedOk()) << "a sign inside the formula is not a charge";
      continue;
    }
    ASSERT_TRUE(m.ParsedOk()) << m.ErrorText();
    EXPECT_EQ(m.ErrorText(), "");
    EXPECT_EQ(m.SumFormula(), c.sumFormula);
    EXPECT_EQ(m.Charge(), c.charge);
    EXPECT_EQ(m.TotalAtoms(), c.totalAtoms);
    // ElementCounts always has 100 slots, however few elements the formula names, as "H0" with its
    // empty sum formula shows.
    EXPECT_EQ(m.ElementCounts().size(), 100u);
  }
}

TEST(MoleculeTest, IsotopeLabelsCountUnderTheirElement) {
  // Hydrogen appears as one plain H and two [2H]. ElementCounts slot 0 holds all three, while
  // IsotopeCounts keeps them apart under keys {0, 0} and {0, 1}. Oxygen is the only other element,
  // in slot 7.
  const Molecule m("[2H]2OH");
  ASSERT_TRUE(m.ParsedOk());
  EXPECT_EQ(m.ElementCounts()[0], 3u);
  EXPECT_EQ(m.ElementCounts()[7], 1u);
  const std::map<Molecule::IsotopeKey, uint32_t> expected = {{{0, 0}, 1}, {{0, 1}, 2}, {{7, 0}, 1}};
  EXPECT_EQ(m.IsotopeCounts(), expected);
  EXPECT_TRUE(Molecule("H2O").IsotopeCounts().empty()) << "filled only when the formula names an isotope";
}

TEST(MoleculeTest, RefusesBadFormulasQuickly) {
  // One character over the expansion cap, so the refusal comes from length alone.
  const std::string tooLong(kMaxExpandedFormulaLength + 1, 'H');
  // Null error texts mark counts past 2147483647, alone or summed as in "H2147483647H"; their
  // message only has to be non-empty. "[13C" is quoted with the count 1 already added, as in its
  // expansion. "(H)1000001" is one past the group count that "(H)1000000" shows is accepted.
  // "(H)0" is refused because nothing remains, unlike "(CH2)0H2".
  const struct {
    std::string formula;
    const char* errorText;  // null: not checked
  } cases[] = {
      {"Xx2", "Xx is not recognized as element or isotope symbol."},
      {"c6h6", "c6h6 is not recognized as element or isotope symbol."},
      {"D2O", "D is not recognized as element or isotope symbol."},
      {"C6H6Q", "Q is not recognized as element or isotope symbol."},
      {"[13C", "[13C1 is not recognized as element or isotope symbol."},
      {"[15C]", "[15C] is not recognized as element or isotope symbol."},
      {"((H)2", "Error during input molecule expansion"},
      {")H(", "Error during input molecule expansion"},
      {"(H))(", "Error during input molecule expansion"},
      {"", "Error during input molecule expansion"},
      {"+", "Error during input molecule expansion"},
      {"(H)0", "Error during input molecule expansion"},
      {"H99999999999", nullptr},
      {"H2147483648", nullptr},
      {"H2147483647H", nullptr},
      {"[13C]2147483647C", nullptr},
      {"(H)99999999999", "Error during input molecule expansion"},
      {"(H)1000001", "Error during input molecule expansion"},
      {"((((H)999)999)999)999", "Error during input molecule expansion"},
      {"((((H)999)999)999)0", "Error during input molecule expansion"},
      {tooLong, "Error during input molecule expansion"},
  };
  for (const auto& c : cases) {
    // Only the first 40 characters go into the trace, so the over-long case does not flood the
    // output.
    SCOPED_TRACE(c.formula.substr(0, 40));
    QxRetVal status = QxSuccess;
    double mass = -7.0;
    const std::string formula = c.formula;
    // Each call must finish within 10 seconds, which catches formulas whose groups would otherwise
    // be repeated billions of times.
    ASSERT_TRUE(EndsWithin(std::chrono::seconds(10),
                           [&status, &mass, formula] { status = _QxGetMoleculeMass(formula.c_str(), &mass); }));
    EXPECT_EQ(status, QxInvalidParameter);
    EXPECT_EQ(mass, -7.0) << "nothing stored";
    const Molecule m(c.formula);
    EXPECT_FALSE(m.ParsedOk());
    // A refused Molecule reports mass -1.0, an empty sum formula and zero atoms.
    EXPECT_EQ(m.GetMass(), -1.0);
    EXPECT_EQ(m.SumFormula(), "");
    EXPECT_EQ(m.TotalAtoms(), 0);
    if (c.errorText != nullptr) {
      EXPECT_EQ(m.ErrorText(), c.errorText);
    } else {
      EXPECT_NE(m.ErrorText(), "");
    }
  }
}

// An empty group adds nothing, whatever its count: no time goes into
// repeating it.
TEST(MoleculeTest, EmptyGroupsExpandToNothingQuickly) {
  // Each formula reduces to a single H: an empty group, empty groups nested under huge counts, or
  // a zero-count group. So the mass must be exactly one kH, however large the outer count.
  for (const std::string formula : {"H()2147483647", "((()2147483647)2147483647)2147483647H", "((H)0)2147483647H"}) {
    SCOPED_TRACE(formula);
    // Starts as QxError so that only a completed call can set success.
    QxRetVal status = QxError;
    double mass = -7.0;
    ASSERT_TRUE(EndsWithin(std::chrono::seconds(10),
                           [&status, &mass, formula] { status = _QxGetMoleculeMass(formula.c_str(), &mass); }));
    EXPECT_EQ(status, QxSuccess);
    EXPECT_NEAR(mass, kH, 1e-12);
  }
}

// Null pointers give QxError, not the QxInvalidParameter returned for a bad formula, and leave the
// output untouched.
TEST(MoleculeTest, NullArguments) {
  double mass = -7.0;
  EXPECT_EQ(_QxGetMoleculeMass(nullptr, &mass), QxError);
  EXPECT_EQ(mass, -7.0);
  EXPECT_EQ(_QxGetMoleculeMass("H2O", nullptr), QxError);
}

// The cache parses each new text into the molecule it holds: nothing of
// the text before (isotopes, charge, groups, an error, a pattern) may show
// in the next one.
TEST(MoleculeTest, ParsingAgainInPlaceEqualsAFreshParse) {
  const char* sequence[] = {"C5[13C]H12O6++", "H2O", "Ca(OH)2-", "Xx2", "[2H]2O", "CH4", "((H2O", "C100H200N20O30"};
  // Starts from a molecule that already holds an exact pattern, so the first Assign must drop it.
  Molecule reused("C6H12O6");
  reused.ComputeIsotopePattern(1e-3, Molecule::kExactPattern);
  for (const char* formula : sequence) {
    SCOPED_TRACE(formula);
    reused.Assign(formula);
    const Molecule fresh(formula);
    EXPECT_EQ(reused.Formula(), fresh.Formula());
    EXPECT_EQ(reused.ParsedOk(), fresh.ParsedOk());
    EXPECT_EQ(reused.ErrorText(), fresh.ErrorText());
    EXPECT_EQ(reused.ExpandedFormula(), fresh.ExpandedFormula());
    EXPECT_EQ(reused.SumFormula(), fresh.SumFormula());
    EXPECT_EQ(reused.TotalAtoms(), fresh.TotalAtoms());
    EXPECT_EQ(reused.Charge(), fresh.Charge());
    EXPECT_EQ(reused.ElementCounts(), fresh.ElementCounts());
    EXPECT_EQ(reused.IsotopeCounts(), fresh.IsotopeCounts());
    EXPECT_EQ(reused.GetMass(), fresh.GetMass());
    // Assign must not carry pattern state over. Recomputing after each successful parse below
    // makes the next Assign face a held pattern again.
    EXPECT_FALSE(reused.HoldsPattern(Molecule::kExactPattern, 1e-3));
    EXPECT_TRUE(reused.PatternMasses().empty());
    if (reused.ParsedOk()) {
      reused.ComputeIsotopePattern(1e-3, Molecule::kExactPattern);
    }
  }
}

// Groups are read in one pass, atoms outside them counted as they come:
// a formula given up halfway (an unknown symbol, a cap, too many atoms,
// an open group) must leave nothing behind for the next one, nor in the
// answers of the export that reuses the cached molecule.
TEST(MoleculeTest, ParsingAgainAfterAFormulaGivenUpHalfway) {
  // Each long formula stops or overflows somewhere (huge count, unknown symbol, open group, too
  // many atoms) and is followed by a short valid one. Any counts left behind would then show in
  // that valid formula's answers.
  const char* sequence[] = {"H2(H)2147483647", "C",  "CH4(Xx)0",      "O",  "H2147483647H",    "N",
                            "[13C]H4((H)2",    "He", "H2(C2H4O)1000", "Na", "((H2O)2)1000000", "Cl2(H)0",
                            "H2O(Xx)",         "S",  "C2(H)2147483647[2H]",                     "P"};
  Molecule reused("C6H12O6");
  for (const char* formula : sequence) {
    SCOPED_TRACE(formula);
    reused.Assign(formula);
    const Molecule fresh(formula);
    EXPECT_EQ(reused.ParsedOk(), fresh.ParsedOk());
    EXPECT_EQ(reused.ErrorText(), fresh.ErrorText());
    EXPECT_EQ(reused.SumFormula(), fresh.SumFormula());
    EXPECT_EQ(reused.TotalAtoms(), fresh.TotalAtoms());
    EXPECT_EQ(reused.ElementCounts(), fresh.ElementCounts());
    EXPECT_EQ(reused.IsotopeCounts(), fresh.IsotopeCounts());
    EXPECT_EQ(reused.GetMass(), fresh.GetMass());
    double mass = -7.0;
    // The export goes through the shared cache, so its answer must also match a fresh parse.
    const QxRetVal status = _QxGetMoleculeMass(formula, &mass);
    EXPECT_EQ(status, fresh.ParsedOk() ? QxSuccess : QxInvalidParameter);
    // On success the exported mass equals the fresh one exactly; on refusal the -7.0 marker must
    // stay.
    EXPECT_EQ(mass, fresh.ParsedOk() ? fresh.GetMass() : -7.0);
  }
}

// Returns text concatenated n times; zero or negative n gives an empty string.
std::string Repeated(const std::string& text, int n) {
  std::string out;
  for (int k = 0; k < n; ++k) {
    out += text;
  }
  return out;
}

// Groups of many tokens: their atoms are merged by kind while the groups
// are read, which must answer exactly as the expansion, at the count caps
// too.
TEST(MoleculeTest, LongGroupsAnswerAsTheirExpansion) {
  // Cases sit at the 32-bit count limit. 40 * 2147483647 and 40 * 134217728 both exceed
  // 2147483647, and "(H1073741824)2H2" doubles to 2147483648 plus 2. 70 or 71 repeats of H30000000
  // stay under the limit. A zero-count group of 600 tokens is followed by outside atoms, and the
  // last case uses groups of 65 tokens.
  const std::string formulas[] = {
      "(" + Repeated("CH", 300) + ")2",
      "((" + Repeated("C[13C]H[2H]", 100) + ")3" + Repeated("O", 70) + ")2N",
      "(" + Repeated("H1000000C", 70) + ")3",
      "(" + Repeated("H2147483647C", 40) + ")",
      "(" + Repeated("H134217728C", 40) + ")",
      "(H2147483647H2147483647H2)",
      "((H1073741824)2H2)",
      "(" + Repeated("H30000000C", 70) + ")",
      "(" + Repeated("H30000000C", 71) + ")",
      "(" + Repeated("(CHO)2", 200) + Repeated("N[15N]", 100) + ")0" + Repeated("SP", 50),
      Repeated("[13C]", 100) + "(" + Repeated("[13C]C", 100) + ")5",
      "(" + Repeated("C", 64) + "H)" + Repeated("(" + Repeated("O", 65) + ")2", 3),
  };
  for (const std::string& formula : formulas) {
    SCOPED_TRACE(formula.substr(0, 60));
    const Molecule counted(formula, Molecule::GroupReading::kCounting);
    const Molecule expanded(formula, Molecule::GroupReading::kExpanding);
    EXPECT_EQ(counted.ParsedOk(), expanded.ParsedOk());
    EXPECT_EQ(counted.ErrorText(), expanded.ErrorText());
    EXPECT_EQ(counted.SumFormula(), expanded.SumFormula());
    EXPECT_EQ(counted.TotalAtoms(), expanded.TotalAtoms());
    EXPECT_EQ(counted.ElementCounts(), expanded.ElementCounts());
    EXPECT_EQ(counted.IsotopeCounts(), expanded.IsotopeCounts());
    const double a = counted.GetMass();
    const double b = expanded.GetMass();
    // memcmp demands identical bits, which is stricter than ==. It also tells 0.0 from -0.0, and
    // catches any rounding difference from adding counts in another order.
    EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0) << a << " " << b;
  }
}

// The cache is one process-wide instance shared with other tests, so MoleculesBuilt is read
// relative to its value at the start.
TEST(MoleculeTest, CacheKeepsTheLastFormulaThatParsed) {
  MoleculeCache& cache = MoleculeCache::Instance();
  const uint64_t built = cache.MoleculesBuilt();
  double mass = 0.0;
  ASSERT_EQ(_QxGetMoleculeMass("C6H12O6", &mass), QxSuccess);
  const Molecule* first = cache.Current();
  ASSERT_NE(first, nullptr);
  ASSERT_EQ(_QxGetMoleculeMass("C6H12O6", &mass), QxSuccess);
  EXPECT_EQ(cache.MoleculesBuilt(), built + 1) << "the same text twice builds one molecule";
  EXPECT_EQ(cache.Current(), first);

  // Another text replaces it, even one that differs only in length.
  ASSERT_EQ(_QxGetMoleculeMass("C6H12O", &mass), QxSuccess);
  EXPECT_EQ(cache.MoleculesBuilt(), built + 2);
  EXPECT_EQ(cache.Current()->Formula(), "C6H12O");

  // A failing formula empties the cache and is never kept.
  EXPECT_EQ(_QxGetMoleculeMass("Xx2", &mass), QxInvalidParameter);
  EXPECT_EQ(cache.Current(), nullptr);
  EXPECT_EQ(_QxGetMoleculeMass("Xx2", &mass), QxInvalidParameter);
  // Each refused call builds a molecule and keeps none, so two "Xx2" calls add two. The next
  // "C6H12O" must then be built again (built + 5) because the failure emptied the cache.
  EXPECT_EQ(cache.MoleculesBuilt(), built + 4);
  ASSERT_EQ(_QxGetMoleculeMass("C6H12O", &mass), QxSuccess);
  EXPECT_EQ(cache.MoleculesBuilt(), built + 5);
}

// The cache compares short texts a word at a time: a text of the same
// length that differs in any one byte is another formula.
TEST(MoleculeTest, CacheTellsApartTextsThatDifferInOneByte) {
  MoleculeCache& cache = MoleculeCache::Instance();
  // Lengths up to 20, with the changed byte at every position, put the difference in each part of
  // a text compared word by word, including any short tail.
  for (std::size_t length = 1; length <= 20; ++length) {
    const std::string hydrogen(length, 'H');
    for (std::size_t at = 0; at < length; ++at) {
      std::string carbon = hydrogen;
      carbon[at] = 'C';
      SCOPED_TRACE(carbon);
      double mass = 0.0;
      // Caching the all-H text first makes the next call a miss of the same length.
      ASSERT_EQ(_QxGetMoleculeMass(hydrogen.c_str(), &mass), QxSuccess);
      const uint64_t built = cache.MoleculesBuilt();
      ASSERT_EQ(_QxGetMoleculeMass(carbon.c_str(), &mass), QxSuccess);
      EXPECT_EQ(cache.MoleculesBuilt(), built + 1);
      // The cached answer must match an uncached parse exactly.
      EXPECT_EQ(mass, Molecule(carbon).GetMass());
      ASSERT_EQ(_QxGetMoleculeMass(carbon.c_str(), &mass), QxSuccess);
      EXPECT_EQ(cache.MoleculesBuilt(), built + 1) << "the same text again is the cached one";
    }
  }
}

TEST(MoleculeTest, SharedLibraryExportsTheMoleculeMass) {
  const std::string path = std::string(SORVIK_LIB_DIR) + "/libQxToolDll.so";
  // RTLD_NOW resolves every symbol at load, so a missing dependency fails here with dlerror's
  // message. RTLD_LOCAL keeps the library's symbols out of the global namespace.
  void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  // The export is looked up by its plain name, so it must not be C++-mangled.
  auto getMass = reinterpret_cast<QxRetVal (*)(const char*, double*)>(dlsym(lib, "_QxGetMoleculeMass"));
  ASSERT_NE(getMass, nullptr);
  double mass = 0.0;
  EXPECT_EQ(getMass("C6H12O6", &mass), QxSuccess);
  EXPECT_NEAR(mass, 180.0633881044, 1e-10);
  dlclose(lib);
}

}  // namespace
}  // namespace sorvik::test
