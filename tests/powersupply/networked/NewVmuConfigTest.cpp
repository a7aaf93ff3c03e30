// Reading the device's configuration texts into module records.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestSupport.h"
#include "VmuConfigTestData.h"
#include "networked/NewVmu.h"

namespace sorvik::powersupply {
namespace {

using ::testing::ElementsAre;

// The keys come from a std::map, so names arrive sorted, as the expected list below assumes.
std::vector<std::string> Names(const std::map<std::string, VmuModule>& modules) {
  std::vector<std::string> names;
  for (const auto& [name, m] : modules) names.push_back(name);
  return names;
}

TEST(NewVmuConfigTest, EntriesBecomeModulesByNameAndRole) {
  test::DebugCapture capture;
  CNewVmu vmu;
  vmu.InitializeFromVmuCfg(test::kTestVmuCfg);
  // auto drops the reference, so this is a copy of the modules taken after loading.
  const auto modules = vmu.Modules();
  // FOO (unhandled), WIDE (bad DIGITS), NOCAN and NUMCAN (no CAN text) are
  // left out; the flag of LENS2_ILIMIT_FLAG1 belongs to LENS2.
  EXPECT_EQ(Names(modules),
            (std::vector<std::string>{"CASE", "FIRE", "IONMODE", "LENS2", "NAME", "OPERATIONMODE", "PRESS", "RF"}));

  const VmuModule& lens = modules.at("LENS2");
  EXPECT_EQ(lens.setSdo, "0A20010110");
  EXPECT_EQ(lens.monitorSdo, "0A20020110");
  EXPECT_EQ(lens.currentLimitSdo, "0A20030110");
  EXPECT_EQ(lens.label, "Lens 2");
  EXPECT_EQ(lens.scale, 100);
  EXPECT_EQ(lens.unit, "V");
  EXPECT_EQ(lens.minimum, -100);
  EXPECT_EQ(lens.maximum, 100);
  EXPECT_TRUE(lens.hasZeroValue);
  EXPECT_TRUE(lens.hasInitValue);
  EXPECT_EQ(lens.initValue, 5);
  EXPECT_TRUE(lens.dontSave);
  EXPECT_FALSE(lens.onlySetManual);
  EXPECT_EQ(lens.index, 0);
  // No range file has been read yet, so no module has an RC code.
  EXPECT_EQ(lens.rcCode, -1);

  const VmuModule& press = modules.at("PRESS");
  EXPECT_EQ(press.mantissaSdo, "0B30010110");
  EXPECT_EQ(press.exponentSdo, "0B30020110");
  EXPECT_EQ(press.label, "Pressure");
  EXPECT_EQ(press.unit, "mbar");
  EXPECT_EQ(press.index, 3);

  EXPECT_TRUE(modules.at("FIRE").isTrigger);
  EXPECT_FALSE(modules.at("RF").isTrigger);
  EXPECT_TRUE(modules.at("RF").onlySetManual);
  EXPECT_FALSE(modules.at("RF").hasZeroValue);
  EXPECT_EQ(modules.at("NAME").labelSdo, "0E60010110");
  EXPECT_EQ(modules.at("NAME").label, "NAME");
  // Keys are found whatever their case.
  EXPECT_EQ(modules.at("CASE").monitorSdo, "1180010110");
  // The scale of CASE comes from keys written in another case in the test data.
  EXPECT_EQ(modules.at("CASE").scale, 10);

  EXPECT_THAT(vmu.operationModeLabels(), ElementsAre("pos", "neg"));
  ASSERT_EQ(vmu.operationModes().size(), 2u);
  EXPECT_EQ(vmu.operationModes()[1].index, 1);
  EXPECT_EQ(vmu.operationModes()[1].label, "neg");

  // Each skip message must appear exactly once and match to the trailing newline.
  EXPECT_EQ(capture.Count("unhandled VMU2 ID (FOO_SET), this should not happen!\n"), 1);
  EXPECT_EQ(capture.Count("CNewVmu::InitializeFromVmuCfg: DIGITS of WIDE_SET is no whole number from 0 to 9, module "
                          "WIDE skipped\n"),
            1);
  // CountContaining matches part of a line; the two hits are NOCAN and NUMCAN.
  EXPECT_EQ(capture.CountContaining("lacks an ID, TYPE or CAN text, skipped"), 2);
}

TEST(NewVmuConfigTest, TextThatIsNotJsonLeavesNoModules) {
  test::DebugCapture capture;
  CNewVmu vmu;
  vmu.InitializeFromVmuCfg("<html>not json</html>");
  EXPECT_TRUE(vmu.Modules().empty());
  // Lines is compared whole, so any further debug output fails this test.
  EXPECT_EQ(capture.Lines(), (std::vector<std::string>{"CNewVmu::InitializeFromVmuCfg: cJSON_Parse failed\n",
                                                       "CNewVmu::InitializeFromVmuCfg: <html>not json</html>\n"}));
}

TEST(NewVmuConfigTest, RangeFilesGiveCodesRangesAndIonModeLimits) {
  CNewVmu vmu;
  vmu.InitializeFromVmuCfg(test::kTestVmuCfg);
  // The capture starts after the first load, so only messages from reading the ranges are compared
  // below.
  test::DebugCapture capture;
  vmu.ApplyRangesCfg(test::kTestRangesCfg);
  // The range file is applied before the vmu1rc text, which is the order this test relies on.
  vmu.InitializeRanges(test::kTestVmu1RcCfg);
  const auto modules = vmu.Modules();

  // Operation modes: as many pairs as both lists and the modes allow.
  ASSERT_EQ(vmu.operationModes().size(), 2u);
  EXPECT_EQ(vmu.operationModes()[0].ionModeMinimum, 1);
  EXPECT_EQ(vmu.operationModes()[0].ionModeMaximum, 1);
  EXPECT_EQ(vmu.operationModes()[1].ionModeMinimum, 2);
  EXPECT_EQ(vmu.operationModes()[1].ionModeMaximum, 2);

  struct Expected {
    const char* name;
    int32_t rcCode;
    std::vector<double> minimum;
    std::vector<double> maximum;
  };
  // Each range list has one entry per operation mode, here two, and is empty for a module without
  // ranges.
  const Expected expected[] = {
      {"LENS2", 6, {-50, -120}, {50, 60}},
      {"RF", 14, {0, 0}, {10, 10}},  // one range for two modes: padded with the hard limits
      {"PRESS", 20, {}, {}},         // no set SDO: no ranges
      {"FIRE", -1, {0, 0}, {1, 1}},
      {"OPERATIONMODE", -1, {0, 0}, {3, 3}},  // not listed: the hard limits
      {"EXTRA", 62, {}, {}},                  // only in the range file
  };
  for (const Expected& e : expected) {
    // ASSERT stops the loop at a missing name before at() would throw.
    ASSERT_EQ(modules.count(e.name), 1u) << e.name;
    const VmuModule& m = modules.at(e.name);
    EXPECT_EQ(m.rcCode, e.rcCode) << e.name;
    EXPECT_EQ(m.rangeMinimum, e.minimum) << e.name;
    EXPECT_EQ(m.rangeMaximum, e.maximum) << e.name;
  }
  EXPECT_EQ(modules.at("EXTRA").index, -1);
  // A module refused for its DIGITS stays out.
  EXPECT_EQ(modules.count("WIDE"), 0u);

  // LENS2 is still expected to keep -120 above, so this warning reports the value without changing
  // it.
  EXPECT_EQ(capture.Lines(),
            (std::vector<std::string>{
                "Inconsistent list size in vmu1rc.cfg for ID RF_SET\n",
                "CNewVmu::InitializeRanges: module LENS2 minimum value for operation mode 1 (-120 V) is smaller than "
                "module hard minimum (-100 V). Check vmu.cfg and ranges.cfg or vmu1rc.cfg!\n"}));
}

TEST(NewVmuConfigTest, RangeTextThatIsNotJsonIsReported) {
  CNewVmu vmu;
  vmu.InitializeFromVmuCfg(test::kTestVmuCfg);
  test::DebugCapture capture;
  // Only the parse failure and the offending text are expected, with no other lines.
  vmu.InitializeRanges("oops");
  EXPECT_EQ(capture.Lines(), (std::vector<std::string>{"CNewVmu::InitializeRanges: cJSON_Parse failed\n",
                                                       "CNewVmu::InitializeRanges: oops\n"}));
}

TEST(NewVmuConfigTest, StatusAndModuleKindsBeforeAnyConnect) {
  CNewVmu vmu;
  vmu.InitializeFromVmuCfg(test::kTestVmuCfg);
  vmu.InitializeRanges(test::kTestVmu1RcCfg);
  // Not connected, not initialised, shut down, positive ion mode.
  EXPECT_EQ(vmu.GetStatus(), 4u + 64u);
  // By the RC codes in the vmu1rc data, 6 is LENS2 with set and monitor SDOs, 14 is RF with only a
  // set SDO, and 20 is PRESS with neither.
  EXPECT_TRUE(vmu.HasSetValue(6));
  EXPECT_TRUE(vmu.HasMonitorValue(6));
  EXPECT_TRUE(vmu.HasSetValue(14));
  EXPECT_FALSE(vmu.HasMonitorValue(14));
  EXPECT_FALSE(vmu.HasSetValue(20));
  EXPECT_FALSE(vmu.HasMonitorValue(20));  // a two-part monitor has no monitor SDO
  // A code that no module carries answers false to both questions.
  EXPECT_FALSE(vmu.HasSetValue(99));
  EXPECT_FALSE(vmu.HasMonitorValue(99));
}

}  // namespace
}  // namespace sorvik::powersupply
