// Single-ion set-up against the stand-in: the parameter sets each digitiser
// kind sends, in order, and the calibration shift of kind 11.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "RequestTestSupport.h"

namespace sorvik::test {
namespace {

using Sets = std::vector<std::pair<std::string, std::string>>;

const Sets kLoopCounts = {{"NbrWaveforms", "1"}, {"NbrSegments", "1"}, {"NbrBlocks", "1"},   {"NbrMemories", "1"},
                          {"NbrBufs", "200"},    {"NbrCubes", "1"},    {"NbrWrites", "500"}, {"NbrRuns", "1"}};

// Tail ends with NbrBufs again, so the kind's own buffer count is sent after the "200" from
// kLoopCounts, and both pairs appear in the expected log; for Kind20 it is "32000".
Sets Tail(const std::string& bufs) {
  return {{"DioStartEnable", "false"},     {"AutoSaveCh1", "false"},   {"AutoSaveCh2", "false"},
          {"AutoSaveCombined", "false"},   {"AutoSavePeaks", "false"}, {"Ch1ThresholdEnable", "false"},
          {"Ch2ThresholdEnable", "false"}, {"MassTableName", "none"},  {"NbrBufs", bufs}};
}

// Concatenates in send order: for Kind11 with "200" the result is 8 loop counts, then
// AcquisitionMode 0, then the 9 tail pairs, 18 pairs in all.
Sets Sequence(const Sets& kind, const std::string& bufs) {
  Sets all = kLoopCounts;
  all.insert(all.end(), kind.begin(), kind.end());
  const Sets tail = Tail(bufs);
  all.insert(all.end(), tail.begin(), tail.end());
  return all;
}

// Keeps log order, because the comparison is order-sensitive; a missing field becomes "?" so it
// fails the comparison instead of being skipped.
Sets SetsOf(StandInProcess& standIn) {
  Sets out;
  for (const auto& r : standIn.LogOf("SORVIKSetAcquisitionParameter")) {
    out.emplace_back(r.Field("AttributeName").value_or("?"), r.Field("AttributeObject").value_or("?"));
  }
  return out;
}

// Every diagnostic checked below starts with this, so CountContaining on it catches any unexpected
// message from the call.
constexpr const char* kPrefix = "SorvikDll::QxConfigureForSingleIonMeasurement: ";

struct KindCase {
  const char* name;
  std::vector<std::string> options;
  std::vector<std::string> commands;
  int32_t bits;
  bool negative;
  Sets kindSets;
  std::string bufs;
  std::string message;  // a diagnostic line expected (after the prefix), or empty
};

// Lets gtest name a failing case by KindCase::name instead of dumping the struct's bytes.
void PrintTo(const KindCase& c, std::ostream* os) { *os << c.name; }

const KindCase kKinds[] = {
    {"Kind1", {"--DaqMode=1"}, {}, 8, false, {{"UseMaxBlockFreq", "false"}, {"BlockPeriod", "10000000"}}, "200", ""},
    {"Kind4", {"--DaqMode=4"}, {}, 16, false, {{"UseMaxBlockFreq", "false"}, {"BlockPeriod", "2500000"}}, "200", ""},
    {"Kind11", {"--DaqMode=11"}, {}, 14, true, {{"AcquisitionMode", "0"}}, "200", ""},
    {"Kind13Usb3",
     {"--DaqMode=13"},
     {"param DaqName value ADQ1600 USB3"},
     14,
     true,
     {{"AcquisitionMode", "1"}},
     "200",
     ""},
    {"Kind13Other",
     {"--DaqMode=13"},
     {"param DaqName value ADQ1600 PCIe"},
     14,
     true,
     {{"AcquisitionMode", "0"}},
     "200",
     "ADQ1600 is not a USB3 device, using sequential acquisition/readout mode (ADQ1600 PCIe)\n"},
    {"Kind14Other",
     {"--DaqMode=14"},
     {"param DaqName value ADQ1600 PCIe"},
     14,
     true,
     {{"AcquisitionMode", "0"}},
     "200",
     "ADQ1600 is not a USB3 device, using sequential acquisition/readout mode\n"},
    {"Kind14NoName",
     {"--DaqMode=14"},
     {"param DaqName unknown"},
     14,
     true,
     {{"AcquisitionMode", "1"}},
     "200",
     "failed to read device information\n"},
    {"Kind17", {"--DaqMode=17"}, {}, 10, false, {}, "100", ""},
    {"Kind18", {"--DaqMode=18"}, {}, 10, true, {{"UseMaxBlockFreq", "false"}, {"BlockPeriod", "10000000"}}, "100", ""},
    // 1e7 / 20000 = 500: the first prime from there is 503.
    {"Kind20",
     {"--DaqMode=20", "--NbrSamples=1000", "--TofPeriod=20000", "--SampleInterval=1e-9"},
     {},
     16,
     true,
     {{"BlockPulseOut", "false"}, {"ExternalBlockTrigger", "false"}, {"AdcOption1", "503"}},
     "32000",
     ""},
    // 1e8 / 4166666 gives 24: 29 is the first candidate; few buffers for long spectra.
    {"Kind20Usb2",
     {"--DaqMode=20", "--NbrSamples=20000000", "--TofPeriod=4166666", "--SampleInterval=1e-9"},
     {"param DaqName value Digitiser USB2", "param SignalPositive value true"},
     16,
     false,
     {{"BlockPulseOut", "false"}, {"ExternalBlockTrigger", "false"}, {"AdcOption1", "29"}},
     "2",
     ""},
    // 1e7 / 2500000 gives 4, whose half is 2.
    {"Kind20Small",
     {"--DaqMode=20", "--NbrSamples=64000", "--TofPeriod=2500000", "--SampleInterval=1e-9"},
     {},
     16,
     true,
     {{"BlockPulseOut", "false"}, {"ExternalBlockTrigger", "false"}, {"AdcOption1", "4"}},
     "500",
     ""},
    {"Kind20Fast",
     {"--DaqMode=20", "--NbrSamples=1000", "--TofPeriod=0", "--SampleInterval=2e-10"},
     {},
     16,
     true,
     {{"BlockPulseOut", "false"}, {"ExternalBlockTrigger", "false"}, {"AdcOption1", "640"}},
     "32000",
     ""},
    {"Kind21",
     {"--DaqMode=21"},
     {},
     16,
     true,
     {{"AcquisitionMode", "0"}, {"AdcOption1", "199"}, {"ProcessingLevel", "4"}},
     "50",
     ""},
    {"Kind22",
     {"--DaqMode=22"},
     {},
     16,
     false,
     {{"AcquisitionMode", "0"}, {"UseMaxBlockFreq", "false"}, {"BlockPeriod", "10000000"}},
     "50",
     ""},
};

// Combines the StandInTest fixture with a KindCase parameter drawn from kKinds.
class SingleIonKinds : public StandInTest, public ::testing::WithParamInterface<KindCase> {};

TEST_P(SingleIonKinds, SendsTheKindsParametersInOrder) {
  const KindCase& c = GetParam();
  StandInProcess standIn(c.options);
  ASSERT_TRUE(standIn.ready());
  // Set-up commands such as a DaqName run before _QxSorvikRunning and before the call under test.
  for (const auto& command : c.commands) standIn.Must(command);
  ASSERT_TRUE(_QxSorvikRunning());
  // Capture starts after set-up, so only diagnostics from the call are counted.
  DebugCapture capture;
  // Outputs are preset to values the call must overwrite: -1 bits and the opposite of the expected
  // polarity, so an output left untouched fails.
  int32_t bits = -1;
  bool negative = !c.negative;
  EXPECT_EQ(_QxConfigureForSingleIonMeasurement(&bits, &negative), QxSuccess);
  EXPECT_EQ(bits, c.bits);
  EXPECT_EQ(negative, c.negative);
  EXPECT_EQ(SetsOf(standIn), Sequence(c.kindSets, c.bufs));
  // A case with a message expects that exact line once; the next check also allows no other
  // prefixed line.
  if (!c.message.empty()) {
    EXPECT_EQ(capture.Count(kPrefix + c.message), 1);
  }
  EXPECT_EQ(capture.CountContaining(kPrefix), c.message.empty() ? 0 : 1);
  // Nothing else was sent but the parameter requests.
  EXPECT_TRUE(standIn.LogOf("SORVIKChangeMassCalibration").empty());
}

// Names each instance after KindCase::name, for example
// Kinds/SingleIonKinds.SendsTheKindsParametersInOrder/Kind20.
INSTANTIATE_TEST_SUITE_P(Kinds, SingleIonKinds, ::testing::ValuesIn(kKinds),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

class SingleIonSetup : public StandInTest {};

// DaqMode 2 fails only after the loop counts have been sent, so the log equals kLoopCounts exactly
// and neither output is written.
TEST_F(SingleIonSetup, UnsupportedKindGivesFiveAfterTheLoopCounts) {
  StandInProcess standIn({"--DaqMode=2"});
  ASSERT_TRUE(standIn.ready());
  ASSERT_TRUE(_QxSorvikRunning());
  DebugCapture capture;
  int32_t bits = -1;
  bool negative = true;
  EXPECT_EQ(_QxConfigureForSingleIonMeasurement(&bits, &negative), QxError);
  EXPECT_EQ(SetsOf(standIn), kLoopCounts);
  EXPECT_EQ(capture.Count(std::string(kPrefix) + "Unsupported DAQ device\n"), 1);
  EXPECT_EQ(bits, -1);
  EXPECT_TRUE(negative);
}

// Kind 20 divides by the sample count and by the period: a zero is refused
// before anything is set.
TEST_F(SingleIonSetup, ZeroDivisorsAreRefused) {
  // The sample count is zero first, then the period. TofPeriod=0 is refused here with a 1e-9
  // interval, while Kind20Fast in kKinds succeeds with 0 and 2e-10.
  for (const std::vector<std::string>& options :
       {std::vector<std::string>{"--DaqMode=20", "--NbrSamples=0", "--TofPeriod=20000", "--SampleInterval=1e-9"},
        std::vector<std::string>{"--DaqMode=20", "--NbrSamples=1000", "--TofPeriod=0", "--SampleInterval=1e-9"}}) {
    StandInProcess standIn(options);
    ASSERT_TRUE(standIn.ready());
    ASSERT_TRUE(_QxSorvikRunning());
    int32_t bits = -1;
    bool negative = false;
    // Streaming the two options tells the iterations apart in a failure message.
    EXPECT_EQ(_QxConfigureForSingleIonMeasurement(&bits, &negative), QxError) << options[1] << options[2];
    EXPECT_TRUE(SetsOf(standIn).empty());
    EXPECT_EQ(bits, -1);
    _QxCleanupDll();
  }
}

// Both outputs are required: a null for either returns QxError. After StartAcquisition the call
// returns QxAcquisitionActive, and none of the three calls logs a parameter.
TEST_F(SingleIonSetup, RefusedWithoutOutputsOrDuringAnAcquisition) {
  StandInProcess standIn({"--DaqMode=1"});
  ASSERT_TRUE(standIn.ready());
  ASSERT_TRUE(_QxSorvikRunning());
  int32_t bits = 0;
  bool negative = false;
  EXPECT_EQ(_QxConfigureForSingleIonMeasurement(nullptr, &negative), QxError);
  EXPECT_EQ(_QxConfigureForSingleIonMeasurement(&bits, nullptr), QxError);
  StartAcquisition(standIn);
  EXPECT_EQ(_QxConfigureForSingleIonMeasurement(&bits, &negative), QxAcquisitionActive);
  EXPECT_TRUE(SetsOf(standIn).empty());
}

// Kind 11 in its triggered mode moves every calibration point by the
// trigger delay and hands the calibration back without parameters.
TEST_F(SingleIonSetup, Kind11ShiftsTheCalibrationPoints) {
  // Each set-up carries the time-of-flight shift it expects: the default gives 18, GroupRangeStart
  // 64 gives 22, and TriggerSource 1 gives no shift.
  struct Shift {
    std::vector<std::string> commands;
    double by;
  };
  for (const Shift& shift : {Shift{{}, 18.0}, Shift{{"param GroupRangeStart value 64"}, 22.0},
                             Shift{{"param TriggerSource value 1"}, 0.0}}) {
    StandInProcess standIn({"--DaqMode=11", "--AcquisitionMode=1"});
    ASSERT_TRUE(standIn.ready());
    for (const auto& command : shift.commands) standIn.Must(command);
    ASSERT_TRUE(_QxSorvikRunning());
    const double p[] = {0.25, 3.0};
    const double mass[] = {1.0, 40.0, 100.0};
    const double tof[] = {1000.0, 6000.0, 9000.5};
    const double weight[] = {1.0, 2.0, 0.5};
    // A mode 2 calibration with two parameters and three weighted points is stored first, so the
    // call has points to move.
    ASSERT_EQ(_QxSetMassCalib(2, 2, p, 3, mass, tof, weight), QxSuccess);

    DebugCapture capture;
    int32_t bits = 0;
    bool negative = false;
    EXPECT_EQ(_QxConfigureForSingleIonMeasurement(&bits, &negative), QxSuccess);
    EXPECT_EQ(SetsOf(standIn), Sequence({{"AcquisitionMode", "0"}}, "200"));
    EXPECT_EQ(capture.CountContaining(kPrefix), 0);

    // Capacities go in: 16 parameters and 3 points. The call writes the actual counts back.
    int32_t mode = -1;
    int32_t nbrParams = 16;
    int32_t nbrPoints = 3;
    double gotP[16];
    double gotMass[3], gotTof[3], gotWeight[3];
    ASSERT_EQ(_QxGetMassCalib(&mode, &nbrParams, gotP, &nbrPoints, gotMass, gotTof, gotWeight), QxSuccess);
    EXPECT_EQ(mode, 2);
    // After a shift the parameter count comes back as 0; with no shift the two stored parameters
    // remain.
    EXPECT_EQ(nbrParams, shift.by == 0.0 ? 2 : 0);
    ASSERT_EQ(nbrPoints, 3);
    for (int k = 0; k < 3; ++k) {
      EXPECT_EQ(gotMass[k], mass[k]);
      // With the default shift the second point reads 6000.0 + 18.0 = 6018.0, while its mass and
      // weight are unchanged.
      EXPECT_EQ(gotTof[k], tof[k] + shift.by);
      EXPECT_EQ(gotWeight[k], weight[k]);
    }
    // A shift doubles the logged calibration changes from 13 to 26, matching the calibration being
    // handed back once more.
    EXPECT_EQ(standIn.LogOf("SORVIKChangeMassCalibration").size(), shift.by == 0.0 ? 13u : 26u);
    _QxCleanupDll();
  }
}

}  // namespace
}  // namespace sorvik::test
