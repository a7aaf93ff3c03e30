// Isotope patterns: both modes against the obvious algorithms and an outside
// reference, the shape of the lists they build from, the count protocol and
// the pattern kept with the cached formula, and bounded work.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "EndsWithin.h"
#include "LiteralPatterns.h"
#include "QxToolDll.h"
#include "ReferencePatterns.h"
#include "TestSupport.h"
#include "chemistry/IsotopePatternCalculator.h"
#include "chemistry/Molecule.h"
#include "chemistry/MoleculeCache.h"

namespace sorvik::test {
namespace {

using tools::IsotopeList;
using tools::IsotopePatternCalculator;
using tools::kExactPatternFailureText;
using tools::kPlaceholderPeak;
using tools::Molecule;
using tools::MoleculeCache;
using tools::PatternPeak;

// Shift the tests expect on each peak of a charged pattern: the mass is divided by the size of the
// charge, then this is subtracted for cations and added for anions, once whatever the charge's
// size.
constexpr double kElectron = 0.00054857990943;

using PatternExport = QxRetVal (*)(const char*, double, int*, double*, double*);

// Outcome of one Ask. The status is from the last call made. mass and abundance stay empty unless
// the count call answered QxValueAdjusted.
struct Pattern {
  QxRetVal status = QxError;
  std::vector<double> mass;
  std::vector<double> abundance;
};

// Asks for the count, then for the peaks.
Pattern Ask(PatternExport get, const std::string& formula, double limit) {
  Pattern p;
  int n = 0;
  p.status = get(formula.c_str(), limit, &n, nullptr, nullptr);
  // Only QxValueAdjusted carries a count. Any other status goes back unchanged with empty vectors,
  // so a caller asserting QxSuccess sees the failure.
  if (p.status != QxValueAdjusted) {
    return p;
  }
  // The buffers are sized to exactly the reported count. CountProtocolAndArguments shows that an
  // exact count makes the second call answer QxSuccess, and its status replaces the first.
  p.mass.resize(static_cast<std::size_t>(n));
  p.abundance.resize(static_cast<std::size_t>(n));
  p.status = get(formula.c_str(), limit, &n, p.mass.data(), p.abundance.data());
  return p;
}

// Status must be QxSuccess and the peak counts equal. Masses must agree within an absolute 1e-9.
// Abundances must agree within 1e-9 of the wanted value, so a wanted 50 allows 5e-8 and a wanted
// 100 allows 1e-7.
void ExpectSamePattern(const Pattern& got, const LiteralList& want) {
  ASSERT_EQ(got.status, QxSuccess);
  ASSERT_EQ(got.mass.size(), want.size());
  for (std::size_t k = 0; k < want.size(); ++k) {
    EXPECT_NEAR(got.mass[k], static_cast<double>(want[k].mass), 1e-9) << "peak " << k;
    const double a = static_cast<double>(want[k].abundance);
    EXPECT_NEAR(got.abundance[k], a, 1e-9 * a) << "peak " << k;
  }
}

// Each formula is tried at each limit, including limit 0, which keeps every composition. The
// formulas include charged ones ("H2O++", "SO4--"), so the charge handling is compared too.
TEST(IsotopePatternTest, BothModesEqualTheObviousAlgorithms) {
  const char* formulas[] = {"C6H12O6", "Cl2", "CH2Cl2", "H2O++", "C3H7NO2S", "SO4--"};
  const double limits[] = {0.0, 1e-8, 1e-5, 1e-3};
  for (const char* formula : formulas) {
    // Molecule supplies the element counts and charge that the long-double algorithms take. The
    // export gets the same formula text and parses it itself.
    const Molecule m(formula);
    ASSERT_TRUE(m.ParsedOk());
    for (double limit : limits) {
      SCOPED_TRACE(std::string(formula) + " at " + std::to_string(limit));
      {
        SCOPED_TRACE("aggregated");
        ExpectSamePattern(Ask(_QxGetIsotopePattern, formula, limit),
                          LiteralAggregatedPattern(m.ElementCounts(), m.Charge(), limit));
      }
      {
        SCOPED_TRACE("exact");
        ExpectSamePattern(Ask(_QxGetIsotopePattern2, formula, limit),
                          LiteralExactPattern(m.ElementCounts(), m.Charge(), limit));
      }
    }
  }
}

// Aggregated mode at limit 0 is checked against each reference formula, peak by peak.
TEST(IsotopePatternTest, AggregatedMatchesTheOutsideReference) {
  for (const ReferencePattern& ref : kReferencePatterns) {
    SCOPED_TRACE(ref.formula);
    const Pattern got = Ask(_QxGetIsotopePattern, ref.formula, 0.0);
    ASSERT_EQ(got.status, QxSuccess);
    // Within 1e-6 of the largest peak (100).
    constexpr double kTolerance = 1e-6 * 100.0;
    // Linear scan for the first peak within 0.5 of the mass. It returns size() when none is near,
    // which the ASSERT_LT below turns into a failure.
    const auto nearest = [&got](double mass) {
      std::size_t k = 0;
      while (k < got.mass.size() && std::abs(got.mass[k] - mass) > 0.5) {
        ++k;
      }
      return k;
    };
    for (const ReferencePeak& want : ref.peaks) {
      const std::size_t k = nearest(want.mass);
      ASSERT_LT(k, got.mass.size()) << "no peak at " << want.mass;
      EXPECT_NEAR(got.mass[k], want.mass, 1e-6);
      EXPECT_NEAR(got.abundance[k], want.abundance, kTolerance);
    }
    // The reference leaves out peaks below 1e-6 of the largest.
    for (std::size_t k = 0; k < got.mass.size(); ++k) {
      // Only peaks of at least 2e-4 must appear in the reference. Smaller ones may be among those
      // it leaves out below 1e-4, and the factor 2 keeps rounding at that edge from failing the
      // test.
      if (got.abundance[k] >= 2 * kTolerance) {
        bool listed = false;
        for (const ReferencePeak& want : ref.peaks) {
          // A peak counts as listed when any reference peak lies within 0.5 of it, the same window
          // nearest uses.
          listed = listed || std::abs(got.mass[k] - want.mass) <= 0.5;
        }
        EXPECT_TRUE(listed) << "peak at " << got.mass[k] << " missing from the reference";
      }
    }
  }
}

TEST(IsotopePatternTest, CarbonChlorineAndCharges) {
  // Aggregated carbon gives exactly the 12 and 13 peaks, with 12 scaled to exactly 100. Carbon 13
  // is 1.07 / 98.93 * 100, about 1.0816.
  Pattern c = Ask(_QxGetIsotopePattern, "C", 0.0);
  ASSERT_EQ(c.mass.size(), 2u) << "no peak for carbon-14";
  EXPECT_EQ(c.mass[0], 12.0);
  EXPECT_EQ(c.abundance[0], 100.0);
  EXPECT_NEAR(c.mass[1], 13.0033548351, 1e-10);
  EXPECT_NEAR(c.abundance[1], 1.07 / 98.93 * 100.0, 1e-12);

  // Exact mode at limit 0 keeps carbon-14 as a third peak of abundance 0, since 0 reaches a limit
  // of 0. At limit 1e-12 it is gone.
  Pattern exact = Ask(_QxGetIsotopePattern2, "C", 0.0);
  ASSERT_EQ(exact.mass.size(), 3u);
  EXPECT_NEAR(exact.mass[2], 14.0032419884, 1e-10);
  EXPECT_EQ(exact.abundance[2], 0.0) << "carbon-14 listed with abundance 0";
  EXPECT_EQ(Ask(_QxGetIsotopePattern2, "C", 1e-12).mass.size(), 2u);

  // The aggregated Cl2 pattern holds peaks only at nominal masses 70, 72 and 74. The zero-weight
  // entries between them never reach the output.
  Pattern cl2 = Ask(_QxGetIsotopePattern, "Cl2", 0.0);
  ASSERT_EQ(cl2.mass.size(), 3u) << "the placeholders of 71 and 73 are left out";
  for (std::size_t k = 0; k < 3; ++k) {
    EXPECT_EQ(tools::NominalMass(cl2.mass[k]), 70 + 2 * static_cast<int>(k));
  }

  // For both modes a charge leaves every abundance as it is and only moves masses. For example,
  // "H2O++" expects the neutral mass halved, then one kElectron subtracted.
  for (PatternExport get : {_QxGetIsotopePattern, _QxGetIsotopePattern2}) {
    const Pattern water = Ask(get, "H2O", 0.0);
    const Pattern cation = Ask(get, "H2O+", 0.0);
    const Pattern dication = Ask(get, "H2O++", 0.0);
    const Pattern anion = Ask(get, "H2O-", 0.0);
    ASSERT_EQ(water.status, QxSuccess);
    for (const Pattern* ion : {&cation, &dication, &anion}) {
      ASSERT_EQ(ion->mass.size(), water.mass.size());
      EXPECT_EQ(ion->abundance, water.abundance);
    }
    for (std::size_t k = 0; k < water.mass.size(); ++k) {
      EXPECT_NEAR(cation.mass[k], water.mass[k] - kElectron, 1e-12);
      EXPECT_NEAR(dication.mass[k], water.mass[k] / 2 - kElectron, 1e-12);
      EXPECT_NEAR(anion.mass[k], water.mass[k] + kElectron, 1e-12);
    }
  }
}

// The exact pattern keeps a composition whose probability equals the limit
// and drops one a double below it, however the probabilities round.
TEST(IsotopePatternTest, ExactPatternKeepsWhatReachesTheLimit) {
  struct Case {
    std::string formula;
    double limit;
    std::vector<double> masses;  // of the peaks kept
  };
  std::vector<Case> cases;
  // n atoms all of the lightest isotope, asked at the probability of that
  // very assignment: the product of its abundance / 100, n times.
  const auto allLightest = [&cases](const char* symbol, double abundance, double mass, int from, int to) {
    for (int n = from; n <= to; ++n) {
      double p = 1.0;
      for (int k = 0; k < n; ++k) {
        p *= abundance / 100;
      }
      cases.push_back({symbol + std::to_string(n), p, {n * mass}});
    }
  };
  // Carbon from 17 to 40 atoms, then a few larger counts. Hydrogen and oxygen follow, with oxygen
  // stepping through 80 to 300 atoms.
  allLightest("C", 98.93, 12.0, 17, 40);
  for (int n : {50, 64, 80, 100}) {
    allLightest("C", 98.93, 12.0, n, n);
  }
  for (int n : {150, 200}) {
    allLightest("H", 99.9885, 1.00782503223, n, n);
  }
  allLightest("O", 99.757, 15.9949146196, 80, 300);
  // cases[3] is C20 because the first range starts at 17. Its limit is pinned to the double that
  // twenty successive multiplications give, so the helper's own arithmetic cannot drift unnoticed.
  ASSERT_EQ(cases[3].formula, "C20");
  ASSERT_EQ(cases[3].limit, 0.8064179414753279);
  // Carbon-13 alone at its abundance, and a double above it.
  cases.push_back({"C1", 1.07 / 100, {12.0, 13.0033548351}});
  cases.push_back({"C1", std::nextafter(1.07 / 100, 1.0), {12.0}});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.formula + " at " + std::to_string(c.limit));
    const Pattern got = Ask(_QxGetIsotopePattern2, c.formula, c.limit);
    EXPECT_EQ(got.status, QxSuccess);
    // On a wrong peak count, the failure reports how many peaks came back and the loop moves on,
    // so the mass loop never indexes past the returned peaks.
    if (got.status != QxSuccess || got.mass.size() != c.masses.size()) {
      ADD_FAILURE() << got.mass.size() << " peaks";
      continue;
    }
    for (std::size_t k = 0; k < c.masses.size(); ++k) {
      EXPECT_NEAR(got.mass[k], c.masses[k], 1e-9);
    }
    // In every case here the lightest composition is the most probable, so it is the peak scaled
    // to 100.
    EXPECT_NEAR(got.abundance[0], 100.0, 1e-12);
  }
}

