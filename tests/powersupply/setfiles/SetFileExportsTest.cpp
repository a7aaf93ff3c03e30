// The set-file exports of SorvikDll: their argument checks before the
// library is initialised, saves and loads on a link to sorvikvmu-standin in
// its own process, data-source names, and the two exports that work on a
// file alone (one of which never initialises the library).
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "JsonSetFileSupport.h"
#include "LockedFolder.h"
#include "SorvikDll.h"
#include "StandInProcess.h"
#include "link/Library.h"
#include "platform/ObjectNames.h"

namespace sorvik::powersupply {
namespace {

using test::ReadFile;
using test::SetFile;

// Exercises the set-file exports of SorvikDll. The load and save exports check their arguments
// before initialising the library, and acquisition::Context() stays null until then. Saves and
// loads run against a device connected with _QxVmuConnect2, names of data sources are passed to
// _QxVmuLoadSetFile3, and the query and save-to-file exports work on a file alone. TearDown calls
// _QxCleanupDll so each test starts uninitialised, and capture_ collects the debug lines several
// tests count. kLoadLine is the prefix that the messages of all three load exports carry.
constexpr const char* kLoadLine = "SorvikDll::QxVmuLoadSetFile2: ";

// Names in /dev/shm of this process's namespace.
std::vector<std::string> NamespaceObjects() {
  // Entries of /dev/shm whose names start with platform::Namespace(). Comparing the list before
  // and after shows whether a call created a named object.
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/shm")) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(platform::Namespace(), 0) == 0) names.push_back(name);
  }
  return names;
}

// Data-source names as _QxVmuLoadSetFile3 takes them: char[n][256].
std::vector<char> NameArray(const std::vector<std::string>& names) { return test::Descriptions(names); }

// Uninitialises the library after every test, so Context() checks start from null.
class SetFileExportsTest : public ::testing::Test {
 protected:
  void TearDown() override { _QxCleanupDll(); }
  test::DebugCapture capture_;
};

TEST_F(SetFileExportsTest, ArgumentsAreCheckedBeforeTheLibraryStarts) {
  const std::string file = SetFile("set.json", R"([{"RcCode":20,"Value":1}])");
  const int32_t codes[] = {20, 62};
  const char* f = file.c_str();
  struct Case {
    const char* name;
    int32_t status;
    const char* line;  // after "SorvikDll::QxVmuLoadSetFile2: "; null: none
  };
  // A braced list evaluates its elements left to right, so the calls run in this order before any
  // check. The expected captured lines therefore follow the vector. Two non-null lists are refused
  // even with zero lengths, and a negative black count is treated like a positive one.
  const std::vector<std::pair<Case, int32_t>> cases = {
      {{"no file name", QxError, "setFile is NULL\n"}, _QxVmuLoadSetFile3(nullptr, codes, 1, codes, 1, nullptr, 0)},
      {{"both lists", QxError, "black and white lists cannot be used at the same time\n"},
       _QxVmuLoadSetFile2(f, codes, 0, codes, 0)},
      {{"black count", QxError, "black list length is > 0 but no list provided\n"},
       _QxVmuLoadSetFile2(f, nullptr, 2, nullptr, 0)},
      {{"negative count", QxError, "black list length is > 0 but no list provided\n"},
       _QxVmuLoadSetFile2(f, nullptr, -1, nullptr, 0)},
      {{"white count", QxError, "white list length is > 0 but no list provided\n"},
       _QxVmuLoadSetFile2(f, nullptr, 0, nullptr, 1)},
      {{"name count", QxError, nullptr}, _QxVmuLoadSetFile3(f, nullptr, 0, nullptr, 0, nullptr, 1)},
      {{"missing file", QxFileNotFound, nullptr}, _QxVmuLoadSetFile("/no/such/set.json")},
      {{"a folder", QxFileNotFound, nullptr}, _QxVmuLoadSetFile(test::TempDir().c_str())},
  };
  for (const auto& [c, status] : cases) EXPECT_EQ(status, c.status) << c.name;
  std::vector<std::string> expected;
  for (const auto& [c, status] : cases) {
    if (c.line != nullptr) expected.push_back(std::string(kLoadLine) + c.line);
  }
  // The whole list is compared, which also proves that the null-names, missing-file and folder
  // cases wrote no load line.
  EXPECT_EQ(test::LinesOf(capture_, kLoadLine), expected);
  EXPECT_EQ(_QxVmuSaveSetFile(nullptr), QxError);
  EXPECT_EQ(_QxVmuSaveSetFileRc(nullptr), QxError);
  EXPECT_EQ(capture_.Count("SorvikDll::QxVmuSaveSetFileRc: setFile is NULL\n"), 1);
  // None of the refused calls initialised the library.
  EXPECT_EQ(acquisition::Context(), nullptr);

  // Past the checks the library starts; without a link nothing is done.
  EXPECT_EQ(_QxVmuLoadSetFile(f), QxError);
  // Valid arguments make the library start, but with no connection each export stops with this
  // message.
  EXPECT_EQ(capture_.Count(std::string(kLoadLine) + "no VMU instance available\n"), 1);
  EXPECT_EQ(_QxVmuSaveSetFileRc(f), QxError);
  EXPECT_EQ(capture_.Count("SorvikDll::QxVmuSaveSetFileRc: no VMU instance available\n"), 1);
  EXPECT_EQ(_QxVmuSaveSetFile(f), QxError);
  // Initialisation happened even though every call failed.
  EXPECT_NE(acquisition::Context(), nullptr);
  // The failed save left the file it was pointed at untouched.
  EXPECT_EQ(ReadFile(file), R"([{"RcCode":20,"Value":1}])");
}

// Works on the file alone: no update thread, no named object.
TEST_F(SetFileExportsTest, QueryingAFileNeverStartsTheLibrary) {
  const std::string path = SetFile("rc.json", R"([{"IonMode":"negative"},{"RcCode":20,"Value":12.5},
    {"RdsName":"/loc","Values":[[0,5],[1,7]]}])");
  // Taken before any query, so the checks at the end can show no thread or named object was added.
  const int threads = test::ThreadsOfThisProcess();
  const std::vector<std::string> objects = NamespaceObjects();
  struct Case {
    const char* type;
    int32_t index;
    int32_t status;
    double value;
  };
  const Case cases[] = {
      {"RC", 20, QxSuccess, 12.5},         {"IM", 0, QxSuccess, 1.0},  {"/loc", 1, QxSuccess, 7},
      {"RC", 62, QxNoData, -99},           {"/loc", 4, QxNoData, -99}, {"/other", 0, QxInvalidParameter, -99},
      {"rc", 20, QxInvalidParameter, -99}, {"RC", -1, QxError, -99},
  };
  for (const Case& c : cases) {
    double value = -99;
    EXPECT_EQ(_QxVmuQuerySetFileRc(path.c_str(), c.type, c.index, &value), c.status) << c.type << " " << c.index;
    EXPECT_EQ(value, c.value) << c.type << " " << c.index;
  }
  // Calls below expect the query to fail, so the initial value is unused.
  double value = 0;
  EXPECT_EQ(_QxVmuQuerySetFileRc((test::TempDir() + "/none.json").c_str(), "IM", 0, &value), QxFileNotFound);
  EXPECT_EQ(_QxVmuQuerySetFileRc(path.c_str(), "IM", 0, nullptr), QxError);
  EXPECT_EQ(acquisition::Context(), nullptr);
  // At most as many: a thread an earlier test joined may still be leaving.
  EXPECT_LE(test::ThreadsOfThisProcess(), threads);
  EXPECT_EQ(NamespaceObjects(), objects);
}

