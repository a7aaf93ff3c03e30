// The commands of the networked client against sorvikvmu-standin in its own
// process: shut down, re-send, limits, module properties, network
// management, process data and the ion-mode change.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "VmuStandIn.h"
#include "networked/NewVmu.h"

namespace sorvik::powersupply {
namespace {

class NewVmuCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(standIn_.ready());
    ASSERT_TRUE(vmu_.Connect(standIn_.Address(), 0));
    // Values pushed later reach the client only once the stand-in counts
    // its update stream.
    ASSERT_TRUE(test::WaitFor([&] { return standIn_.Do("push") == "1"; }));
  }
  size_t LogSize() { return standIn_.Log().size(); }

  test::VmuStandIn standIn_;
  test::DebugCapture capture_;
  CNewVmu vmu_;
};

TEST_F(NewVmuCommandsTest, ShutdownWritesZeroValuesAndSetAllResends) {
  size_t from = LogSize();
  ASSERT_TRUE(vmu_.Shutdown());
  EXPECT_EQ(standIn_.Requests("/cgi-bin/writesdo?", from),
            std::vector<std::string>{"/cgi-bin/writesdo?1F64020104=0&1F64010104=0&2B40020107=0"});
  EXPECT_EQ(vmu_.GetStatus() & 7u, 1u + 4u);

  standIn_.Must("set 2B40020107 500.5");
  ASSERT_TRUE(test::WaitFor([&] { return vmu_.Modules().at("RFAMP").setValue == 500.5; }));
  from = LogSize();
  ASSERT_TRUE(vmu_.SetAllValues());
  // Every settable module but the trigger, in name order; the decimal SDO
  // keeps its decimals.
  EXPECT_EQ(standIn_.Requests("/cgi-bin/writesdo?", from),
            std::vector<std::string>{"/cgi-bin/writesdo?1F64020104=0&0A20040104=1&0A20030104=0&0A20010104=1&"
                                     "1F64010104=0&0A20020104=0&2B40020107=500.5&2B40010104=1000000"});
  EXPECT_EQ(vmu_.GetStatus() & 7u, 1u + 4u) << "flags stay";

  standIn_.Must("drop /cgi-bin/writesdo on");
  EXPECT_FALSE(vmu_.Initialize());
  EXPECT_FALSE(vmu_.SetAllValues());
  EXPECT_FALSE(vmu_.Shutdown());
  EXPECT_EQ(capture_.Count("CNewVmu::Initialize: MakeHttpRequest failed"), 1);
  EXPECT_EQ(capture_.Count("CNewVmu::SetAllValues: MakeHttpRequest failed"), 1);
  EXPECT_EQ(capture_.Count("CNewVmu::Shutdown: MakeHttpRequest failed"), 1);
  EXPECT_EQ(vmu_.GetStatus() & 7u, 1u + 4u) << "a failed command leaves the flags";
}

TEST_F(NewVmuCommandsTest, LimitsAndPropertiesByCode) {
  struct Limits {
    int32_t code;
    double minimum;
    double maximum;
  };
  // LENS1's positive range; RFFREQ in kHz; a monitor-only module has none.
  for (const Limits& l : {Limits{20, -1000, 2000}, Limits{62, 500, 1500}, Limits{6, 0, 0}}) {
    double minimum = -1;
    double maximum = -1;
    EXPECT_TRUE(vmu_.Vmu1GetLimits(l.code, minimum, maximum)) << l.code;
    EXPECT_DOUBLE_EQ(minimum, l.minimum) << l.code;
    EXPECT_DOUBLE_EQ(maximum, l.maximum) << l.code;
  }
  double minimum = -1;
  double maximum = -1;
  EXPECT_FALSE(vmu_.Vmu1GetLimits(999, minimum, maximum));
  EXPECT_EQ(minimum, -1);
  EXPECT_EQ(capture_.Count("CNewVmu::Vmu1GetLimits: no module name found for module 999"), 1);

  struct Properties {
    int32_t code;
    uint32_t bits;
  };
  // Settable with monitor, trigger with monitor; a monitor in two parts has
  // no monitor SDO.
  for (const Properties& p : {Properties{20, 3}, Properties{75, 5}, Properties{6, 0}}) {
    uint32_t bits = 99;
    EXPECT_TRUE(vmu_.GetModuleProperties(p.code, &bits, nullptr)) << p.code;
    EXPECT_EQ(bits, p.bits) << p.code;
  }
  uint32_t bits = 99;
  EXPECT_FALSE(vmu_.GetModuleProperties(999, &bits, nullptr));
  EXPECT_EQ(bits, 0u);

  char label[256] = "x";
  EXPECT_TRUE(vmu_.GetModuleProperties(20, nullptr, label));
  EXPECT_STREQ(label, "Lens 1 (ion guide)");
  // A label the caller's buffer cannot hold comes back empty.
  standIn_.Must("set 1F64010404 " + std::string(255, 'L'));
  ASSERT_TRUE(test::WaitFor([&] { return vmu_.Modules().at("LENS1").label.size() == 255; }));
  EXPECT_TRUE(vmu_.GetModuleProperties(20, nullptr, label));
  EXPECT_STREQ(label, "");
}