// One isotope composition of an element's atoms: atoms per isotope,
// lightest isotope first.
struct Pick {
  // Element symbol as the ElementTable's FindElement accepts it.
  const char* symbol;
  // Count of atoms per isotope, by isotope index. For example, {0, 2} means two atoms of the
  // second isotope.
  std::vector<int> atoms;
};

// Probability and summed mass of one choice, as ChoiceOf forms them for comparison with the
// export's output.
struct Choice {
  double probability;
  double mass;
};

// A choice of one composition per element, its probability formed as the
// exact pattern forms it: per element the product of its atoms' abundances
// / 100, lightest isotope first; then the product over the elements in
// element order.
Choice ChoiceOf(std::vector<Pick> picks) {
  const tools::ElementTable& table = tools::ElementTable::Instance();
  // Picks are sorted by element-table index, so the element products are multiplied in element
  // order whatever order the caller listed them in.
  std::sort(picks.begin(), picks.end(),
            [&](const Pick& a, const Pick& b) { return table.FindElement(a.symbol) < table.FindElement(b.symbol); });
  Choice choice{1.0, 0.0};
  for (const Pick& pick : picks) {
    const tools::ElementRecord& r = table[table.FindElement(pick.symbol)];
    double product = 1.0;
    for (std::size_t i = 0; i < pick.atoms.size(); ++i) {
      for (int a = 0; a < pick.atoms[i]; ++a) {
        // The outer loop runs isotope indexes upward and the inner loop the atoms of each. For
        // example, {"H", {2, 1}} multiplies a0/100, a0/100, then a1/100.
        product *= r.isotopeAbundance[i] / 100;
        choice.mass += r.isotopeMass[i];
      }
    }
    choice.probability *= product;
  }
  return choice;
}