TEST_F(SetFileExportsTest, SourceValuesGivenByTheCallerNeedNoRecorder) {
  const std::string path = SetFile("rc.json", R"([{"RcCode":20,"Value":1},{"RdsName":"/loc","Values":[[0,5],[1,7]]}])");
  const int32_t indices[] = {1, 3};
  const double values[] = {8, 9};
  // Index 1 gets 8 in place, and index 3 is appended with 9.
  ASSERT_EQ(_QxVmuSaveRdsToSetFileRc(path.c_str(), "/loc", 2, indices, values), QxSuccess);
  // With a count of 1 only indices[0] and values[0] are used, so "/new" gets the single pair
  // [1,8].
  ASSERT_EQ(_QxVmuSaveRdsToSetFileRc(path.c_str(), "/new", 1, indices, values), QxSuccess);
  double value = 0;
  EXPECT_EQ(_QxVmuQuerySetFileRc(path.c_str(), "/loc", 1, &value), QxSuccess);
  EXPECT_EQ(value, 8);
  EXPECT_EQ(_QxVmuQuerySetFileRc(path.c_str(), "/loc", 3, &value), QxSuccess);
  EXPECT_EQ(value, 9);
  EXPECT_EQ(_QxVmuQuerySetFileRc(path.c_str(), "/new", 1, &value), QxSuccess);
  EXPECT_EQ(value, 8);
  // A missing file gives QxFileNotFound and a count of 0 gives QxError. Reading from the source
  // with no recorder running gives QxRecorderNotRunning.
  EXPECT_EQ(_QxVmuSaveRdsToSetFileRc((test::TempDir() + "/none.json").c_str(), "/loc", 2, indices, values),
            QxFileNotFound);
  EXPECT_EQ(_QxVmuSaveRdsToSetFileRc(path.c_str(), "/loc", 0, indices, values), QxError);
  // Values from the source need the recorder.
  EXPECT_EQ(_QxVmuSaveRdsToSetFileRc(path.c_str(), "/loc", 2, indices, nullptr), QxRecorderNotRunning);
}

