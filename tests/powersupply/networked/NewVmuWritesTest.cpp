// Writing set values against sorvikvmu-standin in its own process: the text
// each value becomes, values that are refused before any request, the
// limit checks and their lines, the queue and its flush, the device's echo;
// and, fed directly, the read-back that confirms a pending write.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "NewVmuExchangeSupport.h"
#include "TestSupport.h"
#include "VmuConfigTestData.h"
#include "VmuStandIn.h"
#include "networked/NewVmu.h"

namespace sorvik::powersupply {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

bool StartsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

// The captured lines that begin with `prefix` (the device thread writes its
// own lines meanwhile).
std::vector<std::string> LinesOf(const test::DebugCapture& capture, const std::string& prefix) {
  std::vector<std::string> lines;
  for (const std::string& line : capture.Lines()) {
    if (StartsWith(line, prefix)) lines.push_back(line);
  }
  return lines;
}

// The write requests of the stand-in's log from entry `from` on.
std::vector<std::string> Writes(test::VmuStandIn& standIn, size_t from) {
  return standIn.Requests("/cgi-bin/writesdo?", from);
}

// The device thread writes the queue as it finds it, so values queued one
// after the other may go out in one request or in several: the pairs of
// every write from entry `from` on, in order.
std::vector<std::string> WrittenPairs(test::VmuStandIn& standIn, size_t from) {
  std::vector<std::string> pairs;
  for (const std::string& write : Writes(standIn, from)) {
    std::string query = write.substr(write.find('?') + 1);
    for (size_t start = 0; start <= query.size();) {
      const size_t end = std::min(query.find('&', start), query.size());
      pairs.push_back(query.substr(start, end - start));
      start = end + 1;
    }
  }
  return pairs;
}

// A device of three plain modules with one wide range each: scale 10,
// scale 1000, and scale 1000 with limits far beyond 32 bits of device units.
std::string WideConfigDir() {
  const std::string dir = test::TempDir() + "/wide";
  std::filesystem::create_directory(dir);
  std::ofstream(dir + "/vmu.cfg") << R"([
 {"ID":"TEN_SET","TYPE":"SET","CAN":"1F10010104","DIGITS":"1","MIN":"-100","MAX":"100"},
 {"ID":"MILLI_SET","TYPE":"SET","CAN":"1F20010104","DIGITS":"3","MIN":"-100","MAX":"100"},
 {"ID":"WIDE_SET","TYPE":"SET","CAN":"1F30010104","DIGITS":"3","MIN":"-10000000","MAX":"10000000"}])";
  std::ofstream(dir + "/ranges.cfg") << "[]";
  std::ofstream(dir + "/vmu1rc.cfg") << R"([
 {"ID":"TEN_SET","VMU1RC":1,"MIN":["-100"],"MAX":["100"]},
 {"ID":"MILLI_SET","VMU1RC":2,"MIN":["-100"],"MAX":["100"]},
 {"ID":"WIDE_SET","VMU1RC":3,"MIN":["-10000000"],"MAX":["10000000"]}])";
  return dir;
}

class NewVmuWideWritesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(standIn_.ready());
    ASSERT_TRUE(vmu_.Connect(standIn_.Address(), 0));
  }

  test::VmuStandIn standIn_{{"--config-dir=" + WideConfigDir()}};
  CNewVmu vmu_;
  VmuRcMap map_;
};

// Device integers round half away from zero, written at once by name or
// queued by code and written with the next copy of the values.
TEST_F(NewVmuWideWritesTest, ValuesBecomeDeviceIntegers) {
  struct Case {
    const char* name;
    int32_t code;
    double value;
    const char* pair;
  };
  const Case cases[] = {
      {"TEN", 1, -2.5, "1F10010104=-25"},
      {"TEN", 1, 2.46, "1F10010104=25"},
      {"TEN", 1, 2.44, "1F10010104=24"},
      {"TEN", 1, 0.04, "1F10010104=0"},
      {"TEN", 1, -0.04, "1F10010104=0"},
      {"TEN", 1, 2.45, "1F10010104=25"},
      {"MILLI", 2, 1.234, "1F20010104=1234"},
      {"MILLI", 2, -1.2346, "1F20010104=-1235"},
      {"MILLI", 2, 0.0004, "1F20010104=0"},
      {"MILLI", 2, -0.0005, "1F20010104=-1"},
      // The ends of 32 bits are still written.
      {"WIDE", 3, 2147483.647, "1F30010104=2147483647"},
      {"WIDE", 3, -2147483.648, "1F30010104=-2147483648"},
  };
  for (const Case& c : cases) {
    for (const bool queued : {false, true}) {
      const size_t from = standIn_.Log().size();
      if (queued) {
        ASSERT_TRUE(vmu_.Vmu1SetTargetValue(c.code, c.value)) << c.value;
        ASSERT_TRUE(test::WaitFor([&] { return !Writes(standIn_, from).empty(); })) << c.value;
      } else {
        ASSERT_TRUE(vmu_.SetTargetValue(c.name, c.value)) << c.value;
      }
      EXPECT_EQ(Writes(standIn_, from), std::vector<std::string>{std::string("/cgi-bin/writesdo?") + c.pair})
          << c.value << (queued ? " queued" : " at once");
    }
  }
}