// Matches a mass within 1e-9, the same tolerance the exact-pattern comparisons use.
bool HasPeakAt(const Pattern& pattern, double mass) {
  return std::any_of(pattern.mass.begin(), pattern.mass.end(), [&](double m) { return std::fabs(m - mass) < 1e-9; });
}

// A limit equal to a choice's probability keeps the choice, and the next
// double above drops it, for one element and for several. Within an element
// a composition's orderings may multiply to products an ulp apart: the
// composition is kept or dropped as a whole, on the product taken lightest
// isotope first.
TEST(IsotopePatternTest, ExactPatternDecidesAtTheLimitOnTheChoicesProduct) {
  struct Case {
    const char* formula;
    std::vector<Pick> choice;
  };
  const Case cases[] = {
      // One element; the last two have two and three orderings.
      {"C12", {{"C", {12}}}},
      {"O94", {{"O", {94}}}},
      {"H150", {{"H", {150}}}},
      {"Cl2", {{"Cl", {0, 2}}}},
      {"S4", {{"S", {0, 0, 4}}}},
      {"Br2", {{"Br", {1, 1}}}},
      {"H3", {{"H", {2, 1}}}},
      // Several elements.
      {"C12O94", {{"C", {12}}, {"O", {94}}}},
      {"C6H12O6", {{"C", {6}}, {"H", {12}}, {"O", {6}}}},
      {"CH2Cl2", {{"C", {1}}, {"H", {2}}, {"Cl", {0, 2}}}},
      {"C2H6O", {{"C", {0, 2}}, {"H", {6}}, {"O", {1}}}},
      {"H2O", {{"H", {0, 2}}, {"O", {0, 0, 1}}}},
      {"NaCl", {{"Na", {1}}, {"Cl", {0, 1}}}},
      {"C3H7NO2S", {{"C", {3}}, {"H", {7}}, {"N", {1}}, {"O", {2}}, {"S", {0, 0, 1}}}},
      {"C20H30O2", {{"C", {20}}, {"H", {30}}, {"O", {0, 0, 2}}}},
      {"C60H122", {{"C", {60}}, {"H", {122}}}},
      {"C100H200", {{"C", {100}}, {"H", {200}}}},
  };
  for (const Case& c : cases) {
    const Choice choice = ChoiceOf(c.choice);
    SCOPED_TRACE(std::string(c.formula) + " at " + std::to_string(choice.probability));
    // At a limit equal to the choice's own probability, its peak must still be present.
    const Pattern at = Ask(_QxGetIsotopePattern2, c.formula, choice.probability);
    EXPECT_EQ(at.status, QxSuccess);
    EXPECT_TRUE(HasPeakAt(at, choice.mass)) << "kept at its probability";
    // One double above that probability, the choice's peak must be gone.
    const Pattern above = Ask(_QxGetIsotopePattern2, c.formula, std::nextafter(choice.probability, 1.0));
    EXPECT_FALSE(HasPeakAt(above, choice.mass)) << "dropped a double above it";
  }
  // 2H 1H 1H multiplies to a double above 1H 1H 2H: at that limit the
  // composition goes, all three of its orderings with it.
  const tools::ElementRecord& h = tools::ElementTable::Instance()[0];
  // The heavy isotope is multiplied first, then the two light ones, in the grouping written. The
  // assertion below pins that this product is exactly one double above the lightest-first product.
  const double deuteriumFirst =
      (h.isotopeAbundance[1] / 100 * (h.isotopeAbundance[0] / 100)) * (h.isotopeAbundance[0] / 100);
  const Choice lightestFirst = ChoiceOf({{"H", {2, 1}}});
  ASSERT_EQ(deuteriumFirst, std::nextafter(lightestFirst.probability, 1.0));
  const Pattern h3 = Ask(_QxGetIsotopePattern2, "H3", deuteriumFirst);
  ASSERT_EQ(h3.status, QxSuccess);
  // This ordering reaches the limit on its own. Even so, the peak goes, because the decision is
  // made on the lightest-first product, which lies below the limit.
  EXPECT_FALSE(HasPeakAt(h3, lightestFirst.mass));
}