class LinkedSetFileExportsTest : public SetFileExportsTest {
 protected:
  // Connects with type 1 before every test; the inherited TearDown ends the link.
  void SetUp() override {
    ASSERT_TRUE(device_.ready());
    ASSERT_EQ(_QxVmuConnect2(device_.Address().c_str(), 1), QxSuccess);
  }
  // The device's write requests from log entry from onward.
  std::vector<std::string> Writes(size_t from) { return test::Writes(device_, from); }

  test::VmuStandIn device_;
};

TEST_F(LinkedSetFileExportsTest, SavedFilesLoadBack) {
  const std::string sdo = test::TempDir() + "/sdo.json";
  const std::string rc = test::TempDir() + "/rc.json";
  ASSERT_EQ(_QxVmuSaveSetFile(sdo.c_str()), QxSuccess);
  ASSERT_EQ(_QxVmuSaveSetFileRc(rc.c_str()), QxSuccess);
  EXPECT_EQ(ReadFile(sdo).rfind("[\n{\"CAN\":\"1F64020104\", \"VAL\":\"2500\"},\n", 0), 0u);
  double value = -1;
  EXPECT_EQ(_QxVmuQuerySetFileRc(rc.c_str(), "IM", 0, &value), QxSuccess);
  EXPECT_EQ(value, 0.0);
  // The saved RC file holds the device's current values, read back here by item.
  EXPECT_EQ(_QxVmuQuerySetFileRc(rc.c_str(), "RC", 62, &value), QxSuccess);
  EXPECT_EQ(value, 1000);

  // A value queued for the device goes out with the next servicing round;
  // the load comes after it.
  ASSERT_EQ(_QxVmuSetTargetValue(20, 50), QxSuccess);
  // Waits until the queued value has been sent, so the write requests of the loads below start
  // after it.
  ASSERT_TRUE(
      test::WaitFor([&] { return !Writes(0).empty() && Writes(0).back() == "/cgi-bin/writesdo?1F64010104=5000"; }));
  // Taken after the wait, so Writes(from) holds only requests caused by the next load.
  size_t from = device_.Log().size();
  // Both values of the file go out in one request.
  EXPECT_EQ(_QxVmuLoadSetFile(sdo.c_str()), QxSuccess);
  EXPECT_EQ(Writes(from), std::vector<std::string>{"/cgi-bin/writesdo?1F64010104=10000&2B40010104=1000000"});
  // A white list of two codes.
  const int32_t white[] = {20, 89};
  from = device_.Log().size();
  // Only codes 20 and 89 pass the white list.
  EXPECT_EQ(_QxVmuLoadSetFile2(rc.c_str(), nullptr, 0, white, 2), QxSuccess);
  EXPECT_EQ(Writes(from), std::vector<std::string>{"/cgi-bin/writesdo?1F64010104=10000&2B40020107=500.5"});
  // A black list; and the other ion mode.
  from = device_.Log().size();
  // The black list holds only white[0], so the other two values of the file are sent.
  EXPECT_EQ(_QxVmuLoadSetFile2(rc.c_str(), white, 1, nullptr, 0), QxSuccess);
  EXPECT_EQ(Writes(from), std::vector<std::string>{"/cgi-bin/writesdo?2B40020107=500.5&2B40010104=1000000"});
  const std::string negative = SetFile("negative.json", R"([{"IonMode":"negative"},{"RcCode":20,"Value":1}])");
  from = device_.Log().size();
  // A file of the other ion mode is refused as a whole and nothing is sent.
  EXPECT_EQ(_QxVmuLoadSetFile(negative.c_str()), QxWrongPolarity);
  EXPECT_TRUE(Writes(from).empty());
}

TEST_F(LinkedSetFileExportsTest, ASaveThatCannotBeWrittenGivesError) {
  const std::string folder = test::TempDir() + "/locked";
  test::FilesInNewFolder(folder, {{"sdo.json", "old sdo"}, {"rc.json", "old rc"}});
  const std::string sdo = folder + "/sdo.json";
  const std::string rc = folder + "/rc.json";
  int32_t sdoStatus = QxSuccess;
  int32_t rcStatus = QxSuccess;
  {
    test::LockedFolder locked(folder);
    if (locked.writable()) GTEST_SKIP() << "this process can write into a read-only folder";
    // Both saves run while the folder is read-only; the statuses are checked after the lock's
    // scope ends.
    sdoStatus = _QxVmuSaveSetFile(sdo.c_str());
    rcStatus = _QxVmuSaveSetFileRc(rc.c_str());
  }
  EXPECT_EQ(sdoStatus, QxError);
  EXPECT_EQ(rcStatus, QxError);
  // The failed saves leave the old contents in place.
  EXPECT_EQ(ReadFile(sdo), "old sdo");
  EXPECT_EQ(ReadFile(rc), "old rc");
}

