// The MSP text of a query and the reading of result lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "search/NistHit.h"
#include "search/NistQuery.h"

namespace sorvik::tools {
namespace {

// Splits text into lines at each CR LF, leaving the terminators out. Empty text gives no lines.
std::vector<std::string> SplitCrLf(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
    lines.push_back(text.substr(start, end - start));
  }
  // Text that does not end in CR LF leaves its tail out of the lines and fails here.
  EXPECT_EQ(start, text.size()) << "text must end with CR LF";
  return lines;
}

// The first peak sits alone on its own line; the peaks that follow share the next line. 999.9 is
// printed as given.
TEST(NistQueryTest, ThreeSticksGiveFourLines) {
  const double mass[] = {41, 43, 58};
  const double intensity[] = {100, 999.9, 250};
  EXPECT_EQ(MspText(QueryFromSticks(3, mass, intensity)),
            "NAME: QxToolDllQuery\r\nNum Peaks: 3\r\n41 100; \r\n43 999.9; 58 250; \r\n");
}

// With 45 peaks: NAME, Num Peaks, then peak 1 alone, peaks 2–21 (20 of them), peaks 22–41 (20),
// and peaks 42–45, making 6 lines.
TEST(NistQueryTest, LongListsBreakAfterPeaks1And21And41) {
  std::vector<double> mass;
  std::vector<double> intensity;
  for (int k = 1; k <= 45; ++k) {
    mass.push_back(k);
    intensity.push_back(10.0 * k);
  }
  const std::vector<std::string> lines = SplitCrLf(MspText(QueryFromSticks(45, mass.data(), intensity.data())));
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[1], "Num Peaks: 45");
  EXPECT_EQ(lines[2], "1 10; ");
  std::string second;
  for (int k = 2; k <= 21; ++k) second += std::to_string(k) + " " + std::to_string(10 * k) + "; ";
  EXPECT_EQ(lines[3], second);
  EXPECT_EQ(lines[4].substr(0, 8), "22 220; ");
  EXPECT_EQ(lines[4].substr(lines[4].size() - 8), "41 410; ");
  EXPECT_EQ(lines[5], "42 420; 43 430; 44 440; 45 450; ");
}

// Descriptive lines come in the order NAME, COMMENT, FORMULA, MW, CAS, then one SYNONYM line per
// synonym. Numbers use six significant digits: 123.456789 becomes 123.457, 1234567 becomes
// 1.23457e+06, and MW 58.0 becomes 58.
TEST(NistQueryTest, DescriptiveFieldsAndNumberForms) {
  NistQuery query;
  query.numPeaks = 2;
  query.masses = {123.456789, 1e-7};
  query.intensities = {1234567.0, 0.5};
  query.name = "Q";
  query.comment = "c";
  query.formula = "C3H6O";
  query.mw = 58.0;
  query.cas = "67-64-1";
  query.synonyms = {"a", "b"};
  EXPECT_EQ(MspText(query),
            "NAME: Q\r\nCOMMENT: c\r\nFORMULA: C3H6O\r\nMW: 58\r\nCAS: 67-64-1\r\nSYNONYM: a\r\nSYNONYM: b\r\n"
            "Num Peaks: 2\r\n123.457 1.23457e+06; \r\n1e-07 0.5; \r\n");
  // A peak count larger than the arrays never reads past them.
  query.numPeaks = 5;
  // numPeaks 5 against two stored peaks: the last line is still the second peak.
  EXPECT_EQ(SplitCrLf(MspText(query)).back(), "1e-07 0.5; ");
}

// Collects field texts 0 .. kNistHitFieldCount−1 in order, so a whole hit can be compared at once.
std::vector<std::string> Fields(const NistHit& hit) {
  std::vector<std::string> fields;
  for (int f = 0; f < kNistHitFieldCount; ++f) fields.push_back(NistHitFieldText(hit, f));
  return fields;
}

struct HitLineCase {
  const char* label;
  const char* line;
  std::vector<std::string> fields;
};

void PrintTo(const HitLineCase& c, std::ostream* os) { *os << c.label; }

class NistHitLineTest : public ::testing::TestWithParam<HitLineCase> {};

TEST_P(NistHitLineTest, KeepsTheFieldsFoundInOrder) {
  EXPECT_EQ(Fields(ParseNistHitLine(GetParam().line)), GetParam().fields);
}

// Fields 0, 1, 5 and 7 are texts (name, formula, CAS, library) and read as empty when absent; the
// rest are numbers and read as "0".
const std::vector<std::string> kNone = {"", "", "0", "0", "0", "", "0", "", "0"};

// Reading stops at the first field that is missing or not closed. A field with no closing ";" is
// not taken, so CAS at the line's end is dropped. An Id of 99999999999 or an Id without its full
// stop reads 0, while the fields before it are kept.
INSTANTIATE_TEST_SUITE_P(
    Lines, NistHitLineTest,
    ::testing::Values(
        HitLineCase{"Complete",
                    "Hit 1  : <<Acetone>>; <<C3H6O>>; MF: 912; RMF: 930; Prob: 78.5; CAS:67-64-1; Mw: 58; "
                    "Lib: <<mainlib>>; Id: 1234.",
                    {"Acetone", "C3H6O", "912", "930", "78.5", "67-64-1", "58", "mainlib", "1234"}},
        HitLineCase{"NoMarkers", "Hit 2 nothing here", kNone},
        HitLineCase{"NameNeverClosed", "Hit 1 : <<Acetone; <<C3H6O; MF: 912;", kNone},
        HitLineCase{"StopsAtMissingRmf",
                    "Hit 1 : <<Acetone>>; <<C3H6O>>; MF: 912; Prob: 78.5; CAS:67-64-1; Mw: 58; Id: 7.",
                    {"Acetone", "C3H6O", "912", "0", "0", "", "0", "", "0"}},
        HitLineCase{"EndsAfterCas",
                    "Hit 1 : <<A>>; <<B>>; MF: 1; RMF: 2; Prob: 3; CAS:4-5-6",
                    {"A", "B", "1", "2", "3", "", "0", "", "0"}},
        HitLineCase{"UnreadableNumbersReadZero",
                    "Hit 1 : <<A>>; <<B>>; MF: x; RMF: ; Prob: big; CAS:; Mw: -; Lib: <<>>; Id: 99999999999.",
                    {"A", "B", "0", "0", "0", "", "0", "", "0"}},
        HitLineCase{"NoFullStopAfterId",
                    "Hit 1 : <<A>>; <<B>>; MF: 1; RMF: 2; Prob: 3.25; CAS:x; Mw: 4; Lib: <<L>>; Id: 5",
                    {"A", "B", "1", "2", "3.25", "x", "4", "L", "0"}},
        HitLineCase{"MarkersAtTheVeryEnd", "Hit <<", kNone}),
    [](const ::testing::TestParamInfo<HitLineCase>& testInfo) { return std::string(testInfo.param.label); });

}  // namespace
}  // namespace sorvik::tools
