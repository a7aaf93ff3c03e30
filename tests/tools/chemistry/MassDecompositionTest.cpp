// Mass decomposition through the exports: known decompositions, agreement
// with a brute-force enumeration, filters, caps, the read-back protocol and
// the refused inputs.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "QxToolDll.h"
#include "chemistry/MassDecomposer.h"

namespace {

// Atom set in the form the exports take: parallel masses and names, plus all labels packed into
// one buffer.
struct Atoms {
  std::vector<double> masses;
  // For example, C and H give the bytes 'C', NUL, 'H', NUL.
  std::string labels;  // each label ended by a NUL
  std::vector<std::string> names;

  // The caller's order is kept, and filter indices refer to it.
  Atoms(std::initializer_list<std::pair<const char*, double>> list) {
    for (const auto& [label, mass] : list) {
      masses.push_back(mass);
      names.push_back(label);
      labels += label;
      labels += '\0';
    }
  }
  int Count() const { return static_cast<int>(masses.size()); }
};

// With index2 equal to -1, the count of atom index1 must lie in [minimum, maximum]. Otherwise the
// ratio of index1's count to index2's count must lie there.
struct Filter {
  int index1;
  int index2;
  double minimum;
  double maximum;
};

// error is the target minus mass, as GlucoseTargetGivesFiveFormulasByError checks.
struct Result {
  std::string formula;
  double mass;
  double error;
};

struct Outcome {
  QxRetVal status;
  std::vector<Result> results;
};

// Every result of the last decomposition, asking for each formula's size
// first as a caller would.
std::vector<Result> ReadAll(int count) {
  std::vector<Result> results;
  for (int k = 0; k < count; ++k) {
    Result r{};
    // A length of 0 asks only for the size. The call answers QxValueAdjusted with the length
    // including the NUL, 8 for "C6H12O6".
    char probe[1];
    int length = 0;
    EXPECT_EQ(_QxGetComposition(k, probe, &length, &r.mass, &r.error), QxValueAdjusted);
    // The buffer is exactly the reported length. A successful read writes the text and its NUL, so
    // text.data() reads as a C string.
    std::vector<char> text(static_cast<size_t>(length), 'x');
    EXPECT_EQ(_QxGetComposition(k, text.data(), &length, &r.mass, &r.error), QxSuccess);
    r.formula = text.data();
    results.push_back(r);
  }
  return results;
}

// maxResults 0: the call without caps of its own.
Outcome Decompose(double target, double tolerance, const Atoms& atoms, const std::vector<Filter>& filters = {},
                  int maxResults = 0, int maxSearchSteps = 0) {
  // Local copies give non-const pointers into buffers the test owns, leaving the Atoms untouched.
  std::vector<double> masses = atoms.masses;
  std::string labels = atoms.labels;
  std::vector<int> index1, index2;
  std::vector<double> minimum, maximum;
  for (const Filter& f : filters) {
    index1.push_back(f.index1);
    index2.push_back(f.index2);
    minimum.push_back(f.minimum);
    maximum.push_back(f.maximum);
  }
  const int nbrFilters = static_cast<int>(filters.size());
  // The count starts at -1. Results are read only after QxSuccess or QxAborted, because an aborted
  // search still leaves its results readable.
  int count = -1;
  Outcome out{};
  if (maxResults == 0) {
    out.status = _QxDecomposeMass(target, tolerance, atoms.Count(), masses.data(), labels.data(), nbrFilters,
                                  index1.data(), index2.data(), minimum.data(), maximum.data(), &count);
  } else {
    out.status =
        _QxDecomposeMass2(target, tolerance, atoms.Count(), masses.data(), labels.data(), nbrFilters, index1.data(),
                          index2.data(), minimum.data(), maximum.data(), &count, maxResults, maxSearchSteps);
  }
  if (out.status == QxSuccess || out.status == QxAborted) {
    out.results = ReadAll(count);
  }
  return out;
}

std::vector<std::string> Formulas(const Outcome& out) {
  std::vector<std::string> f;
  for (const Result& r : out.results) {
    f.push_back(r.formula);
  }
  return f;
}

std::set<std::string> FormulaSet(const Outcome& out) {
  std::vector<std::string> f = Formulas(out);
  return {f.begin(), f.end()};
}

const double kC = 12.0;
const double kH = 1.00782503223;
const double kN = 14.0030740044;
const double kO = 15.9949146196;
const double kS = 31.97207100;
const double kGlucose = 180.0633881;

// The order C, H, O, N fixes the filter indices 0 to 3 used with Chon() below.
Atoms Chon() { return Atoms{{"C", kC}, {"H", kH}, {"O", kO}, {"N", kN}}; }

TEST(MassDecomposition, GlucoseTargetGivesFiveFormulasByError) {
  // Five formulas come back in order of rising absolute error. C6H12O6 comes first, about -4.4e-9
  // from the target, and each mass plus its error gives back the target.
  const Outcome out = Decompose(kGlucose, 0.002, Chon());
  ASSERT_EQ(out.status, QxSuccess);
  EXPECT_EQ(Formulas(out), (std::vector<std::string>{"C6H12O6", "C5H6N7O", "C7H8N4O2", "C4H10N3O5", "C3H4N10"}));
  ASSERT_EQ(out.results.size(), 5u);
  EXPECT_NEAR(out.results[0].error, -4.4e-9, 0.1e-9);
  EXPECT_NEAR(out.results[0].mass, 6 * kC + 12 * kH + 6 * kO, 1e-12);
  for (size_t k = 0; k < out.results.size(); ++k) {
    EXPECT_DOUBLE_EQ(out.results[k].mass + out.results[k].error, kGlucose) << k;
    if (k > 0) {
      EXPECT_LE(std::fabs(out.results[k - 1].error), std::fabs(out.results[k].error));
    }
  }
}

// What the search must find: every formula whose nominal mass lies in the
// documented range and whose mass lies within the tolerance. Atoms are
// given by ascending mass, so masses add up in the same order.
class BruteForce {
 public:
  BruteForce(const Atoms& atoms, double target, double tolerance)
      : atoms_(atoms), target_(target), tolerance_(tolerance), counts_(atoms.masses.size(), 0) {
    for (double m : atoms.masses) {
      // Each atom's nominal mass is its mass rounded to the nearest integer.
      nominal_.push_back(static_cast<long>(m + 0.5));
    }
    // Lowest is clamped at 0. A formula outside [lowest_, highest_] is never checked, however
    // close its mass.
    lowest_ = std::max(0L, static_cast<long>(std::trunc(target - 0.0012 * target - tolerance + 0.5)));
    highest_ = static_cast<long>(std::trunc(target + 0.054 + 0.00016 * target + tolerance + 0.5));
    Enumerate(static_cast<int>(counts_.size()) - 1, 0);
  }
  const std::set<std::string>& Formulas() const { return formulas_; }

