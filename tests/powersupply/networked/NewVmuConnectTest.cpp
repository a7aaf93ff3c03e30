// CNewVmu's connect sequence against sorvikvmu-standin in its own process.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "TestCertificates.h"
#include "TestSupport.h"
#include "VmuStandIn.h"
#include "networked/NewVmu.h"

namespace sorvik::powersupply {
namespace {

using ::testing::ElementsAre;

// SDOs of the stand-in's built-in profile.
constexpr const char* kIonModeSdo = "0A20010104";

// Joins each entry's scheme and text with one space, giving strings such as "http /vmu.cfg" or "ws
// /v1/updates_ws", one per log entry and in log order, so a whole log can be compared line by
// line.
std::vector<std::string> Texts(const std::vector<test::VmuLogLine>& log) {
  std::vector<std::string> texts;
  for (const auto& entry : log) texts.push_back(entry.scheme + " " + entry.text);
  return texts;
}

// rfind starting at position 0 can only match at index 0, so this is true only when text begins
// with prefix; an empty prefix always matches.
bool StartsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

// Writes a configuration folder for --config-dir: the built-in profile's
// files are not used, only what is given (nullopt: the file is missing).
std::string ConfigDir(const std::optional<std::string>& vmuCfg, const std::optional<std::string>& rangesCfg,
                      const std::optional<std::string>& vmu1rcCfg) {
  static int n = 0;
  const std::string dir = test::TempDir() + "/config" + std::to_string(n++);
  std::filesystem::create_directory(dir);
  // The ofstream is a temporary, so it is flushed and closed at the end of each statement, and the
  // files are complete before the folder name is returned.
  if (vmuCfg) std::ofstream(dir + "/vmu.cfg") << *vmuCfg;
  if (rangesCfg) std::ofstream(dir + "/ranges.cfg") << *rangesCfg;
  if (vmu1rcCfg) std::ofstream(dir + "/vmu1rc.cfg") << *vmu1rcCfg;
  return dir;
}

// A two-entry vmu.cfg: a LENS set value with one digit and a -10 to 10 limit, and its monitor on a
// neighbouring SDO. Tests that use it supply any ranges separately.
constexpr const char* kSmallVmuCfg = R"([
 {"ID":"LENS_SET","TYPE":"SET","CAN":"1F64010104","DIGITS":"1","MIN":"-10","MAX":"10"},
 {"ID":"LENS_MON","TYPE":"MON","CAN":"1F64010204","DIGITS":"1"}])";