// A labelled atom such as [13C] must yield the same masses and abundances, to the bit, as the
// unlabelled formula in both modes.
TEST(IsotopePatternTest, LabelledAtomsCountWithNaturalAbundances) {
  for (PatternExport get : {_QxGetIsotopePattern, _QxGetIsotopePattern2}) {
    const Pattern plain = Ask(get, "C6H12O6", 1e-9);
    const Pattern labelled = Ask(get, "[13C]C5H12O6", 1e-9);
    ASSERT_EQ(plain.status, QxSuccess);
    EXPECT_EQ(labelled.mass, plain.mass);
    EXPECT_EQ(labelled.abundance, plain.abundance);
  }
}

TEST(IsotopePatternTest, CountProtocolAndArguments) {
  for (PatternExport get : {_QxGetIsotopePattern, _QxGetIsotopePattern2}) {
    int n = 0;
    // With null buffers, the call answers QxValueAdjusted and sets n to the peak count, 3 for Cl2.
    ASSERT_EQ(get("Cl2", 0.0, &n, nullptr, nullptr), QxValueAdjusted);
    ASSERT_EQ(n, 3);
    double mass[5] = {-1, -1, -1, -1, -1};
    double abundance[5] = {-1, -1, -1, -1, -1};
    // With n equal to the count, the call answers QxSuccess and writes three entries. The -1 at
    // index 3 shows nothing is written past them.
    EXPECT_EQ(get("Cl2", 0.0, &n, mass, abundance), QxSuccess);
    EXPECT_EQ(abundance[0], 100.0);
    EXPECT_EQ(mass[3], -1.0);

    // Too little room: what fits, then the real count.
    n = 2;
    mass[1] = -1;
    mass[2] = -1;
    EXPECT_EQ(get("Cl2", 0.0, &n, mass, abundance), QxValueAdjusted);
    EXPECT_EQ(n, 3);
    EXPECT_GT(mass[1], 0.0);
    EXPECT_EQ(mass[2], -1.0);
    // More room than peaks.
    n = 5;
    EXPECT_EQ(get("Cl2", 0.0, &n, mass, abundance), QxValueAdjusted);
    EXPECT_EQ(n, 3);
    EXPECT_EQ(mass[3], -1.0);
    n = -4;
    EXPECT_EQ(get("Cl2", 0.0, &n, mass, abundance), QxValueAdjusted);
    EXPECT_EQ(n, 3);

    // A null formula, count or either buffer gives QxError, and n is left at 3.
    n = 3;
    EXPECT_EQ(get(nullptr, 0.0, &n, mass, abundance), QxError);
    EXPECT_EQ(get("Cl2", 0.0, nullptr, mass, abundance), QxError);
    EXPECT_EQ(get("Cl2", 0.0, &n, nullptr, abundance), QxError);
    EXPECT_EQ(get("Cl2", 0.0, &n, mass, nullptr), QxError);
    EXPECT_EQ(n, 3);

    // An unknown element answers QxInvalidParameter and leaves the molecule cache empty.
    EXPECT_EQ(get("Xx2", 0.0, &n, mass, abundance), QxInvalidParameter);
    EXPECT_EQ(MoleculeCache::Instance().Current(), nullptr);
    // A limit that leaves nothing.
    EXPECT_EQ(get("Cl2", 1.0, &n, mass, abundance), QxError);
    EXPECT_EQ(get("Cl2", std::nan(""), &n, mass, abundance), get == _QxGetIsotopePattern ? QxSuccess : QxError);
  }
}