 private:
  void Enumerate(int atom, long nominal) {
    if (atom == 0) {
      const long a = nominal_[0];
      // Ceiling division gives the smallest count reaching lowest_. For example, lowest 100,
      // nominal 88 and a = 12 give (100 - 88 + 11) / 12 = 1. A negative numerator is clamped to 0
      // by the max.
      const long first = std::max(0L, (lowest_ - nominal + a - 1) / a);
      for (long c = first; nominal + c * a <= highest_; ++c) {
        counts_[0] = static_cast<int>(c);
        Check();
      }
      return;
    }
    // The other atoms take every count that keeps the partial nominal mass at or below highest_,
    // recursing toward atom 0.
    for (long c = 0; nominal + c * nominal_[atom] <= highest_; ++c) {
      counts_[atom] = static_cast<int>(c);
      Enumerate(atom - 1, nominal + c * nominal_[atom]);
    }
  }
  void Check() {
    double mass = 0.0;
    std::vector<std::string> tokens;
    for (size_t k = 0; k < counts_.size(); ++k) {
      // Masses add in atom order, ascending by mass, so the sum rounds as the comment above
      // requires.
      mass += counts_[k] * atoms_.masses[k];
      if (counts_[k] > 0) {
        tokens.push_back(atoms_.names[k] + (counts_[k] > 1 ? std::to_string(counts_[k]) : ""));
      }
    }
    if (std::fabs(target_ - mass) <= tolerance_) {
      // Tokens such as "C6", "H12" and "O6" are sorted as strings and joined. The formula is thus
      // the same whatever order the atoms were given in.
      std::sort(tokens.begin(), tokens.end());
      std::string formula;
      for (const std::string& t : tokens) {
        formula += t;
      }
      // Any formula inserted twice fails the test, so the enumeration must visit each count vector
      // once.
      EXPECT_TRUE(formulas_.insert(formula).second) << formula;
    }
  }

