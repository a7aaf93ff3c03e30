// The RC set file worked on as a file alone: one item read, data-source
// values added (given, or from a source through a fake of its accessors),
// and the refusals of both.
#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "JsonSetFileSupport.h"
#include "LockedFolder.h"
#include "networked/NewVmu.h"
#include "setfiles/VmuRcSetFile.h"

namespace sorvik::powersupply {
namespace {

using test::ReadFile;
using test::SetFile;

// Checks the RC set-file functions that work on a file with no device: QuerySetFileRc reads one
// item by type and index, and SaveRdsToSetFileRc merges data-source values into a file. Those
// values are either given by the caller or, when the values pointer is null, read through the
// DataSourceAccess accessors of FakeSources. Compact parses a file with cJSON and prints it
// without whitespace, so expected contents compare regardless of layout, and gives "<not JSON>"
// when parsing fails. Each save case first rewrites its file from kBase, because a save changes
// the file in place.
std::string Compact(const std::string& text) {
  std::unique_ptr<cJSON, void (*)(cJSON*)> root(cJSON_Parse(text.c_str()), cJSON_Delete);
  if (root == nullptr) return "<not JSON>";
  std::unique_ptr<char, void (*)(void*)> printed(cJSON_PrintUnformatted(root.get()), cJSON_free);
  return printed.get();
}

// The file mixes usable entries with malformed ones: a string RcCode, an entry without Value, a
// string Value, a pair without value, a string index, a bare number among the pairs, a non-text
// RdsName and a location without Values.
TEST(QuerySetFileRc, ItemsOfAFile) {
  const std::string path = SetFile("rc.json", R"([{"IonMode":"negative"},{"RcCode":20,"Value":12.5},
    {"RcCode":"62","Value":1},{"RcCode":62},{"RcCode":62,"Value":"3"},{"RcCode":14.0,"Value":250},
    {"RdsName":"/src","Values":[[0,5],[1,7],[0,6],[2],["3",1],5]},{"RdsName":"/src","Values":[[3,9]]},
    {"RdsName":7,"Values":[[0,1]]},{"RdsName":"/bare"}])");
  struct Case {
    const char* type;
    int32_t index;
    QxRetVal status;
    // -99 is never written by a successful call here, so finding it afterwards shows the call left
    // the output alone.
    double value;  // -99: not written
  };
  // Worked cases: "/src" index 0 appears as [0,5] and then [0,6], and the later pair gives 6;
  // index 3 is found only in the second "/src" element; code 14 matches the entry written as 14.0.
  // A location missing from the file is QxInvalidParameter, while a present location without the
  // index is QxNoData.
  const Case cases[] = {
      {"RC", 20, QxSuccess, 12.5},
      {"RC", 14, QxSuccess, 250},
      {"RC", 62, QxNoData, -99},  // only entries of the wrong type
      {"RC", 99, QxNoData, -99},
      {"IM", 0, QxSuccess, 1.0},
      {"IM", 12345, QxSuccess, 1.0},  // the index is not used
      {"/src", 0, QxSuccess, 6},      // the last pair of an index wins
      {"/src", 1, QxSuccess, 7},
      {"/src", 3, QxSuccess, 9},   // a later element of the location
      {"/src", 2, QxNoData, -99},  // a pair without value
      {"/src", 4, QxNoData, -99},
      {"/bare", 0, QxNoData, -99},
      {"/none", 0, QxInvalidParameter, -99},
      {"/", 0, QxInvalidParameter, -99},
      {"rc", 20, QxInvalidParameter, -99},
      {"im", 0, QxInvalidParameter, -99},
      {"src", 0, QxInvalidParameter, -99},
      {"", 0, QxInvalidParameter, -99},
      {"RC", -1, QxError, -99},
  };
  for (const Case& c : cases) {
    // Reset for every case, so a value left by an earlier case cannot pass a check it should fail.
    double value = -99;
    EXPECT_EQ(QuerySetFileRc(path.c_str(), c.type, c.index, &value), c.status) << c.type << " " << c.index;
    EXPECT_EQ(value, c.value) << c.type << " " << c.index;
  }
}

TEST(QuerySetFileRc, IonModesAndFilesThatCannotBeRead) {
  double value = -99;
  EXPECT_EQ(QuerySetFileRc(SetFile("pos.json", R"([{"IonMode":"positive"}])").c_str(), "IM", 0, &value), QxSuccess);
  // "positive" reads as 0.0 and "negative" as 1.0.
  EXPECT_EQ(value, 0.0);
  // Not a text: passed over; then a later one counts.
  EXPECT_EQ(QuerySetFileRc(SetFile("typed.json", R"([{"IonMode":0},{"IonMode":"Positive"}])").c_str(), "IM", 0, &value),
            QxSuccess);
  // The numeric IonMode is skipped, and the later "Positive" yields 1.0 rather than the 0.0 of
  // lower-case "positive".
  EXPECT_EQ(value, 1.0);
  value = -99;
  const std::string noMode = SetFile("none.json", R"([{"RcCode":20,"Value":1}])");
  EXPECT_EQ(QuerySetFileRc(noMode.c_str(), "IM", 0, &value), QxNoData);
  // An empty file, a top-level object and truncated JSON all give QxFileNotFound, the same status
  // as a missing file or a folder.
  for (const std::string& text : {std::string(""), std::string("{\"IonMode\":\"positive\"}"), std::string("[1,")}) {
    EXPECT_EQ(QuerySetFileRc(SetFile("bad.json", text).c_str(), "IM", 0, &value), QxFileNotFound) << text;
  }
  EXPECT_EQ(QuerySetFileRc((test::TempDir() + "/missing.json").c_str(), "IM", 0, &value), QxFileNotFound);
  EXPECT_EQ(QuerySetFileRc(test::TempDir().c_str(), "IM", 0, &value), QxFileNotFound);
  EXPECT_EQ(value, -99);
  // A null path, type or output pointer each give QxError.
  EXPECT_EQ(QuerySetFileRc(nullptr, "IM", 0, &value), QxError);
  EXPECT_EQ(QuerySetFileRc(noMode.c_str(), nullptr, 0, &value), QxError);
  EXPECT_EQ(QuerySetFileRc(noMode.c_str(), "IM", 0, nullptr), QxError);
  // The type is checked before the file.
  EXPECT_EQ(QuerySetFileRc("/no/such/file", "X", 0, &value), QxInvalidParameter);
}

// A fake of the recorder's sources: one settable source of three values and
// its flag; element 2 has no range.
struct FakeSources {
  // Static, so the state is shared by every test in the process; a test that changes a field sets
  // it back before it ends.
  static inline bool running = true;
  static inline int32_t sizeStatus = QxSuccess;
  static inline int32_t readStatus = QxSuccess;
  static bool Running() { return running; }
  // Reports four elements for any name: three values and the flag, which comes last.
  static int32_t Size(const char*, int32_t* n) {
    *n = 4;
    return sizeStatus;
  }
  // The range is always [0;100]; only index 2 answers QxNoData.
  static int32_t Range(const char*, int32_t index, double* lo, double* hi) {
    *lo = 0;
    *hi = 100;
    return index == 2 ? QxNoData : QxSuccess;
  }
  // Fills 10, 20, 30 and so on by position, then returns readStatus, so a failing status still
  // comes with data.
  static int32_t Read(const char*, int32_t n, double* data) {
    for (int32_t i = 0; i < n; ++i) data[i] = 10.0 * (i + 1);
    return readStatus;
  }
  // The accessors in the order DataSourceAccess takes them: running, size, range, read.
  static DataSourceAccess Access() { return {&Running, &Size, &Range, &Read}; }
};

// One RC entry, then "/src" with pairs for 0 and 1 and a value-less pair for 2.
const char* kBase = R"([{"RcCode":20,"Value":1},{"RdsName":"/src","Values":[[0,5],[1,7],[2]]}])";

// Given indices update a pair in place or append a new one after the location's pairs. Duplicates
// within one call resolve to the last value (0 gets 1, then 2). A location not yet in the file is
// added as a new element at the end, with its pairs in the caller's order.
TEST(SaveRdsToSetFileRc, GivenValuesAreMergedOrAppended) {
  struct Case {
    const char* name;
    const char* location;
    std::vector<int32_t> indices;
    std::vector<double> values;
    const char* after;
  };
  const Case cases[] = {
      {"update and append",
       "/src",
       {1, 3},
       {8, 9},
       R"([{"RcCode":20,"Value":1},{"RdsName":"/src","Values":[[0,5],[1,8],[2],[3,9]]}])"},
      {"the later entry of an index wins",
       "/src",
       {0, 0},
       {1, 2},
       R"([{"RcCode":20,"Value":1},{"RdsName":"/src","Values":[[0,2],[1,7],[2]]}])"},
      {"a pair without value gets one",
       "/src",
       {2},
       {4},
       R"([{"RcCode":20,"Value":1},{"RdsName":"/src","Values":[[0,5],[1,7],[2,4]]}])"},
      {"new location at the end",
       "/new",
       {4, 0},
       {1.5, -2},
       R"([{"RcCode":20,"Value":1},{"RdsName":"/src","Values":[[0,5],[1,7],[2]]},)"
       R"({"RdsName":"/new","Values":[[4,1.5],[0,-2]]}])"},
  };
  for (const Case& c : cases) {
    const std::string path = SetFile("rds.json", kBase);
    EXPECT_EQ(SaveRdsToSetFileRc(path.c_str(), c.location, static_cast<int32_t>(c.indices.size()), c.indices.data(),
                                 c.values.data(), FakeSources::Access()),
              QxSuccess)
        << c.name;
    const std::string text = ReadFile(path);
    EXPECT_EQ(Compact(text), c.after) << c.name;
    // The rewritten file is tab-indented rather than compact; the exact prefix checks that.
    EXPECT_EQ(text.rfind("[{\n\t\t\"RcCode\":\t20,", 0), 0u) << "formatted: " << text;
  }
}

TEST(SaveRdsToSetFileRc, ValuesFromTheSource) {
  struct Case {
    const char* name;
    std::vector<int32_t> indices;
    QxRetVal status;
  };
  const Case cases[] = {
      {"settable", {1, 0}, QxSuccess},   {"the flag", {0, 3}, QxOutOfBounds}, {"below 0", {-1}, QxOutOfBounds},
      {"no range", {2}, QxInvalidValue}, {"beyond", {4}, QxOutOfBounds},
  };
  for (const Case& c : cases) {
    const std::string path = SetFile("rds.json", kBase);
    EXPECT_EQ(SaveRdsToSetFileRc(path.c_str(), "/src", static_cast<int32_t>(c.indices.size()), c.indices.data(),
                                 nullptr, FakeSources::Access()),
              c.status)
        << c.name;
    // One bad index refuses the whole call: {0,3} fails even though index 0 is valid, and the file
    // stays exactly kBase.
    if (c.status != QxSuccess) {
      EXPECT_EQ(ReadFile(path), kBase) << c.name;
    }
  }
  const std::string path = SetFile("rds.json", kBase);
  const int32_t indices[] = {1, 0};
  ASSERT_EQ(SaveRdsToSetFileRc(path.c_str(), "/src", 2, indices, nullptr, FakeSources::Access()), QxSuccess);
  EXPECT_EQ(Compact(ReadFile(path)), R"([{"RcCode":20,"Value":1},{"RdsName":"/src","Values":[[0,10],[1,20],[2]]}])");

  // A failing size query maps to QxInvalidParameter even when its own status is
  // QxRecorderNotRunning, and a failing read maps to QxError. Only Running() returning false gives
  // QxRecorderNotRunning.
  FakeSources::sizeStatus = QxRecorderNotRunning;
  EXPECT_EQ(SaveRdsToSetFileRc(path.c_str(), "/src", 2, indices, nullptr, FakeSources::Access()), QxInvalidParameter);
  FakeSources::sizeStatus = QxSuccess;
  FakeSources::readStatus = QxTimeout;
  EXPECT_EQ(SaveRdsToSetFileRc(path.c_str(), "/src", 2, indices, nullptr, FakeSources::Access()), QxError);
  FakeSources::readStatus = QxSuccess;
  FakeSources::running = false;
  EXPECT_EQ(SaveRdsToSetFileRc(path.c_str(), "/src", 2, indices, nullptr, FakeSources::Access()), QxRecorderNotRunning);
  // Given values need no recorder.
  const double values[] = {1, 2};
  // Given values skip the running check, so this succeeds while running is false.
  EXPECT_EQ(SaveRdsToSetFileRc(path.c_str(), "/src", 2, indices, values, FakeSources::Access()), QxSuccess);
  FakeSources::running = true;
}

// Null path, location or indices, or a count of 0, give QxError. Unreadable or non-array files
// give QxFileNotFound, and none of these calls touches a file.
TEST(SaveRdsToSetFileRc, Refusals) {
  const std::string path = SetFile("rds.json", kBase);
  const int32_t index = 0;
  const double value = 1;
  const DataSourceAccess access = FakeSources::Access();
  EXPECT_EQ(SaveRdsToSetFileRc(nullptr, "/src", 1, &index, &value, access), QxError);
  EXPECT_EQ(SaveRdsToSetFileRc(path.c_str(), nullptr, 1, &index, &value, access), QxError);
  EXPECT_EQ(SaveRdsToSetFileRc(path.c_str(), "/src", 1, nullptr, &value, access), QxError);
  EXPECT_EQ(SaveRdsToSetFileRc(path.c_str(), "/src", 0, &index, &value, access), QxError);
  const std::string missing = test::TempDir() + "/missing.json";
  EXPECT_EQ(SaveRdsToSetFileRc(missing.c_str(), "/src", 1, &index, &value, access), QxFileNotFound);
  // A save never creates a missing file.
  EXPECT_FALSE(std::filesystem::exists(missing));
  for (const char* text : {"", "{}", "[1,"}) {
    const std::string bad = SetFile("bad.json", text);
    EXPECT_EQ(SaveRdsToSetFileRc(bad.c_str(), "/src", 1, &index, &value, access), QxFileNotFound) << text;
    EXPECT_EQ(ReadFile(bad), text);
  }
  EXPECT_EQ(ReadFile(path), kBase);
}

// A file that cannot be rewritten is reported, and stays as it was.
TEST(SaveRdsToSetFileRc, AFileThatCannotBeWrittenGivesError) {
  const std::string folder = test::TempDir() + "/locked";
  test::FilesInNewFolder(folder, {{"rds.json", kBase}});
  const std::string path = folder + "/rds.json";
  const int32_t index = 0;
  const double value = 1;
  QxRetVal status = QxSuccess;
  {
    // The save runs only while locked is in scope; if the folder is still writable there, the test
    // cannot show anything and is skipped.
    test::LockedFolder locked(folder);
    if (locked.writable()) GTEST_SKIP() << "this process can write into a read-only folder";
    status = SaveRdsToSetFileRc(path.c_str(), "/src", 1, &index, &value, FakeSources::Access());
  }
  EXPECT_EQ(status, QxError);
  // The failed rewrite leaves the old content in place.
  EXPECT_EQ(ReadFile(path), kBase);
}

// Added to a file holding an empty array, the source becomes the first
// element, which the loader does not take for a set file.
TEST(SaveRdsToSetFileRc, AnEmptyArrayBecomesAFileTheLoaderRefuses) {
  const std::string path = SetFile("empty.json", "[]");
  const int32_t index = 0;
  const double value = 1;
  // The save itself accepts the empty array and makes the source entry its first element; only the
  // later load rejects the file.
  ASSERT_EQ(SaveRdsToSetFileRc(path.c_str(), "/src", 1, &index, &value, FakeSources::Access()), QxSuccess);
  EXPECT_EQ(Compact(ReadFile(path)), R"([{"RdsName":"/src","Values":[[0,1]]}])");
  test::DebugCapture capture;
  CNewVmu vmu;
  EXPECT_EQ(vmu.ReadSetFile(path, {}, {}, {"/src"}), QxError);
  EXPECT_EQ(capture.Count("CNewVmu::ReadSetFile: invalid file format!"), 1);
}

}  // namespace
}  // namespace sorvik::powersupply
