/*
 * Checks the number, path and file helpers against exact expected text: integer, fixed and general
 * floating-point and hex formatting; decimal and hex parsing with the value each leaves on
 * failure; independence from the global locale; and file and folder checks with the debug lines
 * they write. Format results are gathered into one case table and compared in a loop. Parses go
 * through a helper that presets the output, so a test can tell whether a failure overwrote it.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <limits>
#include <locale>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "common/NumberText.h"

namespace sorvik {
namespace {

struct FormatCase {
  std::string got;
  std::string want;
};

TEST(NumberText, Formats) {
  const int64_t int64Min = std::numeric_limits<int64_t>::min();
  // As the cases show, ToString(value, decimals, width) right-aligns: 3.5 with 2 decimals in width
  // 8 gives four spaces before "3.50", and width 3 does not cut "1234.57". General double text
  // uses 17 significant digits (0.1 gives 0.10000000000000001) and drops trailing zeros (100.0
  // gives "100"). Float text uses 6 digits, so 1234567.0f becomes 1.23457e+06.
  const std::vector<FormatCase> cases = {
      {ToString(-7), "-7"},
      {ToString(std::numeric_limits<int32_t>::min()), "-2147483648"},
      {ToString(4294967295u), "4294967295"},
      {ToString(int64Min), "-9223372036854775808"},
      {ToString(-5LL), "-5"},
      {ToString(std::numeric_limits<uint64_t>::max()), "18446744073709551615"},
      {ToString(18446744073709551615ULL), "18446744073709551615"},
      {ToString(3.5, 2, 8), "    3.50"},
      {ToString(-0.125, 1, 0), "-0.1"},
      {ToString(1234.5678, 2, 3), "1234.57"},
      {ToString(0.1234, 8, 1), "0.12340000"},
      {ToString(0.1), "0.10000000000000001"},
      {ToString(100.0), "100"},
      {ToString(1e20), "1e+20"},
      {ToString(0.00001), "1.0000000000000001e-05"},
      {ToString(0.1f), "0.1"},
      {ToString(1234567.0f), "1.23457e+06"},
      {ToHexString(uint8_t{10}), "0A"},
      {ToHexString(uint8_t{255}), "FF"},
      {ToHexString(uint64_t{255}), "00000000000000FF"},
      {ToHexString(int64_t{-1}), "FFFFFFFFFFFFFFFF"},
      {ToHexString(0xABCDEF0123456789ULL), "ABCDEF0123456789"},
      {FolderOfPath("C:\\data\\sub\\file.h5"), "C:\\data\\sub"},
      {FolderOfPath("/data/sub/file.h5"), "/data/sub"},
      {FolderOfPath("a\\b/c"), "a\\b"},
      {FolderOfPath("a/b\\c"), "a/b"},
      {FolderOfPath("file.h5"), ""},
      {FolderOfPath("\\file.h5"), ""},
      {FolderOfPath(""), ""},
  };
  // Results are compared by index so a failing row is reported as "case i".
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(cases[i].got, cases[i].want) << "case " << i;
  }
}

// Runs one parse with `out` preset to a sentinel and reports ok/out.
template <typename T>
struct Parsed {
  bool ok;
  T value;
};
template <typename T>
Parsed<T> Parse(const std::string& text, T preset) {
  // The preset differs from every expected result, so a parse that leaves out untouched is told
  // apart from one that stores a value.
  T out = preset;
  const bool ok = FromString(text, out);
  return {ok, out};
}

TEST(NumberText, DecimalParses) {
  struct Case {
    std::string text;
    bool ok;
    double want;  // every value below is exact in double
  };
  // Failures store 0 whatever was preset.
  const std::vector<Case> intCases = {
      {"", false, 0},
      {"abc", false, 0},
      {"   ", false, 0},
      {"12 more text", true, 12},
      {"34abc", true, 34},
      {"  -7", true, -7},
      {"+8", true, 8},
      {"2147483647", true, 2147483647},
      {"2147483648", false, 0},
      {"1.9", true, 1},
      {"-2147483648", true, -2147483648.0},
  };
  for (const Case& c : intCases) {
    const Parsed<int> p = Parse<int>(c.text, 99);
    EXPECT_EQ(p.ok, c.ok) << '"' << c.text << '"';
    EXPECT_EQ(p.value, static_cast<int>(c.want)) << '"' << c.text << '"';
  }

  // The same bound applies at 64 bits: the maximum parses, and one more fails and stores 0.
  Parsed<int64_t> big = Parse<int64_t>("9223372036854775807", 99);
  EXPECT_TRUE(big.ok);
  EXPECT_EQ(big.value, std::numeric_limits<int64_t>::max());
  big = Parse<int64_t>("9223372036854775808", 99);
  EXPECT_FALSE(big.ok);
  EXPECT_EQ(big.value, 0);
  const Parsed<long long> ll = Parse<long long>("-42x", 99);
  EXPECT_TRUE(ll.ok);
  EXPECT_EQ(ll.value, -42);

  // " 1.5e3x" shows that leading space is skipped and the exponent is read before the trailing
  // text stops the parse. 1e999 overflows both double and float, so it fails for both.
  const std::vector<Case> floatCases = {
      {"", false, 0},           {"x1", false, 0}, {"0.5", true, 0.5},  {" 1.5e3x", true, 1500},
      {"-2.25 V", true, -2.25}, {"3", true, 3},   {"1e999", false, 0},
  };
  for (const Case& c : floatCases) {
    const Parsed<double> d = Parse<double>(c.text, 99);
    EXPECT_EQ(d.ok, c.ok) << '"' << c.text << '"';
    EXPECT_EQ(d.value, c.want) << '"' << c.text << '"';
    // The float run reuses the double table; the cast of want is exact because each value is
    // exactly representable.
    const Parsed<float> f = Parse<float>(c.text, 99);
    EXPECT_EQ(f.ok, c.ok) << '"' << c.text << '"';
    EXPECT_EQ(f.value, static_cast<float>(c.want)) << '"' << c.text << '"';
  }
  // In range for double, not for float.
  const Parsed<float> f = Parse<float>("1e40", 99);
  EXPECT_FALSE(f.ok);
  EXPECT_EQ(f.value, 0.0f);
}

TEST(NumberText, HexParseKeepsPresetOnFailure) {
  struct Case {
    std::string text;
    bool ok;
    int want;
  };
  const int preset = -12345;
  // Hex parsing accepts either letter case, skips leading space and stops at a non-hex character.
  // FFFFFFFF is above int's 7FFFFFFF, so it fails. Unlike decimal parsing, every failure here
  // keeps the preset.
  const std::vector<Case> cases = {
      {"1A", true, 26}, {"1a", true, 26},      {" ff rest", true, 255}, {"7FFFFFFF", true, 0x7FFFFFFF},
      {"0", true, 0},   {"zz", false, preset}, {"", false, preset},     {"FFFFFFFF", false, preset},
  };
  for (const Case& c : cases) {
    int out = preset;
    EXPECT_EQ(FromHexString(c.text, out), c.ok) << '"' << c.text << '"';
    EXPECT_EQ(out, c.want) << '"' << c.text << '"';
  }
}

// A host program that sets a global locale with a decimal comma and digit
// grouping must not change any text or parse.
struct CommaPunct : std::numpunct<char> {
  char do_decimal_point() const override { return ','; }
  char do_thousands_sep() const override { return '.'; }
  // Grouping "\3" inserts the separator every three digits, so a locale-following formatter would
  // print 1234567 as "1.234.567" and 1234.5 as "1.234,5".
  std::string do_grouping() const override { return "\3"; }
};

TEST(NumberText, GlobalLocaleIsIgnored) {
  // All calls run while the comma locale is global. Their results are kept for checking later.
  const std::locale previous = std::locale::global(std::locale(std::locale::classic(), new CommaPunct));
  const std::string fixed = ToString(1234.5, 1, 0);
  const std::string general = ToString(1234.5);
  const std::string integer = ToString(1234567);
  double d = 0;
  const bool parsed = FromString("1234.5", d);
  // The previous locale is restored before any check, so the tests that follow never run under the
  // comma locale.
  std::locale::global(previous);

  EXPECT_EQ(fixed, "1234.5");
  EXPECT_EQ(general, "1234.5");
  EXPECT_EQ(integer, "1234567");
  EXPECT_TRUE(parsed);
  EXPECT_EQ(d, 1234.5);
}

TEST(NumberText, FileAndFolderTests) {
  const std::string folder = test::TempDir();
  const std::string file = folder + "/settings.ini";
  // The temporary stream writes and closes at the end of this statement, so the file exists before
  // the checks.
  std::ofstream(file) << "x";
  const std::string missing = folder + "/missing";

  test::DebugCapture capture;
  EXPECT_TRUE(FileExists(file));
  EXPECT_FALSE(FileExists(folder));
  EXPECT_FALSE(FileExists(missing));
  EXPECT_FALSE(FileExists(""));

  EXPECT_TRUE(FolderExists(folder));
  // None of the FileExists calls above, failing or not, and no successful FolderExists writes a
  // debug line.
  EXPECT_TRUE(capture.Lines().empty());

  EXPECT_FALSE(FolderExists(missing));
  EXPECT_FALSE(FolderExists(file));
  // Each failing FolderExists writes one line, in call order: first the missing path, then the
  // plain file.
  const std::vector<std::string> want = {"GetFileAttributes returned 4294967295", "GetFileAttributes returned 128"};
  EXPECT_EQ(capture.Lines(), want);
}

}  // namespace
}  // namespace sorvik