TEST(NewVmuConnectTest, BuiltInProfileBecomesModulesWithValuesAndRanges) {
  test::VmuStandIn standIn;
  ASSERT_TRUE(standIn.ready());
  test::DebugCapture capture;
  CNewVmu vmu;
  ASSERT_TRUE(vmu.Connect(standIn.Address(), 0));
  EXPECT_TRUE(vmu.connected());
  EXPECT_TRUE(vmu.webSocketUp());
  EXPECT_EQ(vmu.port(), static_cast<uint32_t>(standIn.port()));
  // Connected, initialised, ion mode can change and is positive.
  EXPECT_EQ(vmu.GetStatus(), 1u + 2u + 8u + 16u + 64u);

  const auto modules = vmu.Modules();
  struct Expected {
    const char* name;
    int32_t rcCode;
    double scale;
    double setValue;
    double monitorValue;
    std::vector<double> rangeMinimum;
    std::vector<double> rangeMaximum;
  };
  const Expected expected[] = {
      {"LENS1", 20, 100, 100.0, 99.98, {-1000, -2000}, {2000, 1000}},
      {"EXTRACTOR", 14, 10, 250.0, 249.7, {0, -500}, {500, 0}},
      {"RFFREQ", 62, 1, 1000000, 999800, {500000, 500000}, {1500000, 1500000}},
      {"RFAMP", 89, 1, 500.5, 499.75, {0, 0}, {1000, 1000}},  // decimal SDOs
      {"DEGAS", 75, 1, 0, 0, {0, 0}, {1, 1}},
      {"PRESSURE", 6, 1000, 0, 2.5e-7, {}, {}},  // mantissa 2500 / 1000, exponent -7
      {"IONMODE", -1, 1, 1, 0, {1, 2}, {1, 2}},
  };
  for (const Expected& e : expected) {
    SCOPED_TRACE(e.name);
    // Counting first makes a missing module fail only this row, without at() throwing out of the
    // whole test.
    ASSERT_EQ(modules.count(e.name), 1u);
    const VmuModule& m = modules.at(e.name);
    EXPECT_EQ(m.rcCode, e.rcCode);
    EXPECT_EQ(m.scale, e.scale);
    EXPECT_DOUBLE_EQ(m.setValue, e.setValue);
    EXPECT_DOUBLE_EQ(m.monitorValue, e.monitorValue);
    EXPECT_EQ(m.rangeMinimum, e.rangeMinimum);
    EXPECT_EQ(m.rangeMaximum, e.rangeMaximum);
  }
  EXPECT_TRUE(modules.at("DEGAS").isTrigger);
  EXPECT_EQ(modules.at("RFFREQ").unit, "Hz");
  // The label SDO, read at connect, replaces the description.
  EXPECT_EQ(modules.at("LENS1").label, "Lens 1 (ion guide)");
  EXPECT_EQ(modules.at("EXTRACTOR").label, "Extractor");
  // The profile's SPARE_SET entry is not a known ID, so it is logged (checked below) and no module
  // is made from it.
  EXPECT_EQ(modules.count("SPARE"), 0u);
  // These take RC codes: 20 is LENS1, which has both values, and 6 is PRESSURE, for which both
  // calls report false.
  EXPECT_TRUE(vmu.HasSetValue(20));
  EXPECT_TRUE(vmu.HasMonitorValue(20));
  EXPECT_FALSE(vmu.HasSetValue(6));
  EXPECT_FALSE(vmu.HasMonitorValue(6));

  // The compatibility-mode labels follow vmu1rc.cfg's two ranges per module, while the operation
  // modes carry the device's own labels and ion-mode bounds.
  EXPECT_THAT(vmu.operationModeLabels(),
              ElementsAre("positive VMU1 compatibility mode", "negative VMU1 compatibility mode"));
  ASSERT_EQ(vmu.operationModes().size(), 2u);
  EXPECT_EQ(vmu.operationModes()[0].label, "Positive ions");
  EXPECT_EQ(vmu.operationModes()[1].ionModeMinimum, 2);
  EXPECT_EQ(vmu.operationModes()[1].ionModeMaximum, 2);

  // Exactly one line each: the unknown ID and the stream start are each reported once per connect.
  EXPECT_EQ(capture.Count("unhandled VMU2 ID (SPARE_SET), this should not happen!\n"), 1);
  EXPECT_EQ(capture.Count("CNewVmu::Initialize: successfully connected WebSocket for updates\n"), 1);
  // The update thread starts after Connect returns, so its start line is waited for rather than
  // checked at once.
  EXPECT_TRUE(capture.WaitForContaining("CNewVmu::ThreadExecute: starting VMU2 update thread.\n"));

  // The configuration, one read of every SDO, the values the positive range
  // fixes (IONMODE 1, OPERATIONMODE 0), then the update stream.
  const auto log = Texts(standIn.Log());
  // Only the first six entries are fixed; the update thread may already have added polls after
  // them.
  ASSERT_GE(log.size(), 6u);
  EXPECT_EQ(log[0], "http /vmu.cfg");
  EXPECT_EQ(log[1], "http /ranges.cfg");
  EXPECT_EQ(log[2], "http /vmu1rc.cfg");
  // Modules in name order; a trigger's set value is never read.
  EXPECT_TRUE(StartsWith(log[3], "http /cgi-bin/readsdo?2C50010204&1F64020104&1F64020204&0A20040104&")) << log[3];
  // The label SDO appears somewhere in the same batched read, not in a request of its own.
  EXPECT_NE(log[3].find("1F64010404"), std::string::npos) << "label SDO read at connect";
  // The first write fixes the positive range: IONMODE 1 and OPERATIONMODE 0 in one request, before
  // the stream is opened.
  EXPECT_EQ(log[4], "http /cgi-bin/writesdo?0A20010104=1&0A20020104=0");
  EXPECT_EQ(log[5], "ws /v1/updates_ws");
}