// No value that is not a number, infinite or beyond 32 bits of device units
// reaches the device, on any of the three ways in.
TEST_F(NewVmuWideWritesTest, UnwritableValuesAreRefusedBeforeAnyRequest) {
  test::DebugCapture capture;
  const size_t from = standIn_.Log().size();
  const double refused[] = {kNaN, kInf, -kInf, 1e300, 2147483.648, -2147483.649};
  for (const double v : refused) {
    EXPECT_FALSE(vmu_.Vmu1SetTargetValue(3, v)) << v;
    EXPECT_FALSE(vmu_.SetTargetValue("WIDE", v)) << v;
    EXPECT_FALSE(vmu_.SetMultiTargetValues({"WIDE", "TEN", "MILLI"}, {v, v, v})) << v;
  }
  EXPECT_TRUE(vmu_.Vmu1UpdateMapValues(map_, nullptr));
  EXPECT_TRUE(Writes(standIn_, from).empty());
  EXPECT_FALSE(vmu_.Modules().at("WIDE").writePending);
  // Inside the limits, only the conversion stands in the way.
  EXPECT_TRUE(capture.Contains("CNewVmu::Vmu1SetTargetValue: 2147483.648 cannot be written to module WIDE\n"));
  EXPECT_TRUE(capture.Contains("CNewVmu::SetMultiTargetValues: 2147483.648 cannot be written to module WIDE\n"));
  EXPECT_TRUE(capture.Contains("CNewVmu::SetMultiTargetValues: nan is not within range of operation mode 0"));
}

class NewVmuWritesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(standIn_.ready());
    // The update stream confirms writes at once, once the stand-in counts it.
    ASSERT_TRUE(vmu_.Connect(standIn_.Address(), 0));
    ASSERT_TRUE(vmu_.webSocketUp());
    ASSERT_TRUE(test::WaitFor([&] { return standIn_.Do("push") == "1"; }));
  }
  VmuModule Module(const std::string& name) { return vmu_.Modules().at(name); }

  test::VmuStandIn standIn_;
  test::DebugCapture capture_;
  CNewVmu vmu_;
  VmuRcMap map_;
};

