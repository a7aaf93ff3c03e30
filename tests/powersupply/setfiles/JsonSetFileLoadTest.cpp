// Loading set files into the networked power supply against sorvikvmu-standin
// in its own process: both forms back to the device, the code lists, the ion
// mode, the refusals, entries of the wrong type and the retried write.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "JsonSetFileSupport.h"
#include "networked/NewVmu.h"

namespace sorvik::powersupply {
namespace {

using test::SetFile;
using test::Writes;

// Prefix of every line ReadSetFile writes; the tests keep only the captured lines that begin with
// it, since the device thread writes its own lines meanwhile.
constexpr const char* kOrigin = "CNewVmu::ReadSetFile: ";

// Module values of the built-in profile by RC code: EXTRACTOR (14,
// ONLYSETMANUAL), LENS1 (20), RFAMP (89, decimal SDO), RFFREQ (62, in kHz).
constexpr const char* kRcFile = R"([{"IonMode":"positive"},{"RcCode":14,"Value":100},{"RcCode":20,"Value":12.5},
  {"RcCode":89,"Value":300},{"RcCode":62,"Value":800}])";

class StandardProfileLoad : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(standIn_.ready());
    ASSERT_TRUE(vmu_.Connect(standIn_.Address(), 0));
  }

  // ReadSetFile's result and the write requests it made.
  struct Outcome {
    QxRetVal status;
    std::vector<std::string> writes;
  };
  // Runs ReadSetFile and returns its status with the write requests logged during the call. The
  // log size is taken first, so requests from earlier steps never count. The fourth argument is
  // always passed empty here.
  Outcome Load(const std::string& path, const std::vector<int32_t>& black = {},
               const std::vector<int32_t>& white = {}) {
    const size_t from = standIn_.Log().size();
    const QxRetVal status = vmu_.ReadSetFile(path, black, white, {});
    return {status, Writes(standIn_, from)};
  }

  test::VmuStandIn standIn_;
  CNewVmu vmu_;
};

// Saved, changed on the device, loaded: the saved values go back in one
// write each; ONLYSETMANUAL modules (EXTRACTOR, IONMODE, OPERATIONMODE) are
// left alone.
TEST_F(StandardProfileLoad, BothFormsRestoreWhatWasSaved) {
  const std::string sdo = test::TempDir() + "/sdo.json";
  const std::string rc = test::TempDir() + "/rc.json";
  ASSERT_TRUE(vmu_.SaveSetFile(sdo));
  ASSERT_TRUE(vmu_.SaveSetFileRc(rc));
  // Moving LENS1 on the device gives the load below something to restore: the device's 5000 shows
  // as 50.0, so LENS1 scales by 100.
  standIn_.Must("set 1F64010104 5000");
  ASSERT_TRUE(test::WaitFor([&] { return vmu_.Modules().at("LENS1").setValue == 50.0; }));

  // Of the five saved entries, only LENS1 and RFFREQ are written, together in one request; LENS1's
  // saved 10000 brings its setValue back to 100.0.
  EXPECT_EQ(Load(sdo).writes, std::vector<std::string>{"/cgi-bin/writesdo?1F64010104=10000&2B40010104=1000000"});
  EXPECT_EQ(vmu_.Modules().at("LENS1").setValue, 100.0);

  standIn_.Must("set 1F64010104 5000");
  ASSERT_TRUE(test::WaitFor([&] { return vmu_.Modules().at("LENS1").setValue == 50.0; }));
  test::DebugCapture capture;
  const Outcome outcome = Load(rc);
  EXPECT_EQ(outcome.status, QxSuccess);
  // The RC form also restores RFAMP (89) as the decimal text 500.5, which the SDO form never saved
  // because RFAMP is DONTSAVE; EXTRACTOR (14) is skipped, hence 3 out of 4.
  EXPECT_EQ(outcome.writes,
            std::vector<std::string>{"/cgi-bin/writesdo?1F64010104=10000&2B40020107=500.5&2B40010104=1000000"});
  EXPECT_EQ(capture.Count(std::string(kOrigin) + "3 out of 4 set values from " + rc + " were sent to VMU\n"), 1);
}