// Each row: stand-in options and knobs, then what Connect gives and says.
TEST(NewVmuConnectTest, FailuresAndFallbacks) {
  // A vmu.cfg that is an HTML page, no ranges.cfg and an empty vmu1rc.cfg list. The connect still
  // succeeds, which shows that a non-JSON vmu.cfg does not stop it.
  const std::string notJson = ConfigDir("<html>not json</html>", std::nullopt, "[]");
  const std::string noRanges = ConfigDir(kSmallVmuCfg, std::nullopt, std::nullopt);
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::vector<std::string> knobs;
    bool connected;
    std::vector<std::string> lines;
  };
  // The connected column shows which steps stop the connect: a busy device, a missing vmu.cfg,
  // vmu1rc.cfg unreadable or unparsable, or a failed first read. A missing ranges.cfg, a non-JSON
  // vmu.cfg and a missing update stream only log a line.
  const Case cases[] = {
      {"busy device",
       {"--busy"},
       {},
       false,
       // One line, the page's line breaks shown as '?'.
       {"CNewVmu::Connect: unable to connect to VMU as it is in use by another client. VMU said: "
        "<HTML>VMU already in use from<br>192.168.100.20?"
        "?</HTML>?\n"}},
      {"no vmu.cfg", {}, {"drop /vmu.cfg"}, false, {"CNewVmu::Connect: Failed to retrieve vmu.cfg\n"}},
      {"no ranges.cfg", {}, {"drop /ranges.cfg"}, true, {"CNewVmu::Connect: Failed to retrieve ranges.cfg\n"}},
      {"vmu1rc.cfg not retrieved",
       {},
       {"drop /vmu1rc.cfg"},
       false,
       {"CNewVmu::Connect: Failed to retrieve range information\n"}},
      {"vmu1rc.cfg missing (404 page)",
       {"--config-dir=" + noRanges},
       {},
       false,
       {"CNewVmu::Connect: Failed to parse range information\n"}},
      {"first read failed", {}, {"drop /cgi-bin/readsdo"}, false, {"CNewVmu::Connect: Failed to read all SDOs\n"}},
      {"vmu.cfg not JSON",
       {"--config-dir=" + notJson},
       {},
       true,
       {"CNewVmu::InitializeFromVmuCfg: cJSON_Parse failed\n",
        "CNewVmu::InitializeFromVmuCfg: <html>not json</html>\n"}},
      {"no update stream",
       {"--no-ws"},
       {},
       true,
       {"CNewVmu::Initialize: WebSocket connection failed, will use HTTP polling\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::VmuStandIn standIn(c.args);
    ASSERT_TRUE(standIn.ready());
    // Knobs are set before Connect, so the very first requests of the sequence already meet the
    // fault.
    for (const std::string& knob : c.knobs) standIn.Must(knob);
    test::DebugCapture capture;
    CNewVmu vmu;
    EXPECT_EQ(vmu.Connect(standIn.Address(), 0), c.connected);
    EXPECT_EQ(vmu.connected(), c.connected);
    // Each expected line must be logged exactly once, not repeated by retries.
    for (const std::string& line : c.lines) EXPECT_EQ(capture.Count(line), 1) << line;
    // Only a successful connect starts the device thread. On failure its start line must be
    // absent, and that is checked at once with no wait.
    if (c.connected) {
      EXPECT_TRUE(capture.WaitForContaining("CNewVmu::ThreadExecute: starting"));
    } else {
      EXPECT_FALSE(capture.Contains("CNewVmu::ThreadExecute: starting"));
    }
  }
}

TEST(NewVmuConnectTest, NonJsonVmuCfgConnectsWithoutModules) {
  // ranges.cfg is missing and vmu1rc.cfg is an empty list, so nothing but the unparsable vmu.cfg
  // decides the outcome.
  test::VmuStandIn standIn({"--config-dir=" + ConfigDir("not json", std::nullopt, "[]")});
  ASSERT_TRUE(standIn.ready());
  CNewVmu vmu;
  EXPECT_TRUE(vmu.Connect(standIn.Address(), 0));
  EXPECT_TRUE(vmu.Modules().empty());
}

// One range per module: one operation mode, no ion-mode change; two: both.
TEST(NewVmuConnectTest, RangeCountDecidesTheOperationModes) {
  struct Case {
    const char* vmu1rc;
    std::vector<std::string> labels;
    uint32_t flags;
  };
  // Three ranges for a module give no compatibility labels at all and leave both ion-mode status
  // bits clear.
  const Case cases[] = {
      {R"([{"ID":"LENS_SET","VMU1RC":3,"MIN":["-5"],"MAX":["5"]}])", {"VMU1 compatibility mode"}, 0},
      {R"([{"ID":"LENS_SET","VMU1RC":3,"MIN":["-5","-6"],"MAX":["5","6"]}])",
       {"positive VMU1 compatibility mode", "negative VMU1 compatibility mode"},
       8u + 16u},
      {R"([{"ID":"LENS_SET","VMU1RC":3,"MIN":["-5","-6","-7"],"MAX":["5","6","7"]}])", {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.vmu1rc);
    // Each case writes its own folder with ranges.cfg missing, which the connect tolerates.
    test::VmuStandIn standIn({"--config-dir=" + ConfigDir(kSmallVmuCfg, std::nullopt, c.vmu1rc)});
    ASSERT_TRUE(standIn.ready());
    CNewVmu vmu;
    ASSERT_TRUE(vmu.Connect(standIn.Address(), 0));
    EXPECT_EQ(vmu.operationModeLabels(), c.labels);
    // Only the two ion-mode bits are compared; the connected and initialised bits do not depend on
    // the range count.
    EXPECT_EQ(vmu.GetStatus() & (8u | 16u), c.flags);
  }
}

// The device's IONMODE decides the ion mode; one the client cannot show is
// written back as positive, with the raw value 1.
TEST(NewVmuConnectTest, DeviceIonModeDecides) {
  struct Case {
    const char* deviceMode;
    int32_t option;
    int32_t ionMode;
    bool rawWrite;
    const char* initialise;
  };
  // Device 1 gives ion mode 0 and device 2 gives ion mode 1. Any other reading, here 3 or values
  // beyond the int range, gives ion mode 0 and first writes the raw 1 back. For example, case "3"
  // expects log[4] to be "writesdo?0A20010104=1" and log[5] to be the positive initialise write.
  const Case cases[] = {
      {"1", 1, 0, false, "/cgi-bin/writesdo?0A20010104=1&0A20020104=0"},
      {"2", 0, 1, false, "/cgi-bin/writesdo?0A20010104=2&0A20020104=1"},
      {"3", 1, 0, true, "/cgi-bin/writesdo?0A20010104=1&0A20020104=0"},
      // Beyond any integer: no ion mode either.
      {"1e10", 1, 0, true, "/cgi-bin/writesdo?0A20010104=1&0A20020104=0"},
      {"-1e10", 1, 0, true, "/cgi-bin/writesdo?0A20010104=1&0A20020104=0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.deviceMode);
    test::VmuStandIn standIn;
    ASSERT_TRUE(standIn.ready());
    // Set before Connect, so the connect's full read already returns this IONMODE value.
    standIn.Must(std::string("set ") + kIonModeSdo + " " + c.deviceMode);
    CNewVmu vmu;
    ASSERT_TRUE(vmu.Connect(standIn.Address(), c.option));
    EXPECT_EQ(vmu.ionMode(), c.ionMode);
    const auto log = Texts(standIn.Log());
    ASSERT_GE(log.size(), 5u);
    // Entries 0 to 2 are the three configuration files and entry 3 is the full read, so the first
    // write is entry 4.
    size_t at = 4;
    if (c.rawWrite) {
      EXPECT_EQ(log[at++], std::string("http /cgi-bin/writesdo?") + kIonModeSdo + "=1");
    }
    EXPECT_EQ(log[at], std::string("http ") + c.initialise);
  }
}

// Each address carries a port that is zero or is followed or preceded by a path, query, blank or
// line break. All of them must be refused before any request is sent.
TEST(NewVmuConnectTest, RefusedHostNeverReachesTheDevice) {
  test::VmuStandIn standIn;
  ASSERT_TRUE(standIn.ready());
  const std::string port = std::to_string(standIn.port());
  // A path, a query or a blank after the port is no port.
  for (const std::string& address :
       {"127.0.0.1/x?:" + port, std::string("127.0.0.1:0"), "127.0.0.1\r\n:" + port, "127.0.0.1:" + port + "/x?y",
        "127.0.0.1:" + port + "?a", "127.0.0.1: " + port, "127.0.0.1:" + port + " "}) {
    test::DebugCapture capture;
    CNewVmu vmu;
    EXPECT_FALSE(vmu.Connect(address, 0));
    // A refused address is reported as the first fetch failing, once per attempt.
    EXPECT_EQ(capture.Count("CNewVmu::Connect: Failed to retrieve vmu.cfg\n"), 1);
  }
  EXPECT_TRUE(standIn.Log().empty());
}

}  // namespace
}  // namespace sorvik::powersupply