TEST_F(NewVmuCommandsTest, NetworkManagementStateOfAModulesNode) {
  struct Case {
    const char* knob;  // "nmt 1F <knob>"
    bool ok;
    uint32_t state;
  };
  const Case cases[] = {
      {"INITIALISING", true, 0},
      {"STOPPED", true, 4},
      {"OPERATIONAL", true, 5},
      {"SLEEP", true, 80},
      {"STANDBY", true, 96},
      {"42", true, 42},
      {"PRE-OPERATIONAL", true, 127},
      {"LIMBO", true, 0},
      {"err", false, 255},
      {"wrongnode", false, 255},
      {"two", false, 255},
  };
  for (const Case& c : cases) {
    standIn_.Must(std::string("nmt 1F ") + c.knob);
    const size_t from = LogSize();
    uint32_t state = 255;
    EXPECT_EQ(vmu_.GetNmtState(20, state), c.ok) << c.knob;
    EXPECT_EQ(state, c.state) << c.knob;
    EXPECT_EQ(standIn_.Requests("/cgi-bin/getnmt", from), std::vector<std::string>{"/cgi-bin/getnmt?1F"}) << c.knob;
  }
  // A module without set or monitor SDO has no node; no code, no module.
  const size_t from = LogSize();
  uint32_t state = 255;
  EXPECT_FALSE(vmu_.GetNmtState(6, state));
  EXPECT_FALSE(vmu_.GetNmtState(999, state));
  EXPECT_EQ(state, 255u);
  EXPECT_TRUE(standIn_.Requests("/cgi-bin/getnmt", from).empty());
  EXPECT_EQ(capture_.Count("unable to determine node from RC code"), 1);
}

TEST_F(NewVmuCommandsTest, NetworkManagementCommandNeedsItsEcho) {
  standIn_.Must("nmt 1F OPERATIONAL");
  size_t from = LogSize();
  EXPECT_TRUE(vmu_.SetNmtCmd(20, 2));
  EXPECT_EQ(standIn_.Requests("/cgi-bin/setnmt", from), std::vector<std::string>{"/cgi-bin/setnmt?1F=2"});
  uint32_t state = 255;
  EXPECT_TRUE(vmu_.GetNmtState(20, state));
  EXPECT_EQ(state, 4u);
  // The device refuses an unknown command with "ERR".
  EXPECT_FALSE(vmu_.SetNmtCmd(20, 3));
  for (const char* fault : {"err", "wrongnode", "two"}) {
    standIn_.Must(std::string("nmt 1F ") + fault);
    EXPECT_FALSE(vmu_.SetNmtCmd(20, 1)) << fault;
  }
}

TEST_F(NewVmuCommandsTest, ProcessDataMustBeReportedBack) {
  const uint8_t bytes[] = {0x01, 0xAB, 0x00, 0xFF, 0x10, 0x20, 0x30, 0x40, 0x50};
  size_t from = LogSize();
  EXPECT_TRUE(vmu_.SendPdo(384, 3, bytes));
  EXPECT_TRUE(vmu_.SendPdo(0xFFFFFFFFu, 0, nullptr));
  EXPECT_FALSE(vmu_.SendPdo(384, 9, bytes));
  EXPECT_EQ(standIn_.Requests("/cgi-bin/sendpdo", from),
            (std::vector<std::string>{"/cgi-bin/sendpdo?COB-ID=384&DATA=01AB00", "/cgi-bin/sendpdo?COB-ID=-1&DATA="}));
  standIn_.Must("pdo mismatch");
  EXPECT_FALSE(vmu_.SendPdo(384, 3, bytes));
}