TEST_F(StandardProfileLoad, TheCodeListsChooseWhatIsSet) {
  struct Case {
    const char* name;
    std::vector<int32_t> black;
    std::vector<int32_t> white;
    QxRetVal status;
    std::vector<std::string> writes;
  };
  // The lists filter by RC code. With the white list {20, 62, 14}, EXTRACTOR still stays out as
  // ONLYSETMANUAL and RFAMP (89) is not listed, which leaves two pairs; giving both lists at once
  // is refused with QxError before any request.
  const Case cases[] = {
      {"all", {}, {}, QxSuccess, {"/cgi-bin/writesdo?1F64010104=1250&2B40020107=300&2B40010104=800000"}},
      {"black", {20}, {}, QxSuccess, {"/cgi-bin/writesdo?2B40020107=300&2B40010104=800000"}},
      {"white", {}, {20, 62, 14}, QxSuccess, {"/cgi-bin/writesdo?1F64010104=1250&2B40010104=800000"}},
      {"both", {20}, {62}, QxError, {}},
  };
  const std::string path = SetFile("rc.json", kRcFile);
  for (const Case& c : cases) {
    test::DebugCapture capture;
    const Outcome outcome = Load(path, c.black, c.white);
    EXPECT_EQ(outcome.status, c.status) << c.name;
    EXPECT_EQ(outcome.writes, c.writes) << c.name;
    if (c.status == QxError) {
      EXPECT_TRUE(LinesOf(capture, kOrigin).empty()) << c.name;
    }
  }
  // The SDO form takes the lists too; modules without an RC code pass only
  // a black list.
  const std::string sdo =
      SetFile("sdo.json", "[\n{\"CAN\":\"1F64010104\", \"VAL\":\"700\"},\n{\"CAN\":\"0A20040104\", \"VAL\":\"2\"}\n]");
  // The SDO entry 0A20040104 has no RC code, so a white list leaves it out, while a black list of
  // 20 keeps it and drops LENS1.
  EXPECT_EQ(Load(sdo, {}, {20}).writes, std::vector<std::string>{"/cgi-bin/writesdo?1F64010104=700"});
  EXPECT_EQ(Load(sdo, {20}).writes, std::vector<std::string>{"/cgi-bin/writesdo?0A20040104=2"});
}

TEST_F(StandardProfileLoad, AnotherIonModeAppliesNothing) {
  const std::string path = SetFile("negative.json", R"([{"IonMode":"negative"},{"RcCode":20,"Value":12.5}])");
  test::DebugCapture capture;
  const Outcome outcome = Load(path);
  EXPECT_EQ(outcome.status, QxWrongPolarity);
  EXPECT_TRUE(outcome.writes.empty());
  EXPECT_EQ(
      capture.Count(std::string(kOrigin) +
                    "ion mode missmatch: VMU reports ion mode positive, set file has ion mode negative stored!\n"),
      1);
  // Case as written.
  EXPECT_EQ(Load(SetFile("upper.json", R"([{"IonMode":"Positive"},{"RcCode":20,"Value":1}])")).status, QxWrongPolarity);
}

TEST_F(StandardProfileLoad, FilesThatAreNoSetFilesAreRefused) {
  struct Case {
    const char* name;
    const char* text;  // null: no such file
    QxRetVal status;
    const char* line;  // after "CNewVmu::ReadSetFile: "; null: none
  };
  // Every refusal comes before any request. Lines are compared whole, so each text must match to
  // its last character, '!' and newline included. "manual only" names EXTRACTOR's SDO, which is
  // ONLYSETMANUAL: as with an SDO no module has, nothing is left to write, and
  // SetMultiTargetValues fails.
  const Case cases[] = {
      {"missing", nullptr, QxFileNotFound, nullptr},
      {"empty", "", QxError, "unsupported file type\n"},
      {"not JSON", "[{\"CAN\":", QxError, "unsupported file type\n"},
      {"object", R"({"CAN":"1F64010104","VAL":"1"})", QxError, "JSON is not an array!\n"},
      {"empty array", "[]", QxError, "JSON array is empty!\n"},
      {"number first", R"([1,{"RcCode":20,"Value":1}])", QxError, "first JSON array element is not an object!\n"},
      {"source first", R"([{"RdsName":"/a","Values":[[0,1]]}])", QxError, "invalid file format!"},
      {"unknown first", R"([{"CAN":"1F64010104"}])", QxError, "invalid file format!"},
      {"unknown later", R"([{"RcCode":20,"Value":1},{"Foo":1}])", QxError, "invalid file format\n"},
      {"ion mode later", R"([{"RcCode":20,"Value":1},{"IonMode":"positive"}])", QxError, "invalid file format\n"},
      {"no match", R"([{"CAN":"7F00000004", "VAL":"1"}])", QxError, "SetMultiTargetValues failed\n"},
      {"manual only", R"([{"CAN":"1F64020104", "VAL":"1"}])", QxError, "SetMultiTargetValues failed\n"},
  };
  for (const Case& c : cases) {
    // A case without text points at a file that no case creates.
    const std::string path = c.text ? SetFile("refused.json", c.text) : test::TempDir() + "/none.json";
    test::DebugCapture capture;
    const Outcome outcome = Load(path);
    EXPECT_EQ(outcome.status, c.status) << c.name;
    EXPECT_TRUE(outcome.writes.empty()) << c.name;
    const std::vector<std::string> lines = LinesOf(capture, kOrigin);
    if (c.line == nullptr) {
      EXPECT_TRUE(lines.empty()) << c.name;
    } else {
      EXPECT_EQ(lines, std::vector<std::string>{std::string(kOrigin) + c.line}) << c.name;
    }
  }
}

