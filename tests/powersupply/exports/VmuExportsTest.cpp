// The power-supply exports on a link to sorvikvmu-standin in its own
// process: values by module code, the checks in their order, commands.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "SorvikDll.h"
#include "TestSupport.h"
#include "VmuStandIn.h"
#include "link/Library.h"

namespace sorvik::powersupply {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr int32_t kNoSuchCode = 999;

class VmuExportsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(standIn_.ready());
    ASSERT_EQ(_QxVmuConnect2(standIn_.Address().c_str(), 1), QxSuccess);
  }
  void TearDown() override { _QxCleanupDll(); }

  // The write requests of the stand-in's log from entry `from` on.
  std::vector<std::string> Writes(size_t from) { return standIn_.Requests("/cgi-bin/writesdo?", from); }

  test::VmuStandIn standIn_;
  test::DebugCapture capture_;
};

// Values as the stand-in holds them (frequencies in kHz); a trigger has no
// target; a module that reads in two parts has no monitor SDO.
TEST_F(VmuExportsTest, ValuesByCode) {
  using Getter = int32_t (*)(int32_t, double*);
  struct Case {
    const char* what;
    Getter get;
    int32_t code;
    int32_t status;
    double value;
  };
  const Case cases[] = {
      {"monitor", _QxVmuGetMonitorValue, 20, QxSuccess, 99.98},
      {"target", _QxVmuGetTargetValue, 20, QxSuccess, 100},
      {"last set", _QxVmuGetLastSetValue, 20, QxSuccess, 100},
      {"monitor", _QxVmuGetMonitorValue, 62, QxSuccess, 999.8},
      {"target", _QxVmuGetTargetValue, 62, QxSuccess, 1000},
      {"monitor", _QxVmuGetMonitorValue, 89, QxSuccess, 499.75},
      {"target", _QxVmuGetTargetValue, 89, QxSuccess, 500.5},
      {"target", _QxVmuGetTargetValue, 75, QxError, 0},
      {"last set", _QxVmuGetLastSetValue, 75, QxSuccess, 0},
      {"monitor", _QxVmuGetMonitorValue, 6, QxError, 0},
      {"target", _QxVmuGetTargetValue, 6, QxError, 0},
      {"monitor", _QxVmuGetMonitorValue, kNoSuchCode, QxOutOfBounds, 0},
      {"target", _QxVmuGetTargetValue, kNoSuchCode, QxOutOfBounds, 0},
      {"last set", _QxVmuGetLastSetValue, kNoSuchCode, QxOutOfBounds, 0},
  };
  for (const Case& c : cases) {
    double value = -1;
    EXPECT_EQ(c.get(c.code, &value), c.status) << c.what << " " << c.code;
    if (c.status == QxSuccess) {
      EXPECT_DOUBLE_EQ(value, c.value) << c.what << " " << c.code;
    } else {
      EXPECT_EQ(value, -1) << c.what << " " << c.code;
    }
    EXPECT_EQ(c.get(c.code, nullptr), QxError) << c.what << " " << c.code;
  }

  double minimum = 0;
  double maximum = 0;
  EXPECT_EQ(_QxVmuGetModuleLimits(62, &minimum, &maximum), QxSuccess);
  EXPECT_EQ(minimum, 500);
  EXPECT_EQ(maximum, 1500);
  EXPECT_EQ(_QxVmuGetModuleLimits(kNoSuchCode, &minimum, &maximum), QxOutOfBounds);
  EXPECT_EQ(_QxVmuGetModuleLimits(62, nullptr, &maximum), QxError);
}

TEST_F(VmuExportsTest, ModuleCodesAscendingUpToTheCapacity) {
  int32_t count = 0;
  ASSERT_EQ(_QxVmuGetNbrModules(&count), QxSuccess);
  EXPECT_EQ(count, 6);
  std::vector<int32_t> codes(4, -1);
  EXPECT_EQ(_QxVmuGetModuleCodes(codes.data(), 3), QxSuccess);
  EXPECT_EQ(codes, (std::vector<int32_t>{6, 14, 20, -1}));
  std::vector<int32_t> all(6);
  EXPECT_EQ(_QxVmuGetModuleCodes(all.data(), 6), QxSuccess);
  EXPECT_EQ(all, (std::vector<int32_t>{6, 14, 20, 62, 75, 89}));
  EXPECT_EQ(_QxVmuGetModuleCodes(all.data(), 0), QxError);
  EXPECT_EQ(_QxVmuGetModuleCodes(nullptr, 6), QxError);
  EXPECT_EQ(_QxVmuGetNbrModules(nullptr), QxError);
}