TEST(IsotopePatternTest, PatternKeptByModeAndLimit) {
  // PatternsComputed is a running counter, so each expectation below counts computations relative
  // to this reading.
  const uint64_t before = Molecule::PatternsComputed();
  const auto count = [](PatternExport get, double limit) {
    int n = 0;
    // Returns the peak count, or -1 when the count call does not answer QxValueAdjusted.
    return get("C6H12O6", limit, &n, nullptr, nullptr) == QxValueAdjusted ? n : -1;
  };
  // A pattern is kept with the cached molecule together with its mode and limit. A repeat of both
  // reuses it, while a change of either recomputes.
  const int aggregated = count(_QxGetIsotopePattern, 1e-6);
  EXPECT_EQ(count(_QxGetIsotopePattern, 1e-6), aggregated);
  EXPECT_EQ(Molecule::PatternsComputed(), before + 1) << "one mode twice computes once";
  const int exact = count(_QxGetIsotopePattern2, 1e-6);
  EXPECT_GT(exact, aggregated);
  EXPECT_EQ(Molecule::PatternsComputed(), before + 2) << "the other mode computes again";
  EXPECT_EQ(count(_QxGetIsotopePattern2, 1e-6), exact);
  EXPECT_EQ(Molecule::PatternsComputed(), before + 2);
  EXPECT_GT(count(_QxGetIsotopePattern2, 1e-7), 0);
  EXPECT_EQ(Molecule::PatternsComputed(), before + 3) << "another limit computes again";
  double mass = 0.0;
  // Asking the mass of the same formula keeps the molecule and its pattern. A different formula
  // (H2O) replaces both, so the next pattern request computes again.
  EXPECT_EQ(_QxGetMoleculeMass("C6H12O6", &mass), QxSuccess);
  EXPECT_GT(count(_QxGetIsotopePattern2, 1e-7), 0);
  EXPECT_EQ(Molecule::PatternsComputed(), before + 3) << "the mass leaves the kept pattern alone";
  EXPECT_EQ(_QxGetMoleculeMass("H2O", &mass), QxSuccess);
  EXPECT_GT(count(_QxGetIsotopePattern2, 1e-7), 0);
  EXPECT_EQ(Molecule::PatternsComputed(), before + 4) << "another formula replaced the molecule and its pattern";
}