// Members of the wrong JSON type are never read as if they had the right
// one: an RC-form element of the wrong types refuses the whole file before
// anything is sent; SDO-form entries of the wrong type are skipped, and
// so are codes no module has.
TEST_F(StandardProfileLoad, EntriesOfTheWrongType) {
  struct Case {
    const char* name;
    const char* text;
    QxRetVal status;
    std::vector<std::string> writes;
    const char* line;  // after "CNewVmu::ReadSetFile: "
  };
  // RC codes 999 and 0 match no module but still count toward the total, so 1 out of 3 is sent. A
  // wrongly typed RcCode, Value, RdsName, Values or IonMode refuses the file even after a valid
  // element. In the SDO case, only the last entry has a text CAN and a numeric text VAL, so it
  // alone is written.
  const Case cases[] = {
      {"rc codes no module has",
       R"([{"RcCode":999,"Value":1},{"RcCode":0,"Value":1},{"RcCode":62,"Value":900}])",
       QxSuccess,
       {"/cgi-bin/writesdo?2B40010104=900000"},
       "1 out of 3 set values from @ were sent to VMU\n"},
      {"rc code a text",
       R"([{"RcCode":62,"Value":900},{"RcCode":"20","Value":1}])",
       QxError,
       {},
       "invalid file format\n"},
      {"rc value a text",
       R"([{"RcCode":62,"Value":900},{"RcCode":20,"Value":"1"}])",
       QxError,
       {},
       "invalid file format\n"},
      {"rc value null",
       R"([{"RcCode":62,"Value":900},{"RcCode":20,"Value":null}])",
       QxError,
       {},
       "invalid file format\n"},
      {"source name a number",
       R"([{"RcCode":62,"Value":900},{"RdsName":5,"Values":[[0,1]]}])",
       QxError,
       {},
       "invalid file format\n"},
      {"source values an object",
       R"([{"RcCode":62,"Value":900},{"RdsName":"/a","Values":{}}])",
       QxError,
       {},
       "invalid file format\n"},
      {"ion mode only",
       R"([{"IonMode":"positive"}])",
       QxSuccess,
       {},
       "0 out of 0 set values from @ were sent to VMU\n"},
      {"ion mode a number", R"([{"IonMode":2},{"RcCode":20,"Value":1}])", QxError, {}, "invalid file format\n"},
      {"sdo",
       R"([{"CAN":"1F64010104","VAL":100},{"CAN":1,"VAL":"1"},{"CAN":"1F64010104","VAL":"abc"},
          {"CAN":"1F64010104"},[1],{"CAN":"2B40010104","VAL":"900000"}])",
       QxSuccess,
       {"/cgi-bin/writesdo?2B40010104=900000"},
       nullptr},
  };
  for (const Case& c : cases) {
    const std::string path = SetFile("typed.json", c.text);
    test::DebugCapture capture;
    const Outcome outcome = Load(path);
    EXPECT_EQ(outcome.status, c.status) << c.name;
    EXPECT_EQ(outcome.writes, c.writes) << c.name;
    std::vector<std::string> expected;
    if (c.line != nullptr) {
      std::string line = c.line;
      // The file's path is known only at run time, so the '@' in the expected line is replaced by
      // it.
      if (const size_t at = line.find('@'); at != std::string::npos) line.replace(at, 1, path);
      expected.push_back(kOrigin + line);
    }
    EXPECT_EQ(LinesOf(capture, kOrigin), expected) << c.name;
  }
}

// The RC form's write is tried up to five times, 200 ms apart.
TEST_F(StandardProfileLoad, TheRcWriteIsRetriedFiveTimes) {
  const std::string path = SetFile("rc.json", R"([{"IonMode":"positive"},{"RcCode":20,"Value":12.5}])");
  const std::string write = "/cgi-bin/writesdo?1F64010104=1250";
  standIn_.Must("fail 4 /cgi-bin/writesdo");
  Outcome outcome = Load(path);
  EXPECT_EQ(outcome.status, QxSuccess);
  EXPECT_EQ(outcome.writes, std::vector<std::string>(5, write));
  EXPECT_EQ(vmu_.Modules().at("LENS1").setValue, 12.5);

  // With five failures every try fails: the result is QxError, with a single line that names the
  // retries.
  standIn_.Must("fail 5 /cgi-bin/writesdo");
  test::DebugCapture capture;
  outcome = Load(path);
  EXPECT_EQ(outcome.status, QxError);
  EXPECT_EQ(outcome.writes, std::vector<std::string>(5, write));
  EXPECT_EQ(LinesOf(capture, kOrigin),
            std::vector<std::string>{std::string(kOrigin) + "Failed to set target values (5 retries)\n"});
  // The SDO form writes once.
  standIn_.Must("fail 1 /cgi-bin/writesdo");
  outcome = Load(SetFile("sdo.json", R"([{"CAN":"1F64010104", "VAL":"700"}])"));
  EXPECT_EQ(outcome.status, QxError);
  EXPECT_EQ(outcome.writes.size(), 1u);
}

}  // namespace
}  // namespace sorvik::powersupply