  const Atoms& atoms_;
  double target_;
  double tolerance_;
  std::vector<int> counts_;
  std::vector<long> nominal_;
  long lowest_;
  long highest_;
  std::set<std::string> formulas_;
};

TEST(MassDecomposition, AgreesWithBruteForce) {
  const Atoms chnos{{"H", kH}, {"C", kC}, {"N", kN}, {"O", kO}, {"S", kS}};
  // Without a nominal-mass-1 atom, wide tolerances span several nominal
  // masses with gaps between the formable ones.
  const Atoms cnos{{"C", kC}, {"N", kN}, {"O", kO}, {"S", kS}};
  struct Set {
    const Atoms& atoms;
    std::vector<double> tolerances;
  };
  // The first set has hydrogen and small tolerances. The second, without hydrogen, has tolerances
  // wide enough to span several nominal masses.
  const Set sets[] = {{chnos, {0.0005, 0.005, 0.05}}, {cnos, {0.3, 2.5, 6.0}}};
  // A fixed seed makes the 36 targets the same on every run.
  std::mt19937 random(34);
  std::uniform_real_distribution<double> targets(100.0, 600.0);
  int nonEmpty = 0;
  for (const Set& set : sets) {
    for (double tolerance : set.tolerances) {
      for (int n = 0; n < 6; ++n) {
        const double target = targets(random);
        const Outcome out = Decompose(target, tolerance, set.atoms);
        ASSERT_EQ(out.status, QxSuccess) << target;
        const std::set<std::string> found = FormulaSet(out);
        // An equal set size and result count means the export listed no formula twice.
        EXPECT_EQ(found.size(), out.results.size()) << "a formula occurs twice at " << target;
        EXPECT_EQ(found, BruteForce(set.atoms, target, tolerance).Formulas()) << target << " +- " << tolerance;
        nonEmpty += found.empty() ? 0 : 1;
      }
    }
  }
  // More than 20 of the 36 runs must find something, so the agreement is not mostly between empty
  // sets.
  EXPECT_GT(nonEmpty, 20);
}

TEST(MassDecomposition, SmallAtomSetsAndFilters) {
  const Atoms twelveFifteen{{"A", 12.0}, {"B", 15.023475}};
  // Unsorted on purpose: filter indices name the caller's positions.
  const Atoms unsorted{{"O", kO}, {"N", kN}, {"H", kH}, {"C", kC}};
  // Two atoms of one mass: a filter on either counts the one sorted last.
  const Atoms twins{{"H", kH}, {"C", kC}, {"X", kC}};
  struct Case {
    const char* what;
    const Atoms& atoms;
    double target;
    std::vector<Filter> filters;
    std::set<std::string> expected;
  };
  const Case cases[] = {
      {"one 15-atom", twelveFifteen, 15.023475, {}, {"B"}},
      {"one of each", twelveFifteen, 27.023475, {}, {"AB"}},
      {"exactly six carbons", Chon(), kGlucose, {{0, -1, 6, 6}}, {"C6H12O6"}},
      {"ratio O/N needs nitrogen", Chon(), kGlucose, {{2, 3, 0, 100}}, {"C5H6N7O", "C7H8N4O2", "C4H10N3O5", "C3H4N10"}},
      {"ratio H/C at least 2", Chon(), kGlucose, {{1, 0, 2, 100}}, {"C6H12O6", "C4H10N3O5"}},
      {"unsorted atoms, carbon count", unsorted, kGlucose, {{3, -1, 6, 6}}, {"C6H12O6"}},
      {"unsorted atoms, two filters", unsorted, kGlucose, {{1, -1, 1, 7}, {0, 1, 0.1, 1}}, {"C5H6N7O", "C7H8N4O2"}},
      {"filter on C counts X", twins, 2 * kC + 4 * kH, {{1, -1, 0, 0}}, {"C2H4"}},
  };
  for (const Case& c : cases) {
    // Every case uses tolerance 0.002, narrow enough to single out the listed formulas.
    const Outcome out = Decompose(c.target, 0.002, c.atoms, c.filters);
    ASSERT_EQ(out.status, QxSuccess) << c.what;
    EXPECT_EQ(FormulaSet(out), c.expected) << c.what;
    EXPECT_EQ(out.results.size(), c.expected.size()) << c.what;
  }
}

TEST(MassDecomposition, LongestLabelAndRangeNearZero) {
  // 1023 characters plus the NUL fill 1024 bytes, the longest label accepted. The refused-input
  // test rejects 1024 bytes with no NUL.
  const std::string longest(1023, 'Q');
  const Atoms wide{{longest.c_str(), 12.0}};
  Outcome out = Decompose(24.0, 0.001, wide);
  ASSERT_EQ(out.status, QxSuccess);
  EXPECT_EQ(Formulas(out), std::vector<std::string>{longest + "2"});

  // The range reaches below nominal mass 0: it starts at 0 and ends.
  out = Decompose(0.2, 2.0, Atoms{{"H", kH}});
  ASSERT_EQ(out.status, QxSuccess);
  const std::set<std::string> found = FormulaSet(out);
  EXPECT_TRUE(found.count("H") == 1 && found.count("H2") == 1);
  for (const Result& r : out.results) {
    EXPECT_LE(std::fabs(r.error), 2.0) << r.formula;
  }
}

TEST(MassDecomposition, CapsStopTheSearchForOneCallOnly) {
  // One composition exists, and the result cap of 1 is reached by it.
  Outcome out = Decompose(15.023475, 0.002, Atoms{{"A", 12.0}, {"B", 15.023475}}, {}, 1, 1000);
  EXPECT_EQ(out.status, QxAborted);
  EXPECT_EQ(Formulas(out), std::vector<std::string>{"B"});

  // An uncapped call right after the capped one finds all five again, so caps do not carry over.
  out = Decompose(kGlucose, 0.002, Chon());
  EXPECT_EQ(out.status, QxSuccess);
  EXPECT_EQ(out.results.size(), 5u);

  const Atoms chnos{{"C", kC}, {"H", kH}, {"N", kN}, {"O", kO}, {"S", kS}};
  const Outcome full = Decompose(400.0, 0.05, chnos);
  ASSERT_EQ(full.status, QxSuccess);
  ASSERT_GT(full.results.size(), 20u);
  // A step cap of 2000 stops the search early. The partial result must be non-empty, smaller than
  // the full set and drawn from it.
  const Outcome partial = Decompose(400.0, 0.05, chnos, {}, 1000000, 2000);
  EXPECT_EQ(partial.status, QxAborted);
  EXPECT_GT(partial.results.size(), 0u);
  EXPECT_LT(partial.results.size(), full.results.size());
  const std::set<std::string> all = FormulaSet(full);
  for (const std::string& f : Formulas(partial)) {
    EXPECT_EQ(all.count(f), 1u) << f;
  }
  EXPECT_EQ(Decompose(400.0, 0.05, chnos).results.size(), full.results.size());
}

TEST(MassDecomposition, ReadBackProtocol) {
  char text[16];
  int length = 16;
  double mass = -1.0;
  double error = -1.0;
  EXPECT_EQ(_QxGetComposition(0, text, &length, &mass, &error), QxError);

  ASSERT_EQ(Decompose(kGlucose, 0.002, Chon()).status, QxSuccess);
  EXPECT_EQ(_QxGetComposition(0, nullptr, &length, &mass, &error), QxError);
  EXPECT_EQ(_QxGetComposition(0, text, nullptr, &mass, &error), QxError);
  EXPECT_EQ(_QxGetComposition(0, text, &length, nullptr, &error), QxError);
  EXPECT_EQ(_QxGetComposition(0, text, &length, &mass, nullptr), QxError);
  // Indexes -1 and 5 lie outside the five results of the glucose decomposition.
  EXPECT_EQ(_QxGetComposition(-1, text, &length, &mass, &error), QxOutOfBounds);
  EXPECT_EQ(_QxGetComposition(5, text, &length, &mass, &error), QxOutOfBounds);

  // "C6H12O6" has 7 characters.
  std::fill(std::begin(text), std::end(text), 'x');
  // A length of 7 leaves no room for the NUL. The call answers QxValueAdjusted with length 8,
  // leaves the text untouched and still writes the mass.
  length = 7;
  EXPECT_EQ(_QxGetComposition(0, text, &length, &mass, &error), QxValueAdjusted);
  EXPECT_EQ(length, 8);
  EXPECT_EQ(text[0], 'x');
  EXPECT_NEAR(mass, kGlucose, 1e-8);
  EXPECT_EQ(_QxGetComposition(0, text, &length, &mass, &error), QxSuccess);
  EXPECT_STREQ(text, "C6H12O6");
  // Only the 8 bytes of "C6H12O6" and its NUL are written, so text[8] keeps its 'x'.
  EXPECT_EQ(text[8], 'x');

  std::fill(std::begin(text), std::end(text), 'x');
  length = 16;
  // With room to spare, the call answers QxSuccess, leaves length at 16 and fills the rest of the
  // buffer with NULs.
  EXPECT_EQ(_QxGetComposition(0, text, &length, &mass, &error), QxSuccess);
  EXPECT_EQ(length, 16);
  EXPECT_EQ(std::string(text, 16), std::string("C6H12O6") + std::string(9, '\0'));
}

// Each refused call answers QxError, writes no count and leaves the last
// decomposition readable.
TEST(MassDecomposition, RefusedInputsChangeNothing) {
  // The defaults form a valid call on the Chon() atoms with one count filter, so each case below
  // fails for its one change alone.
  struct Args {
    double target = kGlucose;
    double tolerance = 0.002;
    int nbrAtoms = 4;
    std::vector<double> masses{kC, kH, kO, kN};
    // The explicit length 8 keeps the embedded NULs, which a plain literal would end at.
    std::string labels{"C\0H\0O\0N\0", 8};
    std::vector<int> index1{0};
    std::vector<int> index2{-1};
    std::vector<double> minimum{0};
    std::vector<double> maximum{100};
    // Flags that replace the masses, labels, count or index1 pointer with null in the call below.
    bool nullMasses = false, nullLabels = false, nullCount = false, nullFilters = false;
    bool capped = false;  // _QxDecomposeMass2 with the caps below
    int maxResults = 10;
    int maxSearchSteps = 10;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* what;
    std::function<void(Args&)> change;
  };
  const Case cases[] = {
      {"null masses", [](Args& a) { a.nullMasses = true; }},
      {"null labels", [](Args& a) { a.nullLabels = true; }},
      {"null count", [](Args& a) { a.nullCount = true; }},
      {"null filter array", [](Args& a) { a.nullFilters = true; }},
      {"no atoms", [](Args& a) { a.nbrAtoms = 0; }},
      {"negative atom count", [](Args& a) { a.nbrAtoms = -3; }},
      {"atom mass below 0.5", [](Args& a) { a.masses[2] = 0.49; }},
      {"atom mass NaN", [nan](Args& a) { a.masses[1] = nan; }},
      {"atom mass infinite", [inf](Args& a) { a.masses[0] = inf; }},
      {"atom mass beyond 32 bits", [](Args& a) { a.masses[3] = 5e9; }},
      {"label without NUL in 1024 bytes", [](Args& a) { a.labels = std::string(1024, 'C') + "H"; }},
      {"filter index past the atoms", [](Args& a) { a.index1[0] = 4; }},
      {"filter index negative", [](Args& a) { a.index1[0] = -1; }},
      {"ratio index past the atoms", [](Args& a) { a.index2[0] = 4; }},
      {"ratio index below -1", [](Args& a) { a.index2[0] = -2; }},
      {"target NaN", [nan](Args& a) { a.target = nan; }},
      {"target infinite", [inf](Args& a) { a.target = -inf; }},
      {"tolerance NaN", [nan](Args& a) { a.tolerance = nan; }},
      {"tolerance infinite", [inf](Args& a) { a.tolerance = inf; }},
      {"range beyond 32 bits", [](Args& a) { a.target = 3e9; }},
      {"result cap 0", [](Args& a) { a.capped = true, a.maxResults = 0; }},
      {"result cap negative", [](Args& a) { a.capped = true, a.maxResults = -1; }},
      {"step cap 0", [](Args& a) { a.capped = true, a.maxSearchSteps = 0; }},
      {"step cap negative", [](Args& a) { a.capped = true, a.maxSearchSteps = -5; }},
  };
  // The glucose decomposition made here must stay readable after every refused call.
  ASSERT_EQ(Decompose(kGlucose, 0.002, Chon()).status, QxSuccess);
  for (const Case& c : cases) {
    Args a;
    c.change(a);
    // The count starts at -7, so any write to it by a refused call shows.
    int count = -7;
    double* masses = a.nullMasses ? nullptr : a.masses.data();
    char* labels = a.nullLabels ? nullptr : a.labels.data();
    int* index1 = a.nullFilters ? nullptr : a.index1.data();
    int* countOut = a.nullCount ? nullptr : &count;
    // The capped flag routes the call to _QxDecomposeMass2. Every call passes one filter, from the
    // Args arrays.
    const QxRetVal rc =
        a.capped ? _QxDecomposeMass2(a.target, a.tolerance, a.nbrAtoms, masses, labels, 1, index1, a.index2.data(),
                                     a.minimum.data(), a.maximum.data(), countOut, a.maxResults, a.maxSearchSteps)
                 : _QxDecomposeMass(a.target, a.tolerance, a.nbrAtoms, masses, labels, 1, index1, a.index2.data(),
                                    a.minimum.data(), a.maximum.data(), countOut);
    EXPECT_EQ(rc, QxError) << c.what;
    EXPECT_EQ(count, -7) << c.what;
    // The earlier five glucose results must still read back, with index 5 still out of bounds.
    const std::vector<Result> kept = ReadAll(5);
    ASSERT_EQ(kept.size(), 5u) << c.what;
    EXPECT_EQ(kept[0].formula, "C6H12O6") << c.what;
    char text[8];
    int length = 8;
    double mass, error;
    EXPECT_EQ(_QxGetComposition(5, text, &length, &mass, &error), QxOutOfBounds) << c.what;
  }
  // No refused call left its caps behind.
  EXPECT_EQ(Decompose(kGlucose, 0.002, Chon()).status, QxSuccess);
}

// The memory a destroyed decomposer leaves for the next one outlives every
// decomposer: here the kept last decomposition goes at exit after another,
// smaller one left its memory behind while it lived.
TEST(MassDecomposition, MemoryLeftBetweenDecomposersOutlivesThemAtExit) {
  // The block runs in a child process, and the child's exit code carries its failures back. A code
  // of 0 requires the kept decomposition and the left-behind memory to be released at exit without
  // a crash.
  EXPECT_EXIT(
      {
        EXPECT_EQ(Decompose(kGlucose, 0.5, Chon()).status, QxSuccess);
        {
          const sorvik::tools::MassDecomposer overlapping(kGlucose, 0.002, {{12.0, "C"}, {kH, "H"}, {kO, "O"}}, {},
                                                          999999, 999999);
          EXPECT_EQ(overlapping.ResultCount(), 1u);
        }
        std::exit(::testing::Test::HasFailure() ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(MassDecomposition, SharedLibraryExportsTheDecomposition) {
  const std::string path = std::string(SORVIK_LIB_DIR) + "/libQxToolDll.so";
  void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  // Each export must be resolvable by its plain name in the built shared library.
  for (const char* name : {"_QxDecomposeMass", "_QxDecomposeMass2", "_QxGetComposition"}) {
    EXPECT_NE(dlsym(lib, name), nullptr) << name;
  }
  dlclose(lib);
}

}  // namespace