// A set goes to the device with the next copy of the values; a value that
// is not a finite number never does.
TEST_F(VmuExportsTest, SetReachesTheDeviceNonFiniteValuesDoNot) {
  size_t from = standIn_.Log().size();
  EXPECT_EQ(_QxVmuSetTargetValue(14, 12.5), QxSuccess);
  double value = 0;
  EXPECT_EQ(_QxVmuGetTargetValue(14, &value), QxSuccess);
  EXPECT_EQ(value, 12.5);
  EXPECT_TRUE(test::WaitFor([&] { return !Writes(from).empty(); }));
  EXPECT_EQ(Writes(from), std::vector<std::string>{"/cgi-bin/writesdo?1F64020104=125"});

  for (const double v : {kNaN, kInf, -kInf}) {
    EXPECT_EQ(_QxVmuSetTargetValue(14, v), QxError) << v;
  }
  // Outside the range, a module that cannot be set, no such module.
  EXPECT_EQ(_QxVmuSetTargetValue(14, 600), QxError);
  EXPECT_EQ(_QxVmuSetTargetValue(6, 1), QxError);
  EXPECT_EQ(_QxVmuSetTargetValue(kNoSuchCode, 1), QxOutOfBounds);
  // A trigger fires.
  from = standIn_.Log().size();
  EXPECT_EQ(_QxVmuSetTargetValue(75, 1), QxSuccess);
  EXPECT_TRUE(test::WaitFor([&] { return !Writes(from).empty(); }));
  EXPECT_EQ(Writes(from), std::vector<std::string>{"/cgi-bin/writesdo?2C50010104=1"});
  // Only the value out of range reached the device client.
  EXPECT_EQ(capture_.Count("failed to set target value\n"), 1);
}

TEST_F(VmuExportsTest, StatusFilamentAndIonMode) {
  uint32_t status = 0;
  EXPECT_EQ(_QxVmuGetStatus(&status), QxSuccess);
  EXPECT_EQ(status, 1u + 2u + 8u + 16u + 64u);
  EXPECT_EQ(_QxVmuGetStatus(nullptr), QxError);

  int32_t filament = -1;
  EXPECT_EQ(_QxVmuGetActiveFilament(&filament), QxSuccess);
  EXPECT_EQ(filament, 0);
  for (const int32_t bad : {2, -1}) EXPECT_EQ(_QxVmuSetActiveFilament(bad), QxOutOfBounds) << bad;
  const size_t from = standIn_.Log().size();
  EXPECT_EQ(_QxVmuSetActiveFilament(1), QxSuccess);
  EXPECT_EQ(_QxVmuGetActiveFilament(&filament), QxSuccess);
  EXPECT_EQ(filament, 1);
  EXPECT_EQ(Writes(from), std::vector<std::string>{"/cgi-bin/writesdo?0A20040104=2"});

  EXPECT_EQ(_QxVmuChangeIonMode(1), QxSuccess);
  EXPECT_EQ(_QxVmuGetStatus(&status), QxSuccess);
  EXPECT_EQ(status, 1u + 2u + 8u + 16u + 96u);
}