TEST(IsotopePatternTest, ListsTheCalculatorBuilds) {
  // The calculator is built with no element counts, so only its list-building members are
  // exercised.
  const IsotopePatternCalculator calculator({}, 0);
  // Rung0 takes an element-table index and returns that element's isotopes as fractions summing to
  // 1. A zero-weight placeholder fills each whole mass unit with no isotope.
  const IsotopeList cl = calculator.Rung0(16);
  ASSERT_EQ(cl.size(), 3u);
  EXPECT_EQ(cl[1].mass, kPlaceholderPeak.mass);
  EXPECT_EQ(cl[1].abundance, 0.0);
  EXPECT_NEAR(cl[0].abundance + cl[2].abundance, 1.0, 1e-12);
  // Tin: 112, (113), 114 .. 120, (121), 122, (123), 124.
  EXPECT_EQ(calculator.Rung0(49).size(), 13u);
  EXPECT_EQ(calculator.Rung0(0).size(), 3u) << "hydrogen has no gaps";

  const IsotopeList a = {{1.0, 0.5}, kPlaceholderPeak, {3.0, 0.5}};
  const IsotopeList b = {{10.0, 0.25}, {11.0, 0.75}};
  // Three entries convolved with two give 3 + 2 - 1 = 4 entries. Entry 1 is 0.5*0.75 + 0*0.25 =
  // 0.375 at mass 12. Entry 2 is 0*0.75 + 0.5*0.25 = 0.125 at mass 13, because the placeholder
  // adds no weight.
  const IsotopeList ab = IsotopePatternCalculator::Convolve(a, b);
  ASSERT_EQ(ab.size(), 4u);
  EXPECT_DOUBLE_EQ(ab[0].abundance, 0.125);
  EXPECT_DOUBLE_EQ(ab[0].mass, 11.0);
  EXPECT_DOUBLE_EQ(ab[1].abundance, 0.375);
  EXPECT_DOUBLE_EQ(ab[2].mass, (0.125 * 13.0) / 0.125);
  EXPECT_DOUBLE_EQ(ab[3].mass, 14.0);
  EXPECT_TRUE(IsotopePatternCalculator::Convolve(a, {}).empty());
  // A zero weight gives the placeholder mass rather than a 0/0 weighted mean.
  const IsotopeList zero = IsotopePatternCalculator::Convolve({{1.0, 0.0}}, {{2.0, 0.5}});
  ASSERT_EQ(zero.size(), 1u);
  EXPECT_EQ(zero[0].mass, kPlaceholderPeak.mass) << "weight 0 gives the placeholder";

  // With limit 0.1, the front loses 0.0 and 0.1 and the back loses 0.05 and 0.1. The inner 0.0 at
  // mass 4 survives because only the ends are trimmed.
  IsotopeList list = {{1, 0.0}, {2, 0.1}, {3, 0.3}, {4, 0.0}, {5, 0.2}, {6, 0.1}, {7, 0.05}};
  IsotopePatternCalculator::Prune(list, 0.1);
  ASSERT_EQ(list.size(), 3u) << "from the ends only, at or below the limit";
  EXPECT_EQ(list[0].mass, 3.0);
  EXPECT_EQ(list[1].abundance, 0.0);
  EXPECT_EQ(list[2].mass, 5.0);
  IsotopePatternCalculator::Prune(list, 1.0);
  EXPECT_TRUE(list.empty());
}

