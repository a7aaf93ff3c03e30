// Saving the networked power supply's set files against sorvikvmu-standin in
// its own process: the SDO form byte for byte, the RC form's elements, the
// rounding to device integers, and saves that cannot be written.
#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "JsonSetFileSupport.h"
#include "LockedFolder.h"
#include "networked/NewVmu.h"

namespace sorvik::powersupply {
namespace {

using test::ReadFile;

// The file's JSON printed without formatting, for comparing content.
std::string Compact(const std::string& text) {
  std::unique_ptr<cJSON, void (*)(cJSON*)> root(cJSON_Parse(text.c_str()), cJSON_Delete);
  if (root == nullptr) return "<not JSON>";
  std::unique_ptr<char, void (*)(void*)> printed(cJSON_PrintUnformatted(root.get()), cJSON_free);
  return printed.get();
}

class StandardProfileSave : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(standIn_.ready());
    ASSERT_TRUE(vmu_.Connect(standIn_.Address(), 0));
  }

  test::VmuStandIn standIn_;
  CNewVmu vmu_;
};

// Written by hand from the built-in profile: the settable modules that are
// neither DONTSAVE (FILAMENT_SELECT, INTERLOCK, RFAMP) nor triggers (DEGAS),
// in the order of "/vmu.cfg", with their device integers as texts.
TEST_F(StandardProfileSave, SdoFormIsByteExact) {
  const std::string path = test::TempDir() + "/sdo.json";
  ASSERT_TRUE(vmu_.SaveSetFile(path));
  EXPECT_EQ(ReadFile(path),
            "[\n"
            "{\"CAN\":\"1F64020104\", \"VAL\":\"2500\"},\n"
            "{\"CAN\":\"0A20010104\", \"VAL\":\"1\"},\n"
            "{\"CAN\":\"1F64010104\", \"VAL\":\"10000\"},\n"
            "{\"CAN\":\"0A20020104\", \"VAL\":\"0\"},\n"
            "{\"CAN\":\"2B40010104\", \"VAL\":\"1000000\"}\n"
            "]");
}

// The ion mode first, then the modules with an RC code in name order:
// DONTSAVE does not matter here (RFAMP), triggers are left out (DEGAS),
// RFFREQ in Hz is stored in kHz.
TEST_F(StandardProfileSave, RcFormHasTheIonModeThenValuesByCode) {
  const std::string path = test::TempDir() + "/rc.json";
  ASSERT_TRUE(vmu_.SaveSetFileRc(path));
  const std::string text = ReadFile(path);
  EXPECT_EQ(Compact(text), R"([{"IonMode":"positive"},{"RcCode":14,"Value":250},{"RcCode":20,"Value":100},)"
                           R"({"RcCode":89,"Value":500.5},{"RcCode":62,"Value":1000}])");
  // The formatted printer's layout: one member per line.
  EXPECT_EQ(text.rfind("[{\n\t\t\"IonMode\":\t\"positive\"\n\t}, {\n\t\t\"RcCode\":\t14,", 0), 0u) << text;
}

TEST_F(StandardProfileSave, SavesReplaceTheWholeFile) {
  const std::string path = test::TempDir() + "/both.json";
  test::WriteFile(path, std::string(10000, 'x'));
  ASSERT_TRUE(vmu_.SaveSetFile(path));
  EXPECT_EQ(ReadFile(path).front(), '[');
  EXPECT_EQ(ReadFile(path).back(), ']');
  ASSERT_TRUE(vmu_.SaveSetFileRc(path));
  EXPECT_NE(Compact(ReadFile(path)), "<not JSON>");
}

TEST_F(StandardProfileSave, ASaveThatCannotBeWrittenKeepsTheOldFile) {
  const std::string folder = test::TempDir() + "/locked";
  test::FilesInNewFolder(folder, {{"sdo.json", "old sdo"}, {"rc.json", "old rc"}});
  const std::string sdo = folder + "/sdo.json";
  const std::string rc = folder + "/rc.json";
  test::DebugCapture capture;
  bool sdoSaved = true;
  bool rcSaved = true;
  {
    test::LockedFolder locked(folder);
    if (locked.writable()) GTEST_SKIP() << "this process can write into a read-only folder";
    sdoSaved = vmu_.SaveSetFile(sdo);
    rcSaved = vmu_.SaveSetFileRc(rc);
  }
  EXPECT_FALSE(sdoSaved);
  EXPECT_FALSE(rcSaved);
  EXPECT_EQ(ReadFile(sdo), "old sdo");
  EXPECT_EQ(ReadFile(rc), "old rc");
  EXPECT_EQ(capture.Count("CNewVmu::SaveSetFileRc: failed to open output file for writing\n"), 1);
  // A folder that does not exist.
  EXPECT_FALSE(vmu_.SaveSetFile(test::TempDir() + "/missing/sdo.json"));
}

// One module of scale 10 with an RC code, on a device that cannot switch
// ion modes.
std::string TenConfigDir() {
  const std::string dir = test::TempDir() + "/ten";
  std::filesystem::create_directory(dir);
  std::ofstream(dir + "/vmu.cfg") << R"([
 {"ID":"TEN_SET","TYPE":"SET","CAN":"1F10010104","DIGITS":"1","MIN":"-100","MAX":"100"}])";
  std::ofstream(dir + "/ranges.cfg") << "[]";
  std::ofstream(dir + "/vmu1rc.cfg") << R"([{"ID":"TEN_SET","VMU1RC":7,"MIN":["-100"],"MAX":["100"]}])";
  return dir;
}

// Device integers round half away from zero; the SDO form reads back what it
// stored, so 1.25 comes back as 1.3.
TEST(ScaledModuleSetFile, SdoFormRoundsToDeviceIntegers) {
  test::VmuStandIn standIn({"--config-dir=" + TenConfigDir()});
  ASSERT_TRUE(standIn.ready());
  CNewVmu vmu;
  ASSERT_TRUE(vmu.Connect(standIn.Address(), 0));
  // The set SDO's changes reach the client only as frames (its polling
  // leaves fresh values alone), and the stand-in sends them only once it
  // counts the connection as its own.
  ASSERT_TRUE(vmu.webSocketUp());
  ASSERT_TRUE(test::WaitFor([&] { return standIn.Do("push") == "1"; }));
  struct Case {
    const char* device;  // the set SDO's value on the device
    double seen;         // what the client makes of it
    const char* stored;
    double readBack;
  };
  const Case cases[] = {{"12.5", 1.25, "13", 1.3}, {"-12.5", -1.25, "-13", -1.3}, {"12.4", 1.24, "12", 1.2}};
  for (const Case& c : cases) {
    standIn.Must(std::string("set 1F10010104 ") + c.device);
    ASSERT_TRUE(test::WaitFor([&] { return vmu.Modules().at("TEN").setValue == c.seen; })) << c.device;
    const std::string path = test::TempDir() + "/ten.json";
    ASSERT_TRUE(vmu.SaveSetFile(path));
    EXPECT_EQ(ReadFile(path), std::string("[\n{\"CAN\":\"1F10010104\", \"VAL\":\"") + c.stored + "\"}\n]");
    const size_t from = standIn.Log().size();
    EXPECT_EQ(vmu.ReadSetFile(path, {}, {}, {}), QxSuccess);
    EXPECT_EQ(test::Writes(standIn, from),
              std::vector<std::string>{std::string("/cgi-bin/writesdo?1F10010104=") + c.stored});
    EXPECT_DOUBLE_EQ(vmu.Modules().at("TEN").setValue, c.readBack) << c.device;
  }
}

}  // namespace
}  // namespace sorvik::powersupply