// An ion-mode change passes through the shut-down state, waits a second,
// then writes the device's ion mode, the matching operation mode of its web
// interface and the fixed values of the new range.
TEST_F(NewVmuCommandsTest, IonModeChangeShutsDownWaitsAndReinitialises) {
  ASSERT_EQ(vmu_.GetStatus(), 1u + 2u + 8u + 16u + 64u);
  const size_t from = LogSize();
  auto change = std::async(std::launch::async, [&] { vmu_.Vmu1SetIonMode(1); });

  // Watch the log: the gap between the shut-down write and the IONMODE write
  // is at least the time from the last look that saw the shut-down to the
  // last look that did not yet see the IONMODE write.
  using Clock = std::chrono::steady_clock;
  std::optional<Clock::time_point> shutdownSeen;
  Clock::time_point ionModeAbsent{};
  std::vector<std::string> writes;
  const auto deadline = Clock::now() + std::chrono::seconds(15);
  while (Clock::now() < deadline) {
    const auto before = Clock::now();
    writes = standIn_.Requests("/cgi-bin/writesdo?", from);
    const bool ionMode = writes.size() >= 2;
    if (!shutdownSeen && !writes.empty()) shutdownSeen = Clock::now();
    if (ionMode) break;
    ionModeAbsent = before;
  }
  change.get();
  ASSERT_TRUE(shutdownSeen.has_value());
  EXPECT_GE(ionModeAbsent - *shutdownSeen, std::chrono::milliseconds(900));

  writes = standIn_.Requests("/cgi-bin/writesdo?", from);
  EXPECT_EQ(writes, (std::vector<std::string>{"/cgi-bin/writesdo?1F64020104=0&1F64010104=0&2B40020107=0",
                                              "/cgi-bin/writesdo?0A20010104=2", "/cgi-bin/writesdo?0A20020104=1",
                                              "/cgi-bin/writesdo?0A20010104=2&0A20020104=1"}));
  EXPECT_EQ(capture_.Count("CNewVmu::Vmu1SetIonMode: setting web UI operation mode to 1\n"), 1);
  EXPECT_EQ(vmu_.GetStatus(), 1u + 2u + 8u + 16u + 96u);
  EXPECT_EQ(vmu_.ionMode(), 1);

  vmu_.Vmu1SetIonMode(2);
  EXPECT_EQ(capture_.Count("CNewVmu::Vmu1SetIonMode: invalid ionMode (must be 0 for pos. or 1 for neg.)\n"), 1);
  EXPECT_EQ(vmu_.ionMode(), 1);
}

// A device of a lens without ZEROVAL and a gauge that is only read.
class NewVmuSmallDeviceTest : public ::testing::Test {
 protected:
  static std::string ConfigDir() {
    const std::string dir = test::TempDir() + "/small";
    std::filesystem::create_directory(dir);
    std::ofstream(dir + "/vmu.cfg") << R"([
 {"ID":"LENS_SET","TYPE":"SET","CAN":"1F64010104","DIGITS":"1","MIN":"-10","MAX":"10"},
 {"ID":"GAUGE_MON","TYPE":"MON","CAN":"2A30010204","DIGITS":"1"}])";
    std::ofstream(dir + "/vmu1rc.cfg") << R"([
 {"ID":"LENS_SET","VMU1RC":4,"MIN":["-10"],"MAX":["10"]},
 {"ID":"GAUGE_MON","VMU1RC":7}])";
    return dir;
  }
  void SetUp() override {
    ASSERT_TRUE(standIn_.ready());
    ASSERT_TRUE(vmu_.Connect(standIn_.Address(), 0));
  }

  test::VmuStandIn standIn_{{"--config-dir=" + ConfigDir()}};
  CNewVmu vmu_;
};

// With no module that has a ZEROVAL the bare request still goes out.
TEST_F(NewVmuSmallDeviceTest, ShutdownWithoutZeroValuesSendsTheBareRequest) {
  const size_t from = standIn_.Log().size();
  ASSERT_TRUE(vmu_.Shutdown());
  EXPECT_EQ(standIn_.Requests("/cgi-bin/writesdo", from), std::vector<std::string>{"/cgi-bin/writesdo?"});
  EXPECT_EQ(vmu_.GetStatus() & 6u, 4u);
}

// A module that is only read: property 1, its node from the monitor SDO.
TEST_F(NewVmuSmallDeviceTest, MonitorOnlyModule) {
  uint32_t bits = 99;
  EXPECT_TRUE(vmu_.GetModuleProperties(7, &bits, nullptr));
  EXPECT_EQ(bits, 1u);
  const size_t from = standIn_.Log().size();
  uint32_t state = 255;
  EXPECT_TRUE(vmu_.GetNmtState(7, state));
  EXPECT_EQ(state, 5u);
  EXPECT_EQ(standIn_.Requests("/cgi-bin/getnmt", from), std::vector<std::string>{"/cgi-bin/getnmt?2A"});
}

}  // namespace
}  // namespace sorvik::powersupply