// Only name entries of at least two characters beginning with "/" count:
// of "/a", "x" and "/source" the file's values reach "/a" and "/source".
TEST_F(LinkedSetFileExportsTest, OnlyLocationNamesReachTheirSources) {
  test::StandInProcess recorder;
  ASSERT_TRUE(recorder.ready());
  const auto desc = test::Descriptions({"v [0;100]", "pending changes flag"});
  // "x" and "/" are registered too, so the test can show their file values are ignored.
  for (const char* location : {"/a", "x", "/source", "/"}) {
    ASSERT_EQ(_QxRegisterUserDataNoStore(location, 2, desc.data()), QxSuccess) << location;
  }
  const std::string path = SetFile("rds.json", R"([{"RcCode":20,"Value":100},{"RdsName":"/a","Values":[[0,1]]},
    {"RdsName":"x","Values":[[0,2]]},{"RdsName":"/source","Values":[[0,3]]},{"RdsName":"/","Values":[[0,4]]}])");
  const auto names = NameArray({"/a", "x", "/source", "/"});
  // All four names are passed, and the filter on location names lies in the load.
  EXPECT_EQ(_QxVmuLoadSetFile3(path.c_str(), nullptr, 0, nullptr, 0, names.data(), 4), QxSuccess);
  for (const auto& [location, expected] :
       std::vector<std::pair<const char*, double>>{{"/a", 1}, {"x", 0}, {"/source", 3}, {"/", 0}}) {
    double v[2] = {-1, -1};
    // A flag back at 0 is the sign, also used elsewhere, that the recorder has taken the value.
    EXPECT_TRUE(test::WaitFor([&] { return _QxReadRegUserData(location, 2, v) == QxSuccess && v[1] == 0.0; }));
    // "x" and "/" keep their registered 0 even though the file gives them 2 and 4.
    EXPECT_EQ(v[0], expected) << location;
  }
  // Source values from the recorder: index 1 is the flag.
  const std::string rc = test::TempDir() + "/rc.json";
  ASSERT_EQ(_QxVmuSaveSetFileRc(rc.c_str()), QxSuccess);
  const int32_t index = 0;
  const int32_t flag = 1;
  // No values are given, so index 0 is read from the recorder; index 1 is the flag and is refused.
  EXPECT_EQ(_QxVmuSaveRdsToSetFileRc(rc.c_str(), "/source", 1, &index, nullptr), QxSuccess);
  EXPECT_EQ(_QxVmuSaveRdsToSetFileRc(rc.c_str(), "/source", 1, &flag, nullptr), QxOutOfBounds);
  double value = 0;
  EXPECT_EQ(_QxVmuQuerySetFileRc(rc.c_str(), "/source", 0, &value), QxSuccess);
  // 3 is the value the earlier load put into "/source".
  EXPECT_EQ(value, 3);
}

// sorvik-vmu saves and loads set files; the RC form begins with the ion
// mode.
TEST(SetFileClientProgram, SavesAndLoads) {
  test::VmuStandIn device;
  ASSERT_TRUE(device.ready());
  const std::string rc = test::TempDir() + "/rc.json";
  const std::string sdo = test::TempDir() + "/sdo.json";
  // The program runs its commands in the order given and prints one status line per command.
  test::ChildProcess program(test::BinPath("sorvik-vmu"),
                             {"--host=" + device.Address(), "--type=1", "connect", "save-rc", rc, "save", sdo, "load",
                              sdo, "load", rc, "load", test::TempDir() + "/none.json"});
  // Exit status 1 comes with exactly one failed command, the last load.
  EXPECT_EQ(program.Wait().value_or(-1), 1);
  EXPECT_EQ(program.OutputLines(),
            (std::vector<std::string>{"connect 4 (QxSuccess)", "save-rc 4 (QxSuccess)", "save 4 (QxSuccess)",
                                      "load 4 (QxSuccess)", "load 4 (QxSuccess)", "load 3 (QxFileNotFound)"}));
  const std::string text = ReadFile(rc);
  // The RC form is tab-indented and starts with the ion mode.
  EXPECT_EQ(text.rfind("[{\n\t\t\"IonMode\":\t\"positive\"\n\t}, {", 0), 0u) << text;
}

}  // namespace
}  // namespace sorvik::powersupply