// Range and hard limits: a value outside the range only is refused with the
// range line alone; outside both with both lines; the limits themselves pass.
TEST_F(NewVmuWritesTest, LimitChecksAndTheirLines) {
  const std::string range = "CNewVmu::Vmu1SetTargetValue: ";
  struct Case {
    int32_t code;
    double value;
    bool accepted;
    std::vector<std::string> lines;
  };
  const std::string lens = " (positive VMU1 compatibility mode) of module LENS1 (-1000 <= value <= 2000 )";
  const std::string hard = " is not within the hardware limits of module LENS1 (-2000 <= value <= 2000 )";
  const Case cases[] = {
      {20, -1500, false, {range + "-1500 is not within range of operation mode 0" + lens}},
      {20, 2500, false, {range + "2500 is not within range of operation mode 0" + lens, range + "2500" + hard}},
      {20, kNaN, false, {range + "nan is not within range of operation mode 0" + lens, range + "nan" + hard}},
      {20, 2000, true, {}},
      {20, -1000, true, {}},
      {999, 1, false, {range + "no module name found for module 999. (value: 1)\n"}},
      {6, 1, false, {range + "module 6 does not accept set values.\n"}},
  };
  const size_t queuedFrom = standIn_.Log().size();
  for (const Case& c : cases) {
    capture_.Clear();
    EXPECT_EQ(vmu_.Vmu1SetTargetValue(c.code, c.value), c.accepted) << c.code << " " << c.value;
    EXPECT_EQ(LinesOf(capture_, range), c.lines) << c.code << " " << c.value;
  }
  // The two accepted values go out from the device thread.
  ASSERT_TRUE(test::WaitFor([&] { return WrittenPairs(standIn_, queuedFrom).size() == 2; }));

  capture_.Clear();
  const size_t from = standIn_.Log().size();
  EXPECT_TRUE(
      vmu_.SetMultiTargetValues({"LENS1", "NOSUCH", "PRESSURE", "LENS1", "EXTRACTOR"}, {-1500, 1, 1, 3000, 12.5}));
  const std::string multi = "CNewVmu::SetMultiTargetValues: ";
  EXPECT_EQ(LinesOf(capture_, multi),
            (std::vector<std::string>{multi + "-1500 is not within range of operation mode 0" + lens + "\n",
                                      multi + "module NOSUCH does not support setting values\n",
                                      multi + "module PRESSURE does not support setting values\n",
                                      multi + "3000 is not within range of operation mode 0" + lens + "\n"}));
  EXPECT_EQ(Writes(standIn_, from), std::vector<std::string>{"/cgi-bin/writesdo?1F64020104=125"});
  EXPECT_FALSE(vmu_.SetMultiTargetValues({"LENS1"}, {1.0, 2.0}));
  EXPECT_TRUE(capture_.Contains("number of module names and target values don't match.\n"));
  EXPECT_FALSE(vmu_.SetMultiTargetValues({}, {}));
}

// A queued write shows at once and waits for the device to confirm it; a
// trigger is only queued; a frequency is set in kHz and written in Hz. The
// device thread writes the queue; the copy into the facade's map sends
// nothing.
TEST_F(NewVmuWritesTest, QueuedWritesGoOutFromTheDeviceThread) {
  const size_t from = standIn_.Log().size();
  ASSERT_TRUE(vmu_.Vmu1SetTargetValue(20, 12.34));
  ASSERT_TRUE(vmu_.Vmu1SetTargetValue(75, 1));
  ASSERT_TRUE(vmu_.Vmu1SetTargetValue(62, 1000.5));
  const VmuModule lens = Module("LENS1");
  EXPECT_TRUE(lens.writePending);
  EXPECT_EQ(lens.setValue, 12.34);
  const VmuModule degas = Module("DEGAS");
  EXPECT_FALSE(degas.writePending);
  EXPECT_EQ(degas.setValue, 0);
  EXPECT_EQ(Module("RFFREQ").writtenValue, 1000500);

  const std::vector<std::string> pairs = {"1F64010104=1234", "2C50010104=1", "2B40010104=1000500"};
  EXPECT_TRUE(test::WaitFor([&] { return WrittenPairs(standIn_, from) == pairs; }));
  const size_t writes = Writes(standIn_, from).size();
  int32_t filament = -1;
  ASSERT_TRUE(vmu_.Vmu1UpdateMapValues(map_, &filament));
  EXPECT_EQ(filament, 0);
  EXPECT_EQ(map_.at(20).target, 12.34);
  EXPECT_DOUBLE_EQ(map_.at(62).target, 1000.5);
  EXPECT_DOUBLE_EQ(map_.at(62).monitor, 999.8);
  EXPECT_TRUE(test::WaitFor([&] { return !Module("LENS1").writePending; }));

  // The queue is empty now: the device thread's next cycles write nothing.
  ASSERT_TRUE(vmu_.Vmu1UpdateMapValues(map_, &filament));
  const size_t later = standIn_.Log().size();
  ASSERT_FALSE(test::WaitForReads(standIn_, later, 2).empty());
  EXPECT_EQ(Writes(standIn_, from).size(), writes);
}

// A decimal ("07") SDO takes the double text of the value and is confirmed
// by a read-back within a millionth of it.
TEST_F(NewVmuWritesTest, DecimalSdoTakesItsValueAsText) {
  const size_t from = standIn_.Log().size();
  ASSERT_TRUE(vmu_.Vmu1SetTargetValue(89, 123.456789));
  ASSERT_TRUE(test::WaitFor([&] { return !Writes(standIn_, from).empty(); }));
  EXPECT_EQ(Writes(standIn_, from), std::vector<std::string>{"/cgi-bin/writesdo?2B40020107=123.456789"});
  EXPECT_TRUE(test::WaitFor([&] { return !Module("RFAMP").writePending; }));
  EXPECT_EQ(Module("RFAMP").setValue, 123.456789);
}