// Initialise, re-send and shut down answer 4 also when the device failed
// them; the line tells.
TEST_F(VmuExportsTest, SupplyCommandsReportFailuresOnlyInTheirLines) {
  using Command = int32_t (*)();
  const std::pair<Command, const char*> commands[] = {
      {_QxVmuInitialize, "VmuRc::Initialize: failed\n"},
      {_QxVmuSetAllVoltages, "VmuRc::SetAllVoltages: failed\n"},
      {_QxVmuShutdown, "VmuRc::Shutdown: failed\n"},
  };
  for (const auto& [command, line] : commands) EXPECT_EQ(command(), QxSuccess) << line;
  EXPECT_EQ(_QxVmuIonModeShutdown(), QxSuccess);
  EXPECT_EQ(capture_.CountContaining(": failed\n"), 0);

  standIn_.Must("drop /cgi-bin/writesdo on");
  for (const auto& [command, line] : commands) {
    EXPECT_EQ(command(), QxSuccess) << line;
    EXPECT_EQ(capture_.Count(line), 1) << line;
  }
}

TEST_F(VmuExportsTest, NetworkManagementPropertiesAndProcessData) {
  EXPECT_EQ(_QxVmuSetNmtCmd(20, 3), QxOutOfBounds);
  EXPECT_EQ(_QxVmuSetNmtCmd(kNoSuchCode, 3), QxOutOfBounds);
  EXPECT_EQ(_QxVmuSetNmtCmd(20, 2), QxSuccess);
  uint32_t state = 0;
  EXPECT_EQ(_QxVmuGetNmtState(20, &state), QxSuccess);
  EXPECT_EQ(state, 4u);
  state = 0;
  EXPECT_EQ(_QxVmuGetNmtState(kNoSuchCode, &state), QxOutOfBounds);
  EXPECT_EQ(state, 255u);
  standIn_.Must("nmt 1F err");
  EXPECT_EQ(_QxVmuGetNmtState(20, &state), QxError);
  EXPECT_EQ(state, 255u);
  EXPECT_EQ(_QxVmuGetNmtState(20, nullptr), QxError);

  uint32_t properties = 0;
  char label[256] = "";
  EXPECT_EQ(_QxVmuGetModuleProperties(20, &properties, label), QxSuccess);
  EXPECT_EQ(properties, 3u);
  EXPECT_STREQ(label, "Lens 1 (ion guide)");
  EXPECT_EQ(_QxVmuGetModuleProperties(75, &properties, nullptr), QxSuccess);
  EXPECT_EQ(properties, 5u);
  EXPECT_EQ(_QxVmuGetModuleProperties(20, nullptr, nullptr), QxError);
  EXPECT_EQ(_QxVmuGetModuleProperties(kNoSuchCode, &properties, nullptr), QxOutOfBounds);

  const uint8_t bytes[9] = {0x01, 0xAB, 0x00};
  EXPECT_EQ(_QxVmuSendPdo(384, 3, bytes), QxSuccess);
  EXPECT_EQ(_QxVmuSendPdo(384, 9, bytes), QxError);
  EXPECT_EQ(_QxVmuSendPdo(384, 0, nullptr), QxError);
  standIn_.Must("pdo mismatch");
  EXPECT_EQ(_QxVmuSendPdo(384, 3, bytes), QxError);
}

// Refused before the library is even initialised.
TEST(VmuExportsUninitialisedTest, NinePdoBytesNeedNoLibrary) {
  const uint8_t bytes[9] = {};
  EXPECT_EQ(_QxVmuSendPdo(384, 9, bytes), QxError);
  EXPECT_EQ(_QxVmuGetModuleProperties(20, nullptr, nullptr), QxError);
  EXPECT_EQ(acquisition::Context(), nullptr);
}

