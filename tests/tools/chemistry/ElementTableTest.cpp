// The element table: its shape, the entries every user relies on, and the
// isotope symbols formulas name.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "chemistry/ElementTable.h"

namespace sorvik::test {
namespace {

using tools::ElementRecord;
using tools::ElementTable;
using tools::NominalMass;

// The table must hold exactly 100 elements, indexed from 0 in order of atomic number. Each element
// has 1 to 10 isotopes, with mass and abundance arrays of equal length. Abundances are percentages
// that sum to 100, and there are 335 isotopes in all.
TEST(ElementTableTest, HundredElementsWithConsistentIsotopes) {
  const ElementTable& table = ElementTable::Instance();
  ASSERT_EQ(table.Count(), 100);
  int isotopes = 0;
  for (int e = 0; e < table.Count(); ++e) {
    const ElementRecord& r = table[e];
    SCOPED_TRACE(r.symbol);
    EXPECT_EQ(r.atomicNumber, e + 1);
    ASSERT_GE(r.isotopeCount, 1);
    ASSERT_LE(r.isotopeCount, 10);
    ASSERT_EQ(r.isotopeMass.size(), r.isotopeCount);
    ASSERT_EQ(r.isotopeAbundance.size(), r.isotopeCount);
    // With std::less_equal as the comparator, two equal neighbouring masses also fail, so masses
    // must rise strictly.
    EXPECT_TRUE(std::is_sorted(r.isotopeMass.begin(), r.isotopeMass.end(), std::less_equal<double>()));
    double sum = 0.0;
    for (double a : r.isotopeAbundance) {
      EXPECT_GE(a, 0.0);
      sum += a;
    }
    // The 1e-9 slack allows for stored shares such as three times 33.3333333333, which sum to
    // 99.9999999999.
    EXPECT_NEAR(sum, 100.0, 1e-9);
    const auto first = std::max_element(r.isotopeAbundance.begin(), r.isotopeAbundance.end());
    // max_element returns the first of equal maxima, so an element with equal shares, such as Tc,
    // must name isotope 0.
    EXPECT_EQ(r.principalIsotope, first - r.isotopeAbundance.begin()) << "the first of the most abundant";
    isotopes += r.isotopeCount;
  }
  EXPECT_EQ(isotopes, 335);
}

// Names are compared exactly as stored, including the spellings Aluminium, Sulphur and Caesium.
TEST(ElementTableTest, NamesAndSymbolsAsStored) {
  const ElementTable& table = ElementTable::Instance();
  const struct {
    int z;
    const char* symbol;
    const char* name;
  } cases[] = {{1, "H", "Hydrogen"},      {2, "He", "Helium"},   {13, "Al", "Aluminium"}, {16, "S", "Sulphur"},
               {17, "Cl", "Chlorine"},    {55, "Cs", "Caesium"}, {74, "W", "Tungsten"},   {92, "U", "Uranium"},
               {99, "Es", "Einsteinium"}, {100, "Fm", "Fermium"}};
  for (const auto& c : cases) {
    EXPECT_EQ(table[c.z - 1].symbol, c.symbol);
    EXPECT_EQ(table[c.z - 1].name, c.name);
  }
}

struct Settled {
  const char* symbol;
  std::vector<int> nominal;
  std::vector<double> abundance;  // empty: not settled
  int principal;
  std::vector<double> mass;  // empty: not settled
};

TEST(ElementTableTest, SettledEntries) {
  const ElementTable& table = ElementTable::Instance();
  // These are the literal values the abundances are compared against with exact equality, so their
  // digits must match the table's.
  const double third = 33.3333333333;
  const double sixth = 16.6666666667;
  const Settled cases[] = {
      {"H", {1, 2, 3}, {99.9885, 0.0115, 0.0}, 0, {1.00782503223, 2.01410177812, 3.0160492779}},
      {"He", {3, 4}, {0.000134, 99.999866}, 1, {}},
      {"C", {12, 13, 14}, {98.93, 1.07, 0.0}, 0, {12.0, 13.0033548351, 14.0032419884}},
      {"O", {16, 17, 18}, {99.757, 0.038, 0.205}, 0, {15.9949146196, 16.9991317565, 17.9991596129}},
      {"Ar", {36, 38, 40}, {0.3336, 0.0629, 99.6035}, 2, {}},
      {"Sn", {112, 114, 115, 116, 117, 118, 119, 120, 122, 124}, {}, 7, {}},
      {"Th", {230, 232}, {0.0, 100.0}, 1, {}},
      {"U", {233, 234, 235, 236, 238}, {0.0, 0.0054, 0.7204, 0.0, 99.2742}, 4, {}},
      {"Tc", {97, 98, 99}, {third, third, third}, 0, {}},
      {"Rn", {211, 220, 222}, {third, third, third}, 0, {}},
      {"Pm", {145, 147}, {50.0, 50.0}, 0, {}},
      {"Po", {209, 210}, {50.0, 50.0}, 0, {}},
      {"At", {210, 211}, {50.0, 50.0}, 0, {}},
      {"Np", {236, 237}, {50.0, 50.0}, 0, {}},
      {"Am", {241, 243}, {50.0, 50.0}, 0, {}},
      {"Bk", {247, 249}, {50.0, 50.0}, 0, {}},
      {"Ra", {223, 224, 226, 228}, {25.0, 25.0, 25.0, 25.0}, 0, {}},
      {"Cf", {249, 250, 251, 252}, {25.0, 25.0, 25.0, 25.0}, 0, {}},
      {"Pu", {238, 239, 240, 241, 242, 244}, std::vector<double>(6, sixth), 0, {}},
      {"Cm", {243, 244, 245, 246, 247, 248}, std::vector<double>(6, sixth), 0, {}},
      {"Fr", {223}, {100.0}, 0, {}},
      {"Ac", {227}, {100.0}, 0, {}},
      {"Es", {252}, {100.0}, 0, {}},
      {"Fm", {257}, {100.0}, 0, {}},
  };
  for (const Settled& c : cases) {
    SCOPED_TRACE(c.symbol);
    const int e = table.FindElement(c.symbol);
    ASSERT_GE(e, 0);
    const ElementRecord& r = table[e];
    std::vector<int> nominal;
    for (double m : r.isotopeMass) {
      // Reducing each exact mass to its nominal mass checks which isotopes are present and their
      // order. For example, C's 13.0033548351 must give 13.
      nominal.push_back(NominalMass(m));
    }
    EXPECT_EQ(nominal, c.nominal);
    // Empty expectations skip the check. Tin, for instance, is checked only for its mass numbers
    // and principal isotope.
    if (!c.abundance.empty()) {
      EXPECT_EQ(r.isotopeAbundance, c.abundance);
    }
    if (!c.mass.empty()) {
      EXPECT_EQ(r.isotopeMass, c.mass);
    }
    EXPECT_EQ(r.principalIsotope, c.principal);
  }
  // The elements with a single isotope.
  for (const char* symbol : {"Be", "F",  "Na", "Al", "P",  "Sc", "Mn", "Co", "As", "Y",  "Nb", "Rh", "I",
                             "Cs", "Pr", "Tb", "Ho", "Tm", "Au", "Bi", "Fr", "Ac", "Pa", "Es", "Fm"}) {
    const ElementRecord& r = table[table.FindElement(symbol)];
    EXPECT_EQ(r.isotopeAbundance, std::vector<double>{100.0}) << symbol;
  }
  // Tin alone has ten isotopes.
  for (int e = 0; e < table.Count(); ++e) {
    // Comparing the two conditions means a ten-isotope element that is not Sn fails, and so does
    // an Sn with any other count.
    EXPECT_EQ(table[e].isotopeCount == 10, table[e].symbol == "Sn") << table[e].symbol;
  }
}

TEST(ElementTableTest, SymbolLookups) {
  const ElementTable& table = ElementTable::Instance();
  // Element indices are the atomic number minus one: C (6) gives 5 and Cl (17) gives 16.
  EXPECT_EQ(table.FindElement("C"), 5);
  EXPECT_EQ(table.FindElement("Cl"), 16);
  // Lookup is case-sensitive and accepts only plain element symbols. "D" and a bracketed isotope
  // both give -1.
  for (const char* unknown : {"", "c", "CL", "D", "Xx", "[13C]"}) {
    EXPECT_EQ(table.FindElement(unknown), -1) << unknown;
  }
  const struct {
    const char* symbol;
    int element;
    int isotope;
  } found[] = {{"[13C]", 5, 1}, {"[2H]", 0, 1}, {"[37Cl]", 16, 1}, {"[235U]", 91, 2}, {"[1H]", 0, 0}};
  for (const auto& c : found) {
    int element = -1;
    int isotope = -1;
    ASSERT_TRUE(table.FindIsotope(c.symbol, element, isotope)) << c.symbol;
    EXPECT_EQ(element, c.element) << c.symbol;
    EXPECT_EQ(isotope, c.isotope) << c.symbol;
    // The symbol built from the found indices must reproduce the bracketed text exactly.
    EXPECT_EQ(table.IsotopeSymbol(element, isotope), c.symbol);
  }
  // These inputs are rejected: a lowercase symbol, a leading zero, a mass number the element
  // lacks, a missing number, an unbalanced bracket, an unknown element, a number too large and an
  // empty bracket.
  for (const char* unknown : {"[13c]", "[013C]", "[15C]", "[C]", "[13C", "13C]", "[13Xx]", "[99999C]", "[]"}) {
    int element = -7;
    int isotope = -7;
    EXPECT_FALSE(table.FindIsotope(unknown, element, isotope)) << unknown;
    // A failed isotope lookup must leave the caller's element value unchanged.
    EXPECT_EQ(element, -7);
  }
}

}  // namespace
}  // namespace sorvik::test