// An echo that lacks an element or is no JSON fails the write (it was sent).
TEST_F(NewVmuWritesTest, EchoMustHoldOneElementPerValue) {
  struct Case {
    const char* knob;
    const char* line;
  };
  const Case cases[] = {
      {"echo short",
       "CNewVmu::SetMultiTargetValues: Unexpected number of elements in JSON (expected 2, got 1), "
       "request: /cgi-bin/writesdo?1F64020104=125&1F64010104=500, response:"},
      {"echo nonjson", "CNewVmu::SetMultiTargetValues: cJSON_Parse failed\n"},
  };
  for (const Case& c : cases) {
    standIn_.Must(c.knob);
    capture_.Clear();
    const size_t from = standIn_.Log().size();
    EXPECT_FALSE(vmu_.SetMultiTargetValues({"EXTRACTOR", "LENS1"}, {12.5, 5})) << c.knob;
    EXPECT_EQ(Writes(standIn_, from).size(), 1u) << c.knob;
    EXPECT_TRUE(capture_.Contains(c.line)) << c.knob;
  }
  standIn_.Must("echo ok");
  EXPECT_TRUE(vmu_.SetMultiTargetValues({"EXTRACTOR", "LENS1"}, {12.5, 5}));
}

// A flush the device never answered leaves nothing pending: the module
// shows the device's value again.
TEST_F(NewVmuWritesTest, FailedFlushClearsPendingWrites) {
  // The device thread's reads go on meanwhile; only writes fail.
  standIn_.Must("drop /cgi-bin/writesdo on");
  ASSERT_TRUE(vmu_.Vmu1SetTargetValue(20, 5));
  ASSERT_TRUE(vmu_.Vmu1SetTargetValue(75, 1));
  ASSERT_TRUE(capture_.WaitForContaining("5 was not written to module LENS1"));
  ASSERT_TRUE(vmu_.Vmu1UpdateMapValues(map_, nullptr));
  EXPECT_TRUE(capture_.Contains("CNewVmu::SetMultiTargetValues: HTTP get failed\n"));
  const VmuModule lens = Module("LENS1");
  EXPECT_FALSE(lens.writePending);
  EXPECT_EQ(lens.setValue, 100);
  EXPECT_EQ(map_.at(20).target, 100);
  EXPECT_EQ(capture_.Count("CNewVmu::Vmu1UpdateMapValues: 5 was not written to module LENS1, set value 100 kept\n"), 1);
  EXPECT_EQ(capture_.CountContaining("was not written to module DEGAS"), 0) << "triggers show no set value";
}

// Fed directly: a pending write is confirmed only by a read-back within
// 0.9 device units, or within a millionth for a decimal SDO.
TEST(NewVmuWriteConfirmTest, ReadBackWithinToleranceConfirms) {
  struct Case {
    int32_t code;
    const char* sdo;
    double written;
    const char* readBack;
    bool confirmed;
  };
  const Case cases[] = {
      {6, "0A20010110", 12.34, "1234", true},     {6, "0A20010110", 12.34, "1233.2", true},
      {6, "0A20010110", 12.34, "1235", false},    {6, "0A20010110", 12.34, "1243", false},
      {14, "0C40010107", 1.5, "1.5000014", true}, {14, "0C40010107", 1.5, "1.500002", false},
      {14, "0C40010107", 1.5, "1.4999986", true},
  };
  for (const Case& c : cases) {
    CNewVmu vmu;
    vmu.InitializeFromVmuCfg(test::kTestVmuCfg);
    vmu.InitializeRanges(test::kTestVmu1RcCfg);
    ASSERT_TRUE(vmu.Vmu1SetTargetValue(c.code, c.written));
    vmu.UpdateValuesFromResponse(std::string(R"({"CAN":")") + c.sdo + R"(","VAL":")" + c.readBack + R"("})");
    const VmuModule m = vmu.Modules().at(c.code == 6 ? "LENS2" : "RF");
    EXPECT_EQ(m.writePending, !c.confirmed) << c.readBack;
    if (!c.confirmed) {
      EXPECT_EQ(m.setValue, c.written) << c.readBack;
    }
  }
}

}  // namespace
}  // namespace sorvik::powersupply