// A device that takes its time (a write or a read held up for a minute)
// holds up neither the update thread's servicing nor the exports: while
// the request is still outstanding the exports answer, a set value is
// queued and shown, and a value the stream pushes reaches the facade's map.
// No line of the held-up request's end, nor of a late servicing round, has
// been written by then. Taking the link down ends the request.
TEST_F(VmuExportsTest, SlowDeviceHoldsUpNoExportAndNoServicing) {
  struct Case {
    const char* path;
    bool setFirst;  // the set value is what the device is slow to take
  };
  const Case cases[] = {{"/cgi-bin/writesdo", true}, {"/cgi-bin/readsdo", false}};
  int monitor = 4000;
  for (const Case& c : cases) {
    standIn_.Must(std::string("delay ") + c.path + " 60000");
    const size_t from = standIn_.Log().size();
    capture_.Clear();
    if (c.setFirst) {
      ASSERT_EQ(_QxVmuSetTargetValue(20, 5), QxSuccess);
    }
    ASSERT_TRUE(test::WaitFor([&] { return !standIn_.Requests(std::string(c.path) + "?", from).empty(); })) << c.path;
    if (!c.setFirst) {
      ASSERT_EQ(_QxVmuSetTargetValue(20, 5), QxSuccess);
    }

    int32_t count = 0;
    EXPECT_EQ(_QxVmuGetNbrModules(&count), QxSuccess) << c.path;
    EXPECT_GT(count, 0) << c.path;
    double value = 0;
    EXPECT_EQ(_QxVmuGetTargetValue(20, &value), QxSuccess) << c.path;
    EXPECT_EQ(value, 5) << c.path;
    ++monitor;
    const std::string push = "set " + std::string("1F64010204 ") + std::to_string(monitor);
    EXPECT_TRUE(test::WaitFor([&] {
      standIn_.Do(push);
      return _QxVmuGetMonitorValue(20, &value) == QxSuccess && value == monitor / 100.0;
    })) << c.path;
    for (const char* late : {"CNewVmu::SetMultiTargetValues", "was not written", "VmuRc::ProcessMsgQueue"}) {
      EXPECT_EQ(capture_.CountContaining(late), 0) << c.path << ": " << late;
    }

    EXPECT_EQ(_QxVmuDisconnect(), QxSuccess) << c.path;
    standIn_.Must(std::string("delay ") + c.path + " 0");
    ASSERT_EQ(_QxVmuConnect2(standIn_.Address().c_str(), 1), QxSuccess) << c.path;
  }
}

// A command whose request the device holds up (for a minute, longer than
// the client's 5 s transfer limit) holds up no other export: while it is
// still outstanding, the number of modules, the status and a value answer
// from what is known, and no line of the request's end has been written.
// Taking the link down cuts the command's request short.
TEST_F(VmuExportsTest, CommandHeldUpByTheDeviceHoldsUpNoOtherExport) {
  static const uint8_t kPdo[] = {0x01, 0xAB};
  struct Case {
    const char* path;
    std::function<int32_t()> command;
  };
  const Case cases[] = {
      {"/cgi-bin/writesdo", [] { return _QxVmuShutdown(); }},
      {"/cgi-bin/writesdo", [] { return _QxVmuSetActiveFilament(1); }},
      {"/cgi-bin/setnmt", [] { return _QxVmuSetNmtCmd(20, 2); }},
      {"/cgi-bin/sendpdo", [] { return _QxVmuSendPdo(384, 2, kPdo); }},
  };
  for (const Case& c : cases) {
    standIn_.Must(std::string("delay ") + c.path + " 60000");
    const size_t from = standIn_.Log().size();
    capture_.Clear();
    std::thread command([&] { c.command(); });
    const bool held = test::WaitFor([&] { return !standIn_.Requests(std::string(c.path) + "?", from).empty(); });

    int32_t count = 0;
    EXPECT_EQ(_QxVmuGetNbrModules(&count), QxSuccess) << c.path;
    EXPECT_EQ(count, 6) << c.path;
    uint32_t status = 0;
    EXPECT_EQ(_QxVmuGetStatus(&status), QxSuccess) << c.path;
    EXPECT_NE(status & 1u, 0u) << c.path;
    double value = 0;
    EXPECT_EQ(_QxVmuGetMonitorValue(20, &value), QxSuccess) << c.path;
    EXPECT_TRUE(held) << c.path;
    EXPECT_EQ(capture_.CountContaining("curl_easy_perform failed"), 0) << c.path;

    EXPECT_EQ(_QxVmuDisconnect(), QxSuccess) << c.path;
    command.join();
    standIn_.Must(std::string("delay ") + c.path + " 0");
    ASSERT_EQ(_QxVmuConnect2(standIn_.Address().c_str(), 1), QxSuccess) << c.path;
  }
}

}  // namespace
}  // namespace sorvik::powersupply