TEST(IsotopePatternTest, KeptProbability) {
  const Molecule m("C100H200N20O30");
  IsotopePatternCalculator calculator(m.ElementCounts(), 0);
  // Aggregated mode at limit 0 must account for essentially all of the probability, even for a
  // molecule of several hundred atoms.
  calculator.GetIsotopePattern(0.0);
  EXPECT_NEAR(calculator.KeptProbability(), 1.0, 1e-12);
  const Molecule small("CH2Cl2");
  IsotopePatternCalculator exact(small.ElementCounts(), 0);
  exact.GetExactIsotopePattern(0.0);
  EXPECT_NEAR(exact.KeptProbability(), 1.0, 1e-12);
  // The limit applies to one ordering: at 1e-4 an ordering of C100 with two
  // carbon-13 atoms (4e-5) is dropped, and with it about a quarter of the
  // pattern's probability.
  IsotopePatternCalculator large(m.ElementCounts(), 0);
  ASSERT_FALSE(large.GetExactIsotopePattern(1e-4).empty());
  EXPECT_GT(large.KeptProbability(), 0.6);
  EXPECT_LT(large.KeptProbability(), 0.8);
}

// About 1.5 s of processor time each; a starved machine slows the work but
// adds no processor time to it.
constexpr std::chrono::seconds kExactBudget(20);

TEST(IsotopePatternTest, ExactModeFinishesOrGivesUp) {
  QxRetVal status = QxError;
  int n = 0;
  ASSERT_TRUE(EndsWithin(kExactBudget,
                         [&status, &n] { status = _QxGetIsotopePattern2("C60H122", 1e-9, &n, nullptr, nullptr); }));
  EXPECT_EQ(status, QxValueAdjusted);
  EXPECT_GT(n, 10);

  DebugCapture capture;
  // The capture collects the debug output of the run below, so the failure text can be counted
  // once.
  ASSERT_TRUE(EndsWithin(kExactBudget, [&status, &n] {
    n = 0;
    status = _QxGetIsotopePattern2("C100H200N20O30", 0.0, &n, nullptr, nullptr);
  }));
  // The abandoned computation reports QxError, leaves n at 0 and logs the failure once. The
  // molecule stays cached with an empty pattern.
  EXPECT_EQ(status, QxError) << "no partial pattern passes for the whole one";
  EXPECT_EQ(n, 0);
  EXPECT_EQ(capture.Count(kExactPatternFailureText), 1);
  ASSERT_NE(MoleculeCache::Instance().Current(), nullptr);
  EXPECT_TRUE(MoleculeCache::Instance().Current()->PatternMasses().empty());
}

TEST(IsotopePatternTest, SharedLibraryExportsThePatterns) {
  const std::string path = std::string(SORVIK_LIB_DIR) + "/libQxToolDll.so";
  // Loads the built shared library by path and resolves each export by name. The Cl2 count
  // protocol is then run through the resolved pointers.
  void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  for (const char* name : {"_QxGetIsotopePattern", "_QxGetIsotopePattern2"}) {
    auto get = reinterpret_cast<PatternExport>(dlsym(lib, name));
    ASSERT_NE(get, nullptr) << name;
    const Pattern p = Ask(get, "Cl2", 0.0);
    EXPECT_EQ(p.status, QxSuccess) << name;
    EXPECT_EQ(p.mass.size(), 3u) << name;
  }
  dlclose(lib);
}

}  // namespace
}  // namespace sorvik::test
