// The answers of the formula parser, recorded from the parser that expanded
// each group's text before reading it, so that a parser reading the groups
// another way is held to exactly the same masses, counts, texts and codes:
// at the count and length caps, with isotopes, nesting, charges and for
// every kind of bad formula.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "QxToolDll.h"
#include "chemistry/Molecule.h"

namespace sorvik::test {
namespace {

// Concatenates text n times; when n is zero or negative the loop never runs and the result is
// empty. The table calls it while it is being initialised to build inputs of up to 1,000,001
// characters, such as one million H in a row or 2000 nested brackets. These probe the length and
// depth limits without being written out.
std::string Repeat(const std::string& text, int n) {
  std::string out;
  for (int k = 0; k < n; ++k) {
    out += text;
  }
  return out;
}

// Everything a parse answers, in one line: status and mass of the export,
// then the molecule's own fields. Long texts show as length and hash.
std::string Shown(const std::string& text) {
  // Texts of 60 characters or fewer are shown in full between quotes, so an empty error text
  // appears as ''. Anything longer becomes <length:hash>. For example, the expanded form of
  // H2(C2H4O)10 is 62 characters and is recorded as <62:...>, while the 34-character expansion of
  // ((CH3)2N)3PO stays readable.
  if (text.size() <= 60) {
    return "'" + text + "'";
  }
  // The hash starts from a fixed 64-bit value. For each byte it xors the byte in and multiplies by
  // a fixed constant, and unsigned 64-bit wraparound does the reduction. Changing either constant,
  // or the order in which bytes are fed, changes every recorded <length:hash> digest.
  uint64_t h = 1469598103934665603ull;
  // The bytes are visited in order, so the hash depends on order as well as content: expansions
  // such as 'O1H1C6H5' and 'C6H5O1H1' of the same atoms hash differently.
  for (const char c : text) {
    // Each char is widened through unsigned char, so bytes above 127 hash the same whether plain
    // char is signed or unsigned on the platform.
    h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  }
  // 64 bytes hold the longest possible output: '<', up to 20 decimal digits of a 64-bit size_t,
  // ':', 16 hex digits, '>' and the terminator, 40 bytes in all.
  char buf[64];
  // %016llx zero-pads the hash to exactly 16 hex digits, so equal hashes always print identically
  // and digests can be compared as plain strings.
  std::snprintf(buf, sizeof buf, "<%zu:%016llx>", text.size(), static_cast<unsigned long long>(h));
  // Returning the buffer builds a std::string from it, so nothing refers to the local array after
  // the call.
  return buf;
}

// Builds the one-line record for a formula. It holds the return code and mass from the exported
// function, then the mass and every other accessor of a Molecule built separately from the same
// text. Because the two parses are independent, a digest catches the export and the class drifting
// apart, as well as either of them changing on its own.
std::string Digest(const std::string& formula) {
  // Seeded with -7.0 so the digest shows whether the export wrote the mass at all. Every failing
  // record reads mass=-0x1.cp+2, which is -7 in hex-float notation, so the output was left
  // untouched. GetMass() on the same failures reads -0x1p+0, that is -1.
  double mass = -7.0;
  // The return code is cast to int for printing. In the records, rc=4 goes with ok=1 and rc=10
  // with ok=0, so a change in either the code or the parse outcome shows up in the same line.
  const QxRetVal rc = _QxGetMoleculeMass(formula.c_str(), &mass);
  // Built with the one-argument constructor, so these fields come from whichever group reading the
  // class uses by default. The recorded digests therefore pin down that default reading exactly.
  const tools::Molecule m(formula);
  // This buffer holds only the return code and the two masses. The other fields are appended as
  // std::string afterwards, because their lengths are unbounded until Shown shortens them.
  char buf[64];
  // %a prints the exact binary value of each double, for instance 0x1.0200d241849b6p+1 for H2. A
  // difference in the last bit of a mass, such as one from summing atoms in another order, fails
  // the comparison where a rounded decimal would hide it. The export's mass comes first and
  // GetMass() follows the slash.
  std::snprintf(buf, sizeof buf, "rc=%d mass=%a/%a", static_cast<int>(rc), mass, m.GetMass());
  std::string d = buf;
  // ParsedOk() is printed through std::to_string, which the records show as 1 or 0. The error text
  // goes through Shown, so the 77-character message for K4[Fe(CN)6] is recorded as length and hash
  // while short messages are quoted whole.
  d += " ok=" + std::to_string(m.ParsedOk()) + " err=" + Shown(m.ErrorText());
  // Both the sum and the expanded text are recorded because they differ. CaOHOH sums to 'CaH2O2'
  // but expands to 'Ca1O1H1O1H1'. The sum also carries charge signs, so SO4-- gives 'O4S--', while
  // the expanded text never shows them.
  d += " sum=" + Shown(m.SumFormula()) + " atoms=" + std::to_string(m.TotalAtoms());
  // Charge is recorded apart from the sum text. NH4+- records z=0 and a sum with no sign, (H)2+-+
  // records z=1, and a bare '+' records z=1 even though its parse fails.
  d += " z=" + std::to_string(m.Charge()) + " exp=" + Shown(m.ExpandedFormula());
  // The size of the counts vector is written before its entries. Most records show n=100, while
  // texts rejected during expansion, such as '()' or '(H)1000001', show n=0. A few unbalanced
  // bracket texts such as '[13C' also show n=0 although their error names a symbol.
  d += " n=" + std::to_string(m.ElementCounts().size()) + ":";
  // Only nonzero counts are written, as index x count. This keeps each line short yet still shows
  // counts left behind by a failed parse: C6H6Q fails on Q but still records ' 0x6 5x6'.
  for (size_t e = 0; e < m.ElementCounts().size(); ++e) {
    if (m.ElementCounts()[e] != 0) {
      d += " " + std::to_string(e) + "x" + std::to_string(m.ElementCounts()[e]);
    }
  }
  // Isotope entries are written whatever their count, so [13C]0 records '5/1x0' even though no
  // atom was added. The digest also fixes the order in which IsotopeCounts() yields its keys, as
  // in '0/0x12 5/0x5 5/1x1 7/0x6' for [13C]C5H12O6.
  d += " iso:";
  for (const auto& [key, count] : m.IsotopeCounts()) {
    // Each key prints as first/second followed by x and the count; the records show 5/1 for the
    // bracketed [13C] of [13C]H4 and 5/0 for plain C next to it in C6[13C].
    d += " " + std::to_string(key.first) + "/" + std::to_string(key.second) + "x" + std::to_string(count);
  }
  return d;
}

// One recorded case: a formula and the exact digest it must produce. formula is a std::string
// rather than a pointer because several entries are built by Repeat while the table is
// initialised, some over a million characters long.
struct Recorded {
  // Neighbouring entries bracket each limit. (H)1000000 parses but (H)1000001 fails, and
  // H2147483647 parses but H2147483648 fails. H1073741824H1073741823 sums to exactly 2147483647
  // while H1073741824H1073741824 fails. Nineteen nested )2 groups parse but twenty fail.
  std::string formula;
  // A string literal compared through EXPECT_EQ against the std::string from Digest, so the
  // comparison is by content and not by pointer.
  const char* digest;
};

// clang-format off
const Recorded kRecorded[] = {
    {"C6H12O6",
     "rc=4 mass=0x1.68207467d65dp+7/0x1.68207467d65dp+7 ok=1 err='' sum='C6H12O6' atoms=24 z=0 exp='C6H12O6' n=100: 0x12 5x6 7x6 iso:"},
    {"H2O",
     "rc=4 mass=0x1.202b45dfc87cp+4/0x1.202b45dfc87cp+4 ok=1 err='' sum='H2O' atoms=3 z=0 exp='H2O1' n=100: 0x2 7x1 iso:"},
    {"CaOHOH",
     "rc=4 mass=0x1.27df4dc92826ep+6/0x1.27df4dc92826ep+6 ok=1 err='' sum='CaH2O2' atoms=5 z=0 exp='Ca1O1H1O1H1' n=100: 0x2 7x2 19x1 iso:"},
    {"C100H202",
     "rc=4 mass=0x1.5ee52979eca8ap+10/0x1.5ee52979eca8ap+10 ok=1 err='' sum='C100H202' atoms=302 z=0 exp='C100H202' n=100: 0x202 5x100 iso:"},
    {"Cl2",
     "rc=4 mass=0x1.17c035d5bea7bp+6/0x1.17c035d5bea7bp+6 ok=1 err='' sum='Cl2' atoms=2 z=0 exp='Cl2' n=100: 16x2 iso:"},
    {"Xe",
     "rc=4 mass=0x1.07ceed6a59c3ap+7/0x1.07ceed6a59c3ap+7 ok=1 err='' sum='Xe' atoms=1 z=0 exp='Xe1' n=100: 53x1 iso:"},
    {"CaCl2",
     "rc=4 mass=0x1.b799e7410eb57p+6/0x1.b799e7410eb57p+6 ok=1 err='' sum='CaCl2' atoms=3 z=0 exp='Ca1Cl2' n=100: 16x2 19x1 iso:"},
    {"H12Cl2C6",
     "rc=4 mass=0x1.34102ea103c26p+7/0x1.34102ea103c26p+7 ok=1 err='' sum='C6Cl2H12' atoms=20 z=0 exp='H12Cl2C6' n=100: 0x12 5x6 16x2 iso:"},
    {"C6H5NO2S",
     "rc=4 mass=0x1.360219570cc0ep+7/0x1.360219570cc0ep+7 ok=1 err='' sum='C6H5NO2S' atoms=15 z=0 exp='C6H5N1O2S1' n=100: 0x5 5x6 6x1 7x2 15x1 iso:"},
    {"Uuo",
     "rc=10 mass=-0x1.cp+2/-0x1p+0 ok=0 err='Uuo is not recognized as element or isotope symbol.' sum='' atoms=0 z=0 exp='Uuo1' n=100: iso:"},
    {"c6h6",
     "rc=10 mass=-0x1.cp+2/-0x1p+0 ok=0 err='c6h6 is not recognized as element or isotope symbol.' sum='' atoms=0 z=0 exp='c6h6' n=100: iso:"},
    {"D2O",
     "rc=10 mass=-0x1.cp+2/-0x1p+0 ok=0 err='D is not recognized as element or isotope symbol.' sum='' atoms=0 z=0 exp='D2O1' n=100: iso:"},
    {"Xx2",
     "rc=10 mass=-0x1.cp+2/-0x1p+0 ok=0 err='Xx is not recognized as element or isotope symbol.' sum='' atoms=0 z=0 exp='Xx2' n=100: iso:"},
    {"C6H6Q",
     "rc=10 mass=-0x1.cp+2/-0x1p+0 ok=0 err='Q is not recognized as element or isotope symbol.' sum='' atoms=0 z=0 exp='C6H6Q1' n=100: 0x6 5x6 iso:"},
    {"",
     "rc=10 mass=-0x1.cp+2/-0x1p+0 ok=0 err='Error during input molecule expansion' sum='' atoms=0 z=0 exp='' n=0: iso:"},
    {"+",
     "rc=10 mass=-0x1.cp+2/-0x1p+0 ok=0 err='Error during input molecule expansion' sum='' atoms=0 z=1 exp='' n=0: iso:"},
    {"-+",
     "rc=10 mass=-0x1.cp+2/-0x1p+0 ok=0 err='Error during input molecule expansion' sum='' atoms=0 z=0 exp='' n=0: iso:"},
    {"H2O++",
     "rc=4 mass=0x1.2026c76b2fd63p+3/0x1.2026c76b2fd63p+3 ok=1 err='' sum='H2O++' atoms=3 z=2 exp='H2O1' n=100: 0x2 7x1 iso:"},
    {"NH4+-",
     "rc=4 mass=0x1.208ccbe42701p+4/0x1.208ccbe42701p+4 ok=1 err='' sum='H4N' atoms=5 z=0 exp='N1H4' n=100: 0x4 6x1 iso:"},
    {"SO4--",
     "rc=4 mass=0x1.7fcfb1d4fbccbp+5/0x1.7fcfb1d4fbccbp+5 ok=1 err='' sum='O4S--' atoms=5 z=-2 exp='S1O4' n=100: 7x4 15x1 iso:"},
    {"C-2H",
     "rc=10 mass=-0x1.cp+2/-0x1p+0 ok=0 err='C- is not recognized as element or isotope symbol.' sum='' atoms=0 z=0 exp='C-2H1' n=100: iso:"},
    {"H0",
     "rc=4 mass=0x0p+0/0x0p+0 ok=1 err='' sum='' atoms=0 z=0 exp='H0' n=100: iso:"},
    {"H007",
     "rc=4 mass=0x1.c3816ff2a80fep+2/0x1.c3816ff2a80fep+2 ok=1 err='' sum='H7' atoms=7 z=0 exp='H007' n=100: 0x7 iso:"},
    {"H0C0",
     "rc=4 mass=0x0p+0/0x0p+0 ok=1 err='' sum='' atoms=0 z=0 exp='H0C0' n=100: iso:"},
    {"Cal",
     "rc=10 mass=-0x1.cp+2/-0x1p+0 ok=0 err='Cal is not recognized as element or isotope symbol.' sum='' atoms=0 z=0 exp='Cal1' n=100: iso:"},
    {"Ca",
     "rc=4 mass=0x1.3fb362d6a01b8p+5/0x1.3fb362d6a01b8p+5 ok=1 err='' sum='Ca' atoms=1 z=0 exp='Ca1' n=100: 19x1 iso:"},
    {"H2e",
     "rc=10 mass=-0x1.cp+2/-0x1p+0 ok=0 err='H2e1 is not recognized as element or isotope symbol.' sum='' atoms=0 z=0 exp='H2e1' n=100: 0x2 iso:"},
    {"He2",
     "rc=4 mass=0x1.002aa6d6d67f7p+3/0x1.002aa6d6d67f7p+3 ok=1 err='' sum='He2' atoms=2 z=0 exp='He2' n=100: 1x2 iso:"},
    {"2H",
     "rc=10 mass=-0x1.cp+2/-0x1p+0 ok=0 err='2H1 is not recognized as element or isotope symbol.' sum='' atoms=0 z=0 exp='2H1' n=100: iso:"},
    {"H 2",
     "rc=10 mass=-0x1.cp+2/-0x1p+0 ok=0 err='H  is not recognized as element or isotope symbol.' sum='' atoms=0 z=0 exp='H 2' n=100: iso:"},
    {"H2 ",
     "rc=10 mass=-0x1.cp+2/-0x1p+0 ok=0 err='H2 1 is not recognized as element or isotope symbol.' sum='' atoms=0 z=0 exp='H2 1' n=100: 0x2 iso:"},
    {"H.2",
     "rc=10 mass=-0x1.cp+2/-0x1p+0 ok=0 err='H. is not recognized as element or isotope symbol.' sum='' atoms=0 z=0 exp='H.2' n=100: iso:"},
    {"C2H5OH+",
     "rc=4 mass=0x1.70549d9aeea7fp+5/0x1.70549d9aeea7fp+5 ok=1 err='' sum='C2H6O+' atoms=9 z=1 exp='C2H5O1H1' n=100: 0x6 5x2 7x1 iso:"},
    {"Fm",
     "rc=4 mass=0x1.011858df95267p+8/0x1.011858df95267p+8 ok=1 err='' sum='Fm' atoms=1 z=0 exp='Fm1' n=100: 99x1 iso:"},
    {"U235",
     "rc=4 mass=0x1.b50bdedc3bd59p+15/0x1.b50bdedc3bd59p+15 ok=1 err='' sum='U235' atoms=235 z=0 exp='U235' n=100: 91x235 iso:"},
    {"[13C]C5H12O6",
     "rc=4 mass=0x1.6a222c216c707p+7/0x1.6a222c216c707p+7 ok=1 err='' sum='C5H12O6[13C]' atoms=24 z=0 exp='[13C]1C5H12O6' n=100: 0x12 5x6 7x6 iso: 0/0x12 5/0x5 5/1x1 7/0x6"},
    {"[13C",
     "rc=10 mass=-0x1.cp+2/-0x1p+0 ok=0 err='[13C1 is not recognized as element or isotope symbol.' sum='' atoms=0 z=0 exp='[13C1' n=0: iso:"},
    {"13C]",
     "rc=10 mass=-0x1.cp+2/-0x1p+0 ok=0 err='13C]1 is not recognized as element or isotope symbol.' sum='' atoms=0 z=0 exp='13C]1' n=0: iso:"},
    {"[15C]",
     "rc=10 mass=-0x1.cp+2/-0x1p+0 ok=0 err='[15C] is not recognized as element or isotope symbol.' sum='' atoms=0 z=0 exp='[15C]1' n=100: iso:"},
    {"[14C]",
     "rc=4 mass=0x1.c01a8ef144dd4p+3/0x1.c01a8ef144dd4p+3 ok=1 err='' sum='[14C]' atoms=1 z=0 exp='[14C]1' n=100: 5x1 iso: 5/2x1"},
    {"[2H]2O",
     "rc=4 mass=0x1.405eb12a12d0dp+4/0x1.405eb12a12d0dp+4 ok=1 err='' sum='O[2H]2' atoms=3 z=0 exp='[2H]2O1' n=100: 0x2 7x1 iso: 0/1x2 7/0x1"},
    {"[2H]2OH",
     "rc=4 mass=0x1.507ebe4e2b1a8p+4/0x1.507ebe4e2b1a8p+4 ok=1 err='' sum='HO[2H]2' atoms=4 z=0 exp='[2H]2O1H1' n=100: 0x3 7x1 iso: 0/0x1 0/1x2 7/0x1"},
    {"[13C]H4",
     "rc=4 mass=0x1.108df25d11c26p+4/0x1.108df25d11c26p+4 ok=1 err='' sum='H4[13C]' atoms=5 z=0 exp='[13C]1H4' n=100: 0x4 5x1 iso: 0/0x4 5/1x1"},
    {"C[13C][12C]",
     "rc=4 mass=0x1.2806dee6584dcp+5/0x1.2806dee6584dcp+5 ok=1 err='' sum='C2[13C]' atoms=3 z=0 exp='C1[13C]1[12C]1' n=100: 5x3 iso: 5/0x2 5/1x1"},
    {"[13C]0H2",
     "rc=4 mass=0x1.0200d241849b6p+1/0x1.0200d241849b6p+1 ok=1 err='' sum='H2' atoms=2 z=0 exp='[13C]0H2' n=100: 0x2 iso: 0/0x2 5/1x0"},
    {"[13C]0",
     "rc=4 mass=0x0p+0/0x0p+0 ok=1 err='' sum='' atoms=0 z=0 exp='[13C]0' n=100: iso: 5/1x0"},
    {"[13C]l",
     "rc=10 mass=-0x1.cp+2/-0x1p+0 ok=0 err='[13C]l is not recognized as element or isotope symbol.' sum='' atoms=0 z=0 exp='[13C]l1' n=100: iso:"},
    {"[C13]",
     "rc=10 mass=-0x1.cp+2/-0x1p+0 ok=0 err='[1C13] is not recognized as element or isotope symbol.' sum='' atoms=0 z=0 exp='[1C13]1' n=100: iso:"},
    {"[013C]",
     "rc=10 mass=-0x1.cp+2/-0x1p+0 ok=0 err='[013C] is not recognized as element or isotope symbol.' sum='' atoms=0 z=0 exp='[013C]1' n=100: iso:"},
    {"[13C]]",
     "rc=10 mass=-0x1.cp+2/-0x1p+0 ok=0 err='[13C]]1 is not recognized as element or isotope symbol.' sum='' atoms=0 z=0 exp='[13C]]1' n=0: iso:"},
    {"[[13C]",
     "rc=10 mass=-0x1.cp+2/-0x1p+0 ok=0 err='[1[13C]1 is not recognized as element or isotope symbol.' sum='' atoms=0 z=0 exp='[1[13C]1' n=0: iso:"},
    {"[13Cl]",
     "rc=10 mass=-0x1.cp+2/-0x1p+0 ok=0 err='[13Cl] is not recognized as element or isotope symbol.' sum='' atoms=0 z=0 exp='[13Cl]1' n=100: iso:"},
    {"[37Cl]2",
     "rc=4 mass=0x1.27ba2b24b5b0cp+6/0x1.27ba2b24b5b0cp+6 ok=1 err='' sum='[37Cl]2' atoms=2 z=0 exp='[37Cl]2' n=100: 16x2 iso: 16/1x2"},
    {"[235U]",
     "rc=4 mass=0x1.d6167e018d9ecp+7/0x1.d6167e018d9ecp+7 ok=1 err='' sum='[235U]' atoms=1 z=0 exp='[235U]1' n=100: 91x1 iso: 91/2x1"},
    {"[13C2]",
     "rc=10 mass=-0x1.cp+2/-0x1p+0 ok=0 err='[13C2] is not recognized as element or isotope symbol.' sum='' atoms=0 z=0 exp='[13C2]1' n=100: iso:"},
    {"[13C]2[2H]3O",
     "rc=4 mass=0x1.8059f7c658bep+5/0x1.8059f7c658bep+5 ok=1 err='' sum='O[13C]2[2H]3' atoms=6 z=0 exp='[13C]2[2H]3O1' n=100: 0x3 5x2 7x1 iso: 0/1x3 5/1x2 7/0x1"},
    {"O[2H]",
     "rc=4 mass=0x1.2024ee60d55cbp+4/0x1.2024ee60d55cbp+4 ok=1 err='' sum='O[2H]' atoms=2 z=0 exp='O1[2H]1' n=100: 0x1 7x1 iso: 0/1x1 7/0x1"},
    {"[2H]",
     "rc=4 mass=0x1.01ce1649eba0fp+1/0x1.01ce1649eba0fp+1 ok=1 err='' sum='[2H]' atoms=1 z=0 exp='[2H]1' n=100: 0x1 iso: 0/1x1"},
    {"[]",
     "rc=10 mass=-0x1.cp+2/-0x1p+0 ok=0 err='[] is not recognized as element or isotope symbol.' sum='' atoms=0 z=0 exp='[]1' n=100: iso:"},
    {"[13CH]",
     "rc=10 mass=-0x1.cp+2/-0x1p+0 ok=0 err='[13C1H] is not recognized as element or isotope symbol.' sum='' atoms=0 z=0 exp='[13C1H]1' n=100: iso:"},
    {"[13c]",
     "rc=10 mass=-0x1.cp+2/-0x1p+0 ok=0 err='[13c] is not recognized as element or isotope symbol.' sum='' atoms=0 z=0 exp='[13c]1' n=100: iso:"},
    {"[99999C]",
     "rc=10 mass=-0x1.cp+2/-0x1p+0 ok=0 err='[99999C] is not recognized as element or isotope symbol.' sum='' atoms=0 z=0 exp='[99999C]1' n=100: iso:"},
    {"[13C][13C]",
     "rc=4 mass=0x1.a01b7b9961371p+4/0x1.a01b7b9961371p+4 ok=1 err='' sum='[13C]2' atoms=2 z=0 exp='[13C]1[13C]1' n=100: 5x2 iso: 5/1x2"},
    {"C6[13C]",
     "rc=4 mass=0x1.54036f732c26ep+6/0x1.54036f732c26ep+6 ok=1 err='' sum='C6[13C]' atoms=7 z=0 exp='C6[13C]1' n=100: 5x7 iso: 5/0x6 5/1x1"},
    {"H2147483647",
     "rc=4 mass=0x1.0200d23f8099cp+31/0x1.0200d23f8099cp+31 ok=1 err='' sum='H2147483647' atoms=2147483647 z=0 exp='H2147483647' n=100: 0x2147483647 iso:"},
    {"H2147483648",
     "rc=10 mass=-0x1.cp+2/-0x1p+0 ok=0 err='H2147483648 holds more atoms than a count can take.' sum='' atoms=0 z=0 exp='H2147483648' n=100: iso:"},
    {"H2147483647H",
     "rc=10 mass=-0x1.cp+2/-0x1p+0 ok=0 err='H1 holds more atoms than a count can take.' sum='' atoms=0 z=0 exp='H2147483647H1' n=100: 0x2147483647 iso:"},
    {"[13C]2147483647C",
     "rc=10 mass=-0x1.cp+2/-0x1p+0 ok=0 err='C1 holds more atoms than a count can take.' sum='' atoms=0 z=0 exp='[13C]2147483647C1' n=100: 5x2147483647 iso: 5/1x2147483647"},
    {"H99999999999",
     "rc=10 mass=-0x1.cp+2/-0x1p+0 ok=0 err='H99999999999 holds more atoms than a count can take.' sum='' atoms=0 z=0 exp='H99999999999' n=100: iso:"},
    {"H1073741824H1073741823",
     "rc=4 mass=0x1.0200d23f8099cp+31/0x1.0200d23f8099cp+31 ok=1 err='' sum='H2147483647' atoms=2147483647 z=0 exp='H1073741824H1073741823' n=100: 0x2147483647 iso:"},
    {"H1073741824H1073741824",
     "rc=10 mass=-0x1.cp+2/-0x1p+0 ok=0 err='H1073741824 holds more atoms than a count can take.' sum='' atoms=0 z=0 exp='H1073741824H1073741824' n=100: 0x1073741824 iso:"},
    {"H2147483647H0",
     "rc=4 mass=0x1.0200d23f8099cp+31/0x1.0200d23f8099cp+31 ok=1 err='' sum='H2147483647' atoms=2147483647 z=0 exp='H2147483647H0' n=100: 0x2147483647 iso:"},
    {"H00000000000000002",
     "rc=4 mass=0x1.0200d241849b6p+1/0x1.0200d241849b6p+1 ok=1 err='' sum='H2' atoms=2 z=0 exp='H00000000000000002' n=100: 0x2 iso:"},
    {"Ca(OH)2",
     "rc=4 mass=0x1.27df4dc92826ep+6/0x1.27df4dc92826ep+6 ok=1 err='' sum='CaH2O2' atoms=5 z=0 exp='Ca1O1H1O1H1' n=100: 0x2 7x2 19x1 iso:"},
    {"Ca{OH}2",
     "rc=4 mass=0x1.27df4dc92826ep+6/0x1.27df4dc92826ep+6 ok=1 err='' sum='CaH2O2' atoms=5 z=0 exp='Ca1O1H1O1H1' n=100: 0x2 7x2 19x1 iso:"},
    {"Ca(OH}2",
     "rc=4 mass=0x1.27df4dc92826ep+6/0x1.27df4dc92826ep+6 ok=1 err='' sum='CaH2O2' atoms=5 z=0 exp='Ca1O1H1O1H1' n=100: 0x2 7x2 19x1 iso:"},
    {"Ca{OH)2",
     "rc=4 mass=0x1.27df4dc92826ep+6/0x1.27df4dc92826ep+6 ok=1 err='' sum='CaH2O2' atoms=5 z=0 exp='Ca1O1H1O1H1' n=100: 0x2 7x2 19x1 iso:"},
    {"((CH3)3C)2O",
     "rc=4 mass=0x1.0445830429a2fp+7/0x1.0445830429a2fp+7 ok=1 err='' sum='C8H18O' atoms=27 z=0 exp='C1H3C1H3C1H3C1C1H3C1H3C1H3C1O1' n=100: 0x18 5x8 7x1 iso:"},
    {"(CH2)0H2",
     "rc=4 mass=0x1.0200d241849b6p+1/0x1.0200d241849b6p+1 ok=1 err='' sum='H2' atoms=2 z=0 exp='H2' n=100: 0x2 iso:"},
    {"((H)2",
     "rc=10 mass=-0x1.cp+2/-0x1p+0 ok=0 err='Error during input molecule expansion' sum='' atoms=0 z=0 exp='' n=0: iso:"},
    {")H(",
     "rc=10 mass=-0x1.cp+2/-0x1p+0 ok=0 err='Error during input molecule expansion' sum='' atoms=0 z=0 exp='' n=0: iso:"},
    {"(H))(",
     "rc=10 mass=-0x1.cp+2/-0x1p+0 ok=0 err='Error during input molecule expansion' sum='' atoms=0 z=0 exp='' n=0: iso:"},
    {"(H)0",
     "rc=10 mass=-0x1.cp+2/-0x1p+0 ok=0 err='Error during input molecule expansion' sum='' atoms=0 z=0 exp='' n=0: iso:"},
    {"{(H)2O}3",
     "rc=4 mass=0x1.b040e8cfacbap+5/0x1.b040e8cfacbap+5 ok=1 err='' sum='H6O3' atoms=9 z=0 exp='H1H1O1H1H1O1H1H1O1' n=100: 0x6 7x3 iso:"},
    {"(C)l",
     "rc=4 mass=0x1.17c035d5bea7bp+5/0x1.17c035d5bea7bp+5 ok=1 err='' sum='Cl' atoms=1 z=0 exp='Cl1' n=100: 16x1 iso:"},
    {"C(l)",
     "rc=4 mass=0x1.17c035d5bea7bp+5/0x1.17c035d5bea7bp+5 ok=1 err='' sum='Cl' atoms=1 z=0 exp='Cl1' n=100: 16x1 iso:"},
    {"H(2)3",
     "rc=4 mass=0x1.bf796ca9a1fd8p+7/0x1.bf796ca9a1fd8p+7 ok=1 err='' sum='H222' atoms=222 z=0 exp='H222' n=100: 0x222 iso:"},
    {"(2H)",
     "rc=10 mass=-0x1.cp+2/-0x1p+0 ok=0 err='2H1 is not recognized as element or isotope symbol.' sum='' atoms=0 z=0 exp='2H1' n=100: iso:"},
    {"C(H)0l",
     "rc=4 mass=0x1.17c035d5bea7bp+5/0x1.17c035d5bea7bp+5 ok=1 err='' sum='Cl' atoms=1 z=0 exp='Cl1' n=100: 16x1 iso:"},
    {"C(H)0O",
     "rc=4 mass=0x1.bfeb2b9797e89p+4/0x1.bfeb2b9797e89p+4 ok=1 err='' sum='CO' atoms=2 z=0 exp='C1O1' n=100: 5x1 7x1 iso:"},
    {"C2(H)0O",
     "rc=4 mass=0x1.3ff595cbcbf44p+5/0x1.3ff595cbcbf44p+5 ok=1 err='' sum='C2O' atoms=3 z=0 exp='C2O1' n=100: 5x2 7x1 iso:"},
    {"H(O)0e",
     "rc=4 mass=0x1.002aa6d6d67f7p+2/0x1.002aa6d6d67f7p+2 ok=1 err='' sum='He' atoms=1 z=0 exp='He1' n=100: 1x1 iso:"},
    {"([13C])2",
     "rc=4 mass=0x1.a01b7b9961371p+4/0x1.a01b7b9961371p+4 ok=1 err='' sum='[13C]2' atoms=2 z=0 exp='[13C]1[13C]1' n=100: 5x2 iso: 5/1x2"},
    {"([13C])0H2",
     "rc=4 mass=0x1.0200d241849b6p+1/0x1.0200d241849b6p+1 ok=1 err='' sum='H2' atoms=2 z=0 exp='H2' n=100: 0x2 iso:"},
    {"[13(C)]",
     "rc=4 mass=0x1.a01b7b9961371p+3/0x1.a01b7b9961371p+3 ok=1 err='' sum='[13C]' atoms=1 z=0 exp='[13C]1' n=100: 5x1 iso: 5/1x1"},
    {"[(13C)2]",
     "rc=10 mass=-0x1.cp+2/-0x1p+0 ok=0 err='[13C13C] is not recognized as element or isotope symbol.' sum='' atoms=0 z=0 exp='[13C13C]1' n=100: iso:"},
    {"([13C]H3)2",
     "rc=4 mass=0x1.006de538f978bp+5/0x1.006de538f978bp+5 ok=1 err='' sum='H6[13C]2' atoms=8 z=0 exp='[13C]1H3[13C]1H3' n=100: 0x6 5x2 iso: 0/0x6 5/1x2"},
    {"(H2147483647)2",
     "rc=10 mass=-0x1.cp+2/-0x1p+0 ok=0 err='H2147483647 holds more atoms than a count can take.' sum='' atoms=0 z=0 exp='H2147483647H2147483647' n=100: 0x2147483647 iso:"},
    {"(H1073741823)2",
     "rc=4 mass=0x1.0200d23d7c981p+31/0x1.0200d23d7c981p+31 ok=1 err='' sum='H2147483646' atoms=2147483646 z=0 exp='H1073741823H1073741823' n=100: 0x2147483646 iso:"},
    {"(H1073741824)2",
     "rc=10 mass=-0x1.cp+2/-0x1p+0 ok=0 err='H1073741824 holds more atoms than a count can take.' sum='' atoms=0 z=0 exp='H1073741824H1073741824' n=100: 0x1073741824 iso:"},
    {"(H1073741823)2H",
     "rc=4 mass=0x1.0200d23f8099cp+31/0x1.0200d23f8099cp+31 ok=1 err='' sum='H2147483647' atoms=2147483647 z=0 exp='H1073741823H1073741823H1' n=100: 0x2147483647 iso:"},
    {"(H1073741823)2H2",
     "rc=10 mass=-0x1.cp+2/-0x1p+0 ok=0 err='H2 holds more atoms than a count can take.' sum='' atoms=0 z=0 exp='H1073741823H1073741823H2' n=100: 0x2147483646 iso:"},
    {"(H)2147483647",
     "rc=10 mass=-0x1.cp+2/-0x1p+0 ok=0 err='Error during input molecule expansion' sum='' atoms=0 z=0 exp='' n=0: iso:"},
    {"(H)2147483648",
     "rc=10 mass=-0x1.cp+2/-0x1p+0 ok=0 err='Error during input molecule expansion' sum='' atoms=0 z=0 exp='' n=0: iso:"},
    {"(H)99999999999",
     "rc=10 mass=-0x1.cp+2/-0x1p+0 ok=0 err='Error during input molecule expansion' sum='' atoms=0 z=0 exp='' n=0: iso:"},
    {"(H0)2147483647",
     "rc=10 mass=-0x1.cp+2/-0x1p+0 ok=0 err='Error during input molecule expansion' sum='' atoms=0 z=0 exp='' n=0: iso:"},
    {"(H0)99999999999",
     "rc=10 mass=-0x1.cp+2/-0x1p+0 ok=0 err='Error during input molecule expansion' sum='' atoms=0 z=0 exp='' n=0: iso:"},
    {"H2(C2H4O)10",
     "rc=4 mass=0x1.ba471dbd7eb2ep+8/0x1.ba471dbd7eb2ep+8 ok=1 err='' sum='C20H42O10' atoms=72 z=0 exp=<62:5250ce7af3dc38f9> n=100: 0x42 5x20 7x10 iso:"},
    {"H2(C2H4O)1000",
     "rc=4 mass=0x1.57f875f6cda2ap+15/0x1.57f875f6cda2ap+15 ok=1 err='' sum='C2000H4002O1000' atoms=7002 z=0 exp=<6002:2676f450deb79bd9> n=100: 0x4002 5x2000 7x1000 iso:"},
    {"H2(C2H4O)10000",
     "rc=4 mass=0x1.adf20a70cee47p+18/0x1.adf20a70cee47p+18 ok=1 err='' sum='C20000H40002O10000' atoms=70002 z=0 exp=<60002:e1fe163e387e7559> n=100: 0x40002 5x20000 7x10000 iso:"},
    {"H2(C2H4O)166666",
     "rc=4 mass=0x1.bfdb2c7de08c8p+22/0x1.bfdb2c7de08c8p+22 ok=1 err='' sum='C333332H666666O166666' atoms=1166664 z=0 exp=<999998:a7dbd0ec238308f9> n=100: 0x666666 5x333332 7x166666 iso:"},
    {"H2(C2H4O)166667",
     "rc=4 mass=0x1.bfdbdc98b8968p+22/0x1.bfdbdc98b8968p+22 ok=1 err='' sum='C333334H666670O166667' atoms=1166671 z=0 exp=<1000004:4835be9d52dd22a4> n=100: 0x666670 5x333334 7x166667 iso:"},
    {"(C6H5)3P",
     "rc=4 mass=0x1.061754c937fc5p+8/0x1.061754c937fc5p+8 ok=1 err='' sum='C18H15P' atoms=34 z=0 exp='C6H5C6H5C6H5P1' n=100: 0x15 5x18 14x1 iso:"},
    {"Fe2(SO4)3",
     "rc=4 mass=0x1.8fb99da3629cep+8/0x1.8fb99da3629cep+8 ok=1 err='' sum='Fe2O12S3' atoms=17 z=0 exp='Fe2S1O4S1O4S1O4' n=100: 7x12 15x3 25x2 iso:"},
    {"K4[Fe(CN)6]",
     "rc=10 mass=-0x1.cp+2/-0x1p+0 ok=0 err=<77:47a9c690d948b15a> sum='' atoms=0 z=0 exp='K4[1Fe1C1N1C1N1C1N1C1N1C1N1C1N]1' n=100: 18x4 iso: 18/0x4"},
    {"Cu(NH3)4SO4",
     "rc=4 mass=0x1.c5f99cb76dd96p+7/0x1.c5f99cb76dd96p+7 ok=1 err='' sum='CuH12N4O4S' atoms=22 z=0 exp='Cu1N1H3N1H3N1H3N1H3S1O4' n=100: 0x12 6x4 7x4 15x1 28x1 iso:"},
    {"((CH3)2N)3PO",
     "rc=4 mass=0x1.663cccb256431p+7/0x1.663cccb256431p+7 ok=1 err='' sum='C6H18N3OP' atoms=29 z=0 exp='C1H3C1H3N1C1H3C1H3N1C1H3C1H3N1P1O1' n=100: 0x18 5x6 6x3 7x1 14x1 iso:"},
    {"(CH3)2(CH2)5",
     "rc=4 mass=0x1.908034906126ep+6/0x1.908034906126ep+6 ok=1 err='' sum='C7H16' atoms=23 z=0 exp='C1H3C1H3C1H2C1H2C1H2C1H2C1H2' n=100: 0x16 5x7 iso:"},
    {"C(CH3)4",
     "rc=4 mass=0x1.2060276c48dd2p+6/0x1.2060276c48dd2p+6 ok=1 err='' sum='C5H12' atoms=17 z=0 exp='C1C1H3C1H3C1H3C1H3' n=100: 0x12 5x5 iso:"},
    {"[2H](C[2H]3)2",
     "rc=4 mass=0x1.30ca29c057166p+5/0x1.30ca29c057166p+5 ok=1 err='' sum='C2[2H]7' atoms=9 z=0 exp='[2H]1C1[2H]3C1[2H]3' n=100: 0x7 5x2 iso: 0/1x7 5/0x2"},
    {"(CH3)2+",
     "rc=4 mass=0x1.e0be0f9e45675p+4/0x1.e0be0f9e45675p+4 ok=1 err='' sum='C2H6+' atoms=8 z=1 exp='C1H3C1H3' n=100: 0x6 5x2 iso:"},
    {"(H2O)2--",
     "rc=4 mass=0x1.202d851a14cefp+4/0x1.202d851a14cefp+4 ok=1 err='' sum='H4O2--' atoms=6 z=-2 exp='H2O1H2O1' n=100: 0x4 7x2 iso:"},
    {"(H)+",
     "rc=4 mass=0x1.01dcde9cbf6cap+0/0x1.01dcde9cbf6cap+0 ok=1 err='' sum='H+' atoms=1 z=1 exp='H1' n=100: 0x1 iso:"},
    {"(H)2(",
     "rc=10 mass=-0x1.cp+2/-0x1p+0 ok=0 err='Error during input molecule expansion' sum='' atoms=0 z=0 exp='' n=0: iso:"},
    {"(H)2)",
     "rc=10 mass=-0x1.cp+2/-0x1p+0 ok=0 err='Error during input molecule expansion' sum='' atoms=0 z=0 exp='' n=0: iso:"},
    {"H2O(",
     "rc=10 mass=-0x1.cp+2/-0x1p+0 ok=0 err='Error during input molecule expansion' sum='' atoms=0 z=0 exp='' n=0: iso:"},
    {"(H2O)02",
     "rc=4 mass=0x1.202b45dfc87cp+5/0x1.202b45dfc87cp+5 ok=1 err='' sum='H4O2' atoms=6 z=0 exp='H2O1H2O1' n=100: 0x4 7x2 iso:"},
    {"(H2O)00",
     "rc=10 mass=-0x1.cp+2/-0x1p+0 ok=0 err='Error during input molecule expansion' sum='' atoms=0 z=0 exp='' n=0: iso:"},
    {"((H)2)3)4",
     "rc=10 mass=-0x1.cp+2/-0x1p+0 ok=0 err='Error during input molecule expansion' sum='' atoms=0 z=0 exp='' n=0: iso:"},
    {"(((C)))",
     "rc=4 mass=0x1.8p+3/0x1.8p+3 ok=1 err='' sum='C' atoms=1 z=0 exp='C1' n=100: 5x1 iso:"},
    {"()",
     "rc=10 mass=-0x1.cp+2/-0x1p+0 ok=0 err='Error during input molecule expansion' sum='' atoms=0 z=0 exp='' n=0: iso:"},
    {"()H",
     "rc=4 mass=0x1.0200d241849b6p+0/0x1.0200d241849b6p+0 ok=1 err='' sum='H' atoms=1 z=0 exp='H1' n=100: 0x1 iso:"},
    {"(())",
     "rc=10 mass=-0x1.cp+2/-0x1p+0 ok=0 err='Error during input molecule expansion' sum='' atoms=0 z=0 exp='' n=0: iso:"},
    {"H(Xx)0",
     "rc=4 mass=0x1.0200d241849b6p+0/0x1.0200d241849b6p+0 ok=1 err='' sum='H' atoms=1 z=0 exp='H1' n=100: 0x1 iso:"},
    {"H(Xx)2",
     "rc=10 mass=-0x1.cp+2/-0x1p+0 ok=0 err='Xx is not recognized as element or isotope symbol.' sum='' atoms=0 z=0 exp='H1Xx1Xx1' n=100: 0x1 iso:"},
    {"(Xx)1000",
     "rc=10 mass=-0x1.cp+2/-0x1p+0 ok=0 err='Xx is not recognized as element or isotope symbol.' sum='' atoms=0 z=0 exp=<3000:ba56519b9e5754db> n=100: iso:"},
    {"H{O}2}",
     "rc=10 mass=-0x1.cp+2/-0x1p+0 ok=0 err='Error during input molecule expansion' sum='' atoms=0 z=0 exp='' n=0: iso:"},
    {"C6H5(OH)",
     "rc=4 mass=0x1.782ade9c0a68bp+6/0x1.782ade9c0a68bp+6 ok=1 err='' sum='C6H6O' atoms=13 z=0 exp='C6H5O1H1' n=100: 0x6 5x6 7x1 iso:"},
    {"(OH)C6H5",
     "rc=4 mass=0x1.782ade9c0a68bp+6/0x1.782ade9c0a68bp+6 ok=1 err='' sum='C6H6O' atoms=13 z=0 exp='O1H1C6H5' n=100: 0x6 5x6 7x1 iso:"},
    {"H2O)(",
     "rc=10 mass=-0x1.cp+2/-0x1p+0 ok=0 err='Error during input molecule expansion' sum='' atoms=0 z=0 exp='' n=0: iso:"},
    {"(H)2 O",
     "rc=10 mass=-0x1.cp+2/-0x1p+0 ok=0 err='H  is not recognized as element or isotope symbol.' sum='' atoms=0 z=0 exp='H1H 1O1' n=100: 0x1 iso:"},
    {"H2(O.)",
     "rc=10 mass=-0x1.cp+2/-0x1p+0 ok=0 err='O. is not recognized as element or isotope symbol.' sum='' atoms=0 z=0 exp='H2O.1' n=100: 0x2 iso:"},
    {"Na+",
     "rc=4 mass=0x1.6fd3d91640152p+4/0x1.6fd3d91640152p+4 ok=1 err='' sum='Na+' atoms=1 z=1 exp='Na1' n=100: 10x1 iso:"},
    {"(Na)+",
     "rc=4 mass=0x1.6fd3d91640152p+4/0x1.6fd3d91640152p+4 ok=1 err='' sum='Na+' atoms=1 z=1 exp='Na1' n=100: 10x1 iso:"},
    {"Cl-",
     "rc=4 mass=0x1.17c15572e4d12p+5/0x1.17c15572e4d12p+5 ok=1 err='' sum='Cl-' atoms=1 z=-1 exp='Cl1' n=100: 16x1 iso:"},
    {"H(He)2Li",
     "rc=4 mass=0x1.0076ed6150aaap+4/0x1.0076ed6150aaap+4 ok=1 err='' sum='HHe2Li' atoms=4 z=0 exp='H1He1He1Li1' n=100: 0x1 1x2 2x1 iso:"},
    {"(HeLi)3",
     "rc=4 mass=0x1.087251cb4421ap+5/0x1.087251cb4421ap+5 ok=1 err='' sum='He3Li3' atoms=6 z=0 exp='He1Li1He1Li1He1Li1' n=100: 1x3 2x3 iso:"},
    {"(Hel)",
     "rc=10 mass=-0x1.cp+2/-0x1p+0 ok=0 err='Hel is not recognized as element or isotope symbol.' sum='' atoms=0 z=0 exp='Hel1' n=100: iso:"},
    {"(H)e",
     "rc=4 mass=0x1.002aa6d6d67f7p+2/0x1.002aa6d6d67f7p+2 ok=1 err='' sum='He' atoms=1 z=0 exp='He1' n=100: 1x1 iso:"},
    {"(H)2e",
     "rc=4 mass=0x1.40aadb6737a64p+2/0x1.40aadb6737a64p+2 ok=1 err='' sum='HHe' atoms=2 z=0 exp='H1He1' n=100: 0x1 1x1 iso:"},
    {"([2H])3O",
     "rc=4 mass=0x1.609873f35044ep+4/0x1.609873f35044ep+4 ok=1 err='' sum='O[2H]3' atoms=4 z=0 exp='[2H]1[2H]1[2H]1O1' n=100: 0x3 7x1 iso: 0/1x3 7/0x1"},
    {"(C[13C]H4)2",
     "rc=4 mass=0x1.d08df25d11c26p+5/0x1.d08df25d11c26p+5 ok=1 err='' sum='C2H8[13C]2' atoms=12 z=0 exp='C1[13C]1H4C1[13C]1H4' n=100: 0x8 5x4 iso: 0/0x8 5/0x2 5/1x2"},
    {"[13C](H)3",
     "rc=4 mass=0x1.006de538f978bp+4/0x1.006de538f978bp+4 ok=1 err='' sum='H3[13C]' atoms=4 z=0 exp='[13C]1H1H1H1' n=100: 0x3 5x1 iso: 0/0x3 5/1x1"},
    {"(H)2[13C]",
     "rc=4 mass=0x1.e09bb029c25dep+3/0x1.e09bb029c25dep+3 ok=1 err='' sum='H2[13C]' atoms=3 z=0 exp='H1H1[13C]1' n=100: 0x2 5x1 iso: 0/0x2 5/1x1"},
    {"(H)[13C]",
     "rc=4 mass=0x1.c05b95e191ca8p+3/0x1.c05b95e191ca8p+3 ok=1 err='' sum='H[13C]' atoms=2 z=0 exp='H1[13C]1' n=100: 0x1 5x1 iso: 0/0x1 5/1x1"},
    {"(H)0[13C]0",
     "rc=4 mass=0x0p+0/0x0p+0 ok=1 err='' sum='' atoms=0 z=0 exp='[13C]0' n=100: iso: 5/1x0"},
    {"(C)2(C)3",
     "rc=4 mass=0x1.ep+5/0x1.ep+5 ok=1 err='' sum='C5' atoms=5 z=0 exp='C1C1C1C1C1' n=100: 5x5 iso:"},
    {"C(C(C(C)2)2)2",
     "rc=4 mass=0x1.68p+7/0x1.68p+7 ok=1 err='' sum='C15' atoms=15 z=0 exp='C1C1C1C1C1C1C1C1C1C1C1C1C1C1C1' n=100: 5x15 iso:"},
    {"{[13C]{H}2}3+",
     "rc=4 mass=0x1.6873a4822b9dp+5/0x1.6873a4822b9dp+5 ok=1 err='' sum='H6[13C]3+' atoms=9 z=1 exp='[13C]1H1H1[13C]1H1H1[13C]1H1H1' n=100: 0x6 5x3 iso: 0/0x6 5/1x3"},
    {"(H)2+-+",
     "rc=4 mass=0x1.01eed86f2204p+1/0x1.01eed86f2204p+1 ok=1 err='' sum='H2+' atoms=2 z=1 exp='H1H1' n=100: 0x2 iso:"},
    {"(+)",
     "rc=10 mass=-0x1.cp+2/-0x1p+0 ok=0 err='+1 is not recognized as element or isotope symbol.' sum='' atoms=0 z=0 exp='+1' n=100: iso:"},
    {"(H+)2",
     "rc=10 mass=-0x1.cp+2/-0x1p+0 ok=0 err='H+ is not recognized as element or isotope symbol.' sum='' atoms=0 z=0 exp='H+1H+1' n=100: iso:"},
    {"(1)",
     "rc=10 mass=-0x1.cp+2/-0x1p+0 ok=0 err='1 is not recognized as element or isotope symbol.' sum='' atoms=0 z=0 exp='1' n=100: iso:"},
    {"(]",
     "rc=10 mass=-0x1.cp+2/-0x1p+0 ok=0 err='Error during input molecule expansion' sum='' atoms=0 z=0 exp='' n=0: iso:"},
    {"[)",
     "rc=10 mass=-0x1.cp+2/-0x1p+0 ok=0 err='Error during input molecule expansion' sum='' atoms=0 z=0 exp='' n=0: iso:"},
    {"(H)-2",
     "rc=10 mass=-0x1.cp+2/-0x1p+0 ok=0 err='H- is not recognized as element or isotope symbol.' sum='' atoms=0 z=0 exp='H-2' n=100: iso:"},
    {"H()",
     "rc=4 mass=0x1.0200d241849b6p+0/0x1.0200d241849b6p+0 ok=1 err='' sum='H' atoms=1 z=0 exp='H1' n=100: 0x1 iso:"},
    {"H()2147483647",
     "rc=4 mass=0x1.0200d241849b6p+0/0x1.0200d241849b6p+0 ok=1 err='' sum='H' atoms=1 z=0 exp='H1' n=100: 0x1 iso:"},
    {"((()2147483647)2147483647)2147483647H",
     "rc=4 mass=0x1.0200d241849b6p+0/0x1.0200d241849b6p+0 ok=1 err='' sum='H' atoms=1 z=0 exp='H1' n=100: 0x1 iso:"},
    {"((H)0)2147483647H",
     "rc=4 mass=0x1.0200d241849b6p+0/0x1.0200d241849b6p+0 ok=1 err='' sum='H' atoms=1 z=0 exp='H1' n=100: 0x1 iso:"},
    {"((H)2147483647)0H",
     "rc=10 mass=-0x1.cp+2/-0x1p+0 ok=0 err='Error during input molecule expansion' sum='' atoms=0 z=0 exp='' n=0: iso:"},
    {"(H[13C]2147483647)0H",
     "rc=4 mass=0x1.0200d241849b6p+0/0x1.0200d241849b6p+0 ok=1 err='' sum='H' atoms=1 z=0 exp='H1' n=100: 0x1 iso:"},
    {"(Xx)0H",
     "rc=4 mass=0x1.0200d241849b6p+0/0x1.0200d241849b6p+0 ok=1 err='' sum='H' atoms=1 z=0 exp='H1' n=100: 0x1 iso:"},
    {"([13C)0]H",
     "rc=10 mass=-0x1.cp+2/-0x1p+0 ok=0 err=']1H1 is not recognized as element or isotope symbol.' sum='' atoms=0 z=0 exp=']1H1' n=0: iso:"},
    {"(C)(l)",
     "rc=4 mass=0x1.17c035d5bea7bp+5/0x1.17c035d5bea7bp+5 ok=1 err='' sum='Cl' atoms=1 z=0 exp='Cl1' n=100: 16x1 iso:"},
    {"(C)2(l)",
     "rc=4 mass=0x1.77c035d5bea7bp+5/0x1.77c035d5bea7bp+5 ok=1 err='' sum='CCl' atoms=2 z=0 exp='C1Cl1' n=100: 5x1 16x1 iso:"},
    {"(H2)(2)",
     "rc=4 mass=0x1.62c1211a1655ap+4/0x1.62c1211a1655ap+4 ok=1 err='' sum='H22' atoms=22 z=0 exp='H22' n=100: 0x22 iso:"},
    {"(H)(2)",
     "rc=4 mass=0x1.0200d241849b6p+1/0x1.0200d241849b6p+1 ok=1 err='' sum='H2' atoms=2 z=0 exp='H2' n=100: 0x2 iso:"},
    {"(H)02(O)",
     "rc=4 mass=0x1.202b45dfc87cp+4/0x1.202b45dfc87cp+4 ok=1 err='' sum='H2O' atoms=3 z=0 exp='H1H1O1' n=100: 0x2 7x1 iso:"},
    {"({H})2",
     "rc=4 mass=0x1.0200d241849b6p+1/0x1.0200d241849b6p+1 ok=1 err='' sum='H2' atoms=2 z=0 exp='H1H1' n=100: 0x2 iso:"},
    {"(H)}{2",
     "rc=10 mass=-0x1.cp+2/-0x1p+0 ok=0 err='Error during input molecule expansion' sum='' atoms=0 z=0 exp='' n=0: iso:"},
    {"(H2O)1(CO2)1",
     "rc=4 mass=0x1.f000ce877c26ap+5/0x1.f000ce877c26ap+5 ok=1 err='' sum='CH2O3' atoms=6 z=0 exp='H2O1C1O2' n=100: 0x2 5x1 7x3 iso:"},
    {"(Ca)2(Cl)",
     "rc=4 mass=0x1.cb937dc17f6f6p+6/0x1.cb937dc17f6f6p+6 ok=1 err='' sum='Ca2Cl' atoms=3 z=0 exp='Ca1Ca1Cl1' n=100: 16x1 19x2 iso:"},
    {"(C)a",
     "rc=4 mass=0x1.3fb362d6a01b8p+5/0x1.3fb362d6a01b8p+5 ok=1 err='' sum='Ca' atoms=1 z=0 exp='Ca1' n=100: 19x1 iso:"},
    {"C(a)",
     "rc=4 mass=0x1.3fb362d6a01b8p+5/0x1.3fb362d6a01b8p+5 ok=1 err='' sum='Ca' atoms=1 z=0 exp='Ca1' n=100: 19x1 iso:"},
    {"(H)1000000",
     "rc=4 mass=0x1.ec1a210807358p+19/0x1.ec1a210807358p+19 ok=1 err='' sum='H1000000' atoms=1000000 z=0 exp=<2000000:cd63667436082a83> n=100: 0x1000000 iso:"},
    {"(H)1000001",
     "rc=10 mass=-0x1.cp+2/-0x1p+0 ok=0 err='Error during input molecule expansion' sum='' atoms=0 z=0 exp='' n=0: iso:"},
    {"((H)1000)1000",
     "rc=4 mass=0x1.ec1a210807358p+19/0x1.ec1a210807358p+19 ok=1 err='' sum='H1000000' atoms=1000000 z=0 exp=<2000000:cd63667436082a83> n=100: 0x1000000 iso:"},
    {"((H)1000)1001",
     "rc=10 mass=-0x1.cp+2/-0x1p+0 ok=0 err='Error during input molecule expansion' sum='' atoms=0 z=0 exp='' n=0: iso:"},
    {"((((H)999)999)999)999",
     "rc=10 mass=-0x1.cp+2/-0x1p+0 ok=0 err='Error during input molecule expansion' sum='' atoms=0 z=0 exp='' n=0: iso:"},
    {"((((H)999)999)999)0",
     "rc=10 mass=-0x1.cp+2/-0x1p+0 ok=0 err='Error during input molecule expansion' sum='' atoms=0 z=0 exp='' n=0: iso:"},
    {"(H)999999HH",
     "rc=10 mass=-0x1.cp+2/-0x1p+0 ok=0 err='Error during input molecule expansion' sum='' atoms=0 z=0 exp='' n=0: iso:"},
    {"(H)999998HH",
     "rc=4 mass=0x1.ec1a210807358p+19/0x1.ec1a210807358p+19 ok=1 err='' sum='H1000000' atoms=1000000 z=0 exp=<2000000:cd63667436082a83> n=100: 0x1000000 iso:"},
    {"(H)500000(H)500000",
     "rc=4 mass=0x1.ec1a210807358p+19/0x1.ec1a210807358p+19 ok=1 err='' sum='H1000000' atoms=1000000 z=0 exp=<2000000:cd63667436082a83> n=100: 0x1000000 iso:"},
    {"(H)500000(H)500001",
     "rc=10 mass=-0x1.cp+2/-0x1p+0 ok=0 err='Error during input molecule expansion' sum='' atoms=0 z=0 exp='' n=0: iso:"},
    {"((H)1000000)1",
     "rc=10 mass=-0x1.cp+2/-0x1p+0 ok=0 err='Error during input molecule expansion' sum='' atoms=0 z=0 exp='' n=0: iso:"},
    {"((H)1000000)2",
     "rc=10 mass=-0x1.cp+2/-0x1p+0 ok=0 err='Error during input molecule expansion' sum='' atoms=0 z=0 exp='' n=0: iso:"},
    {"((H)1000000)0H",
     "rc=10 mass=-0x1.cp+2/-0x1p+0 ok=0 err='Error during input molecule expansion' sum='' atoms=0 z=0 exp='' n=0: iso:"},
    {"((H)1000001)0H",
     "rc=10 mass=-0x1.cp+2/-0x1p+0 ok=0 err='Error during input molecule expansion' sum='' atoms=0 z=0 exp='' n=0: iso:"},
    {"((H2)500000)1",
     "rc=10 mass=-0x1.cp+2/-0x1p+0 ok=0 err='Error during input molecule expansion' sum='' atoms=0 z=0 exp='' n=0: iso:"},
    {"(H2)500000H",
     "rc=10 mass=-0x1.cp+2/-0x1p+0 ok=0 err='Error during input molecule expansion' sum='' atoms=0 z=0 exp='' n=0: iso:"},
    {"((H2)500000)1H",
     "rc=10 mass=-0x1.cp+2/-0x1p+0 ok=0 err='Error during input molecule expansion' sum='' atoms=0 z=0 exp='' n=0: iso:"},
    {"(HH)499999H(H)",
     "rc=10 mass=-0x1.cp+2/-0x1p+0 ok=0 err='Error during input molecule expansion' sum='' atoms=0 z=0 exp='' n=0: iso:"},
    {"(C2H4O)166666H2",
     "rc=4 mass=0x1.bfdb2c7de08c8p+22/0x1.bfdb2c7de08c8p+22 ok=1 err='' sum='C333332H666666O166666' atoms=1166664 z=0 exp=<999998:c9468bafe51e6f91> n=100: 0x666666 5x333332 7x166666 iso:"},
    {"(C2H4O)166667",
     "rc=4 mass=0x1.bfdbd488b2048p+22/0x1.bfdbd488b2048p+22 ok=1 err='' sum='C333334H666668O166667' atoms=1166669 z=0 exp=<1000002:59ec5bd91bc4cd32> n=100: 0x666668 5x333334 7x166667 iso:"},
    {Repeat("H", 1000000),
     "rc=4 mass=0x1.ec1a210807358p+19/0x1.ec1a210807358p+19 ok=1 err='' sum='H1000000' atoms=1000000 z=0 exp=<2000000:cd63667436082a83> n=100: 0x1000000 iso:"},
    {Repeat("H", 1000001),
     "rc=10 mass=-0x1.cp+2/-0x1p+0 ok=0 err='Error during input molecule expansion' sum='' atoms=0 z=0 exp='' n=0: iso:"},
    {Repeat("H", 999999) + "()2",
     "rc=10 mass=-0x1.cp+2/-0x1p+0 ok=0 err='Error during input molecule expansion' sum='' atoms=0 z=0 exp='' n=0: iso:"},
    {Repeat("H", 999999) + "(H)",
     "rc=10 mass=-0x1.cp+2/-0x1p+0 ok=0 err='Error during input molecule expansion' sum='' atoms=0 z=0 exp='' n=0: iso:"},
    {Repeat("H", 999998) + "(H)",
     "rc=10 mass=-0x1.cp+2/-0x1p+0 ok=0 err='Error during input molecule expansion' sum='' atoms=0 z=0 exp='' n=0: iso:"},
    {Repeat("(H)", 300000),
     "rc=4 mass=0x1.2742e09e6ab9bp+18/0x1.2742e09e6ab9bp+18 ok=1 err='' sum='H300000' atoms=300000 z=0 exp=<600000:4f51c9a0759f9c03> n=100: 0x300000 iso:"},
    {Repeat("(H)2", 250000),
     "rc=4 mass=0x1.ec1a210807358p+18/0x1.ec1a210807358p+18 ok=1 err='' sum='H500000' atoms=500000 z=0 exp=<1000000:4a9adc57a60ad703> n=100: 0x500000 iso:"},
    {Repeat("(", 100) + "H" + Repeat(")2", 100),
     "rc=10 mass=-0x1.cp+2/-0x1p+0 ok=0 err='Error during input molecule expansion' sum='' atoms=0 z=0 exp='' n=0: iso:"},
    {Repeat("(", 20) + "H" + Repeat(")2", 20),
     "rc=10 mass=-0x1.cp+2/-0x1p+0 ok=0 err='Error during input molecule expansion' sum='' atoms=0 z=0 exp='' n=0: iso:"},
    {Repeat("(", 19) + "H" + Repeat(")2", 19),
     "rc=4 mass=0x1.0200d241849b6p+19/0x1.0200d241849b6p+19 ok=1 err='' sum='H524288' atoms=524288 z=0 exp=<1048576:73d40367e97d0383> n=100: 0x524288 iso:"},
    {Repeat("(", 2000) + "CH2" + Repeat(")", 2000),
     "rc=4 mass=0x1.c08034906126ep+3/0x1.c08034906126ep+3 ok=1 err='' sum='CH2' atoms=3 z=0 exp='C1H2' n=100: 0x2 5x1 iso:"},
    {Repeat("C", 500000) + "(H)2",
     "rc=4 mass=0x1.6e36081006921p+22/0x1.6e36081006921p+22 ok=1 err='' sum='C500000H2' atoms=500002 z=0 exp=<1000004:b45bcba397f1d72b> n=100: 0x2 5x500000 iso:"},
    {"(H)2" + Repeat("C", 999998),
     "rc=10 mass=-0x1.cp+2/-0x1p+0 ok=0 err='Error during input molecule expansion' sum='' atoms=0 z=0 exp='' n=0: iso:"},
    {"(H)2" + Repeat("C", 999999),
     "rc=10 mass=-0x1.cp+2/-0x1p+0 ok=0 err='Error during input molecule expansion' sum='' atoms=0 z=0 exp='' n=0: iso:"},
    {"(H2147483647)1" + Repeat("H0", 10),
     "rc=4 mass=0x1.0200d23f8099cp+31/0x1.0200d23f8099cp+31 ok=1 err='' sum='H2147483647' atoms=2147483647 z=0 exp='H2147483647H0H0H0H0H0H0H0H0H0H0' n=100: 0x2147483647 iso:"},
    {Repeat("(H2)", 100) + "+",
     "rc=4 mass=0x1.9321009f15a86p+7/0x1.9321009f15a86p+7 ok=1 err='' sum='H200+' atoms=200 z=1 exp=<200:8ac45b6e93596ec3> n=100: 0x200 iso:"},
};
// clang-format on

// Every field of two parses of one text.
std::string Fields(const tools::Molecule& m) {
  // 32 bytes are enough for %a of any double. The longest form, a negative value with a four-digit
  // exponent such as -0x1.fffffffffffffp+1023, is 24 characters plus the terminator.
  char buf[32];
  // The same %a form as in Digest, so the two readers must give masses that agree bit for bit, not
  // just within a tolerance.
  std::snprintf(buf, sizeof buf, "%a", m.GetMass());
  std::string d = buf;
  // Unlike Digest, this writes texts raw and untruncated and makes no export call. Both sides here
  // are Molecule objects built in the same run, and only their equality matters, not a stored
  // value.
  d += " ok=" + std::to_string(m.ParsedOk()) + " err=" + m.ErrorText() + " sum=" + m.SumFormula();
  // TotalAtoms can reach 2147483647 in inputs that parse, such as H2147483647, so both readers
  // must agree at the top of the int range as well as on small molecules.
  d += " atoms=" + std::to_string(m.TotalAtoms()) + " z=" + std::to_string(m.Charge());
  // The expanded text is compared in full, so both readers must produce the same characters, such
  // as 'H1H1O1' for (H)02(O), including the '1' inserted after bare symbols.
  d += " exp=" + m.ExpandedFormula() + " n=" + std::to_string(m.ElementCounts().size()) + ":";
  // Every count is written, zeros included, so the two vectors must match position by position. A
  // vector of 100 zeros still differs from an empty one through the n= prefix.
  for (size_t e = 0; e < m.ElementCounts().size(); ++e) {
    d += " " + std::to_string(m.ElementCounts()[e]);
  }
  d += " iso:";
  // Isotope entries keep both their zero counts and their iteration order. Both readers must
  // create the same keys in the same order, for example both must leave 5/1x0 after [13C]0.
  for (const auto& [key, count] : m.IsotopeCounts()) {
    d += " " + std::to_string(key.first) + "/" + std::to_string(key.second) + "x" + std::to_string(count);
  }
  return d;
}

// Random texts of formula pieces, well and badly formed, read both ways.
TEST(MoleculeAnswersTest, CountingGroupsAnswersAsExpandingThem) {
  // The pieces mix symbols, isotope brackets, digits, group brackets, charge signs and junk such
  // as Xx, D and a space. '(' and ')' appear twice each, so they are drawn twice as often as any
  // other piece. Lone 'l', 'e' and 'a' can join a symbol across a bracket, as in (C)l or (H)e,
  // which the records show parse as Cl and He.
  const char* pieces[] = {"C", "H", "O", "N", "Cl", "Ca", "l", "e", "a", "[13C]", "[2H]", "[12C]", "[", "]",
                          "1", "2", "3", "0", "(", ")", "(", ")", "{", "}", "+", "-", "Xx", "D", " "};
  // A fixed, nonzero seed, so every run builds the same 40000 texts and a failing formula can be
  // reproduced.
  uint32_t x = 2463534242u;
  // An xorshift step on a 32-bit word: three shift-xors update x in place, and the result is taken
  // modulo range, giving 0 to range-1. range must not be zero; the calls here pass 12 and the
  // piece count.
  const auto next = [&x](uint32_t range) {
    // The shifts by 13, 17 and 5 never turn a nonzero x into zero, so the sequence cannot stall on
    // the seed used here.
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x % range;
  };
  // Counts texts the counting reader accepted, to check that the random mix still reaches
  // successful parses and not only error paths.
  int parsed = 0;
  // 40000 rounds, each building two Molecules from one short text.
  for (int k = 0; k < 40000; ++k) {
    std::string formula;
    // 1 + next(12) gives 1 to 12 pieces. The longest pieces, [13C] and [12C], are five characters,
    // so a text is at most 60 characters long.
    const uint32_t length = 1 + next(12);
    // The length is drawn before the pieces in each round, and every draw advances x. Reordering
    // these calls, or adding or removing a piece, changes every later text.
    for (uint32_t p = 0; p < length; ++p) {
      // sizeof pieces / sizeof pieces[0] is the element count, 29 here. A piece added to the list
      // therefore joins the draw without changing this line.
      formula += pieces[next(sizeof pieces / sizeof pieces[0])];
    }
    // Both objects parse the same text, one per group reading. Any difference in any field,
    // including the error text and partial counts left after a failure, fails the assertion below.
    const tools::Molecule counted(formula, tools::Molecule::GroupReading::kCounting);
    const tools::Molecule expanded(formula, tools::Molecule::GroupReading::kExpanding);
    // ASSERT_EQ stops at the first mismatch and prints the formula, which is enough to reproduce
    // it from the fixed seed. The full Fields strings show which field diverged.
    ASSERT_EQ(Fields(counted), Fields(expanded)) << formula;
    // Success is read from the counting side; once the assertion has passed, the expanded side
    // reports the same ParsedOk(), so either would do.
    parsed += counted.ParsedOk() ? 1 : 0;
  }
  // This checks the generator rather than the parser. If a change to the pieces or lengths made
  // nearly every text fail, the equality above would compare only error paths. The threshold of
  // 1000 is 2.5 percent of the 40000 texts.
  EXPECT_GT(parsed, 1000) << "the texts hardly test parsing";
}

// Checks every table entry against its stored digest. EXPECT_EQ keeps going after a mismatch, so
// one run lists every changed case rather than only the first.
TEST(MoleculeAnswersTest, AnswersAsRecorded) {
  // Entries run in table order, and each one builds two parses through Digest, including the
  // million-character inputs made by Repeat.
  for (const Recorded& r : kRecorded) {
    // The formula is passed through Shown for the failure message, so million-character inputs
    // print as length and hash instead of flooding the log.
    EXPECT_EQ(Digest(r.formula), r.digest) << Shown(r.formula);
  }
}

}  // namespace
}  // namespace sorvik::test
