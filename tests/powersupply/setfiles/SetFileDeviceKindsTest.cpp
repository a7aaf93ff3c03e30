// The set-file exports by device kind, each stand-in in its own process: the
// older device has an ini file but no RC form; the login variant keeps no
// set file at all.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "BusStandIn.h"
#include "JsonSetFileSupport.h"
#include "SorvikDll.h"
#include "Vmu2OStandIn.h"

namespace sorvik::powersupply {
namespace {

using test::ReadFile;

class SetFileDeviceKindsTest : public ::testing::Test {
 protected:
  void TearDown() override { _QxCleanupDll(); }
  test::DebugCapture capture_;
};

TEST_F(SetFileDeviceKindsTest, TheOlderDeviceHasNoRcForm) {
  test::BusStandIn program;
  ASSERT_TRUE(program.ready());
  ASSERT_EQ(_QxVmuConnect2("", -100), QxSuccess);
  const std::string rc = test::TempDir() + "/rc.json";
  const std::string ini = test::TempDir() + "/set.ini";
  EXPECT_EQ(_QxVmuSaveSetFileRc(rc.c_str()), QxError);
  EXPECT_FALSE(std::filesystem::exists(rc));
  EXPECT_EQ(_QxVmuSaveSetFile(ini.c_str()), QxSuccess);
  EXPECT_EQ(ReadFile(ini).rfind("[File]\r\n", 0), 0u);
  EXPECT_EQ(capture_.CountContaining("no file was written"), 0);
}

TEST_F(SetFileDeviceKindsTest, TheLoginVariantKeepsNoSetFile) {
  Vmu2OStandIn standIn;
  ASSERT_TRUE(standIn.ready());
  WriteLoginSettings();
  ASSERT_EQ(_QxVmuConnect2(standIn.Address().c_str(), 2), QxSuccess);

  const std::string sdo = test::TempDir() + "/sdo.json";
  const std::string rc = test::TempDir() + "/rc.json";
  EXPECT_EQ(_QxVmuSaveSetFile(sdo.c_str()), QxSuccess);
  EXPECT_EQ(_QxVmuSaveSetFileRc(rc.c_str()), QxSuccess);
  EXPECT_FALSE(std::filesystem::exists(sdo));
  EXPECT_FALSE(std::filesystem::exists(rc));
  EXPECT_EQ(capture_.Count("SorvikDll::QxVmuSaveSetFile: this VMU type has no set file, no file was written\n"), 1);
  EXPECT_EQ(capture_.Count("SorvikDll::QxVmuSaveSetFileRc: this VMU type has no set file, no file was written\n"), 1);
  // A load reads nothing and sets nothing.
  const std::string file = test::SetFile("set.json", R"([{"RcCode":20,"Value":1}])");
  const size_t from = standIn.LogSize();
  EXPECT_EQ(_QxVmuLoadSetFile(file.c_str()), QxSuccess);
  for (const auto& line : standIn.device().LogSince(from)) {
    EXPECT_EQ(line.text.find("set="), std::string::npos) << line.text;
  }
}

}  // namespace
}  // namespace sorvik::powersupply
