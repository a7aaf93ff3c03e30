// Every request kind against the stand-in process: served, never served
// (the limit, the time-out line, the event reset or left set), refused by
// the acquisition state and without a recorder.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RequestTestSupport.h"

namespace sorvik::test {
namespace {

// The acquisition state a request requires: kInactive requests are refused while acquiring,
// kActive ones while not acquiring, and kAny has no state rule.
enum class Need { kInactive, kActive, kAny };
// How the stand-in fails to serve.
enum class Stall {
  kNoReset,        // serves, never resets the event
  kIgnoreNoReset,  // does nothing and never resets (a stop that never stops)
  kLateClose,      // closes only long after the limit
};

// One row per request kind. The fields hold what the four tests below expect from it: the call,
// its event, its state rule, how it stalls, and its results.
struct RequestKind {
  const char* name;
  int32_t (*call)();
  const char* event;
  Need need;
  std::vector<std::string> options;  // stand-in program options
  std::vector<std::string> prepare;  // stand-in commands before the call
  Stall stall;
  // The length in ms of the poll sleeps that PollSleepCounter counts for this kind.
  uint32_t stepMs;
  // -2 marks the kinds whose time-out test is skipped here.
  int sleepsAt20;  // poll sleeps with ApiTimeout 20 ms; -1: bounded by ticks
  // The debug line a time-out must write exactly once; with null, no captured line may contain
  // "Timeout".
  const char* timeoutText;
  // When set, this must be the line right after timeoutText; for SaveIniFile that line is the path
  // "x.ini".
  const char* timeoutSecondLine;
  // True when the event is found clear after the time-out; the never-served test expects the event
  // still set exactly when this is false.
  bool resetsOnTimeout;
  int32_t refusal;  // status when the acquisition state does not fit; -1: none
  // The status expected when the event is never answered; ShowConfigWindow expects QxSuccess even
  // then.
  int32_t whenNeverServed;
};

// gtest prints a parameter with this overload, so failures show the row's name instead of the
// struct's raw bytes.
void PrintTo(const RequestKind& k, std::ostream* os) { *os << k.name; }

const std::vector<RequestKind>& Kinds() {
  // A function-local static, built once on the first call.
  static const std::vector<RequestKind> kinds = {
      {"Start",
       [] { return _QxStartAcquisition(); },
       "SORVIKStartDataAquisition",
       Need::kInactive,
       {},
       {},
       Stall::kNoReset,
       5,
       -1,
       nullptr,
       nullptr,
       false,
       QxAcquisitionActive,
       QxTimeout},
      {"Stop",
       [] { return _QxStopAcquisition(); },
       "SORVIKStopDataAquisition",
       Need::kActive,
       {},
       {},
       Stall::kIgnoreNoReset,
       5,
       4,
       nullptr,
       nullptr,
       false,
       QxAcquisitionInactive,
       QxTimeout},
      {"Continue",
       [] { return _QxContinueAcquisition(); },
       "SORVIKContinueAcquisition",
       Need::kActive,
       {},
       {"signal WaitForContinue on"},
       Stall::kNoReset,
       10,
       2,
       nullptr,
       nullptr,
       false,
       QxAcquisitionInactive,
       QxTimeout},
      {"Close",
       [] { return _QxCloseSorvikRec(); },
       "SORVIKCloseSorvikRecorder",
       Need::kAny,
       {},
       {},
       Stall::kLateClose,
       5,
       5,
       "SorvikDll: Timeout in QxCloseSorvikRec()\n",
       nullptr,
       false,
       -1,
       QxTimeout},
      {"LoadIniFile",
       [] { return _QxLoadIniFile("x.ini"); },
       "SORVIKLoadInifileEvent",
       Need::kInactive,
       {},
       {},
       Stall::kNoReset,
       5,
       5,
       "SorvikDll: Timeout in QxLoadIniFile function\n",
       nullptr,
       false,
       QxAcquisitionActive,
       QxTimeout},
      {"SaveIniFile",
       [] { return _QxSaveIniFile("x.ini"); },
       "SORVIKSaveInifileEvent",
       Need::kInactive,
       {},
       {},
       Stall::kNoReset,
       5,
       5,
       "SorvikDll: Timeout in QxSaveIniFile function\n",
       "x.ini",
       true,
       QxAcquisitionActive,
       QxTimeout},
      {"ShowConfigWindow",
       [] { return _QxShowConfigWindow(3); },
       "SORVIKShowConfigWindow",
       Need::kInactive,
       {},
       {},
       Stall::kNoReset,
       5,
       0,
       nullptr,
       nullptr,
       false,
       QxAcquisitionActive,
       QxSuccess},
      {"AddLogEntry",
       [] { return _QxAddLogEntry("entry", 42); },
       "SORVIKAddAcquisitionLogEntry",
       Need::kActive,
       {},
       {},
       Stall::kNoReset,
       5,
       5,
       "SorvikDll: Timeout in QxAddLogEntry function\n",
       nullptr,
       false,
       QxAcquisitionInactive,
       QxTimeout},
      {"AddAttributeInt",
       [] { return _QxAddAttributeInt("/", "a", 7); },
       "SORVIKAddAttributeToDataFile",
       Need::kActive,
       {},
       {},
       Stall::kNoReset,
       5,
       5,
       "SorvikDll: Timeout in QxAddAttribute function\n",
       nullptr,
       true,
       QxAcquisitionInactive,
       QxTimeout},
      {"AddAttributeDouble",
       [] { return _QxAddAttributeDouble("/", "a", 0.5); },
       "SORVIKAddAttributeToDataFile",
       Need::kActive,
       {},
       {},
       Stall::kNoReset,
       5,
       5,
       "SorvikDll: Timeout in QxAddAttribute function\n",
       nullptr,
       true,
       QxAcquisitionInactive,
       QxTimeout},
      {"AddAttributeString",
       [] { return _QxAddAttributeString("/", "a", "v"); },
       "SORVIKAddAttributeToDataFile",
       Need::kActive,
       {},
       {},
       Stall::kNoReset,
       5,
       5,
       "SorvikDll: Timeout in QxAddAttribute function\n",
       nullptr,
       true,
       QxAcquisitionInactive,
       QxTimeout},
      {"ConfigVarNbrMemories",
       [] {
         // The at values 0 and 5 pair with the memories values 2 and 3; the count 2 passed with
         // them is the length of both arrays.
         const int32_t at[] = {0, 5};
         const int32_t memories[] = {2, 3};
         return _QxConfigVarNbrMemories(true, 2, at, memories);
       },
       "SORVIKConfigVarNbrMemories",
       Need::kInactive,
       {},
       {},
       Stall::kNoReset,
       5,
       5,
       "SorvikDll: Timeout in QxConfigVarNbrMemories function\n",
       nullptr,
       // Counted: left set for the answer that may still come, which the
       // next request waits for.
       false,
       QxAcquisitionActive,
       QxTimeout},
      // Their 8 s and 10 s limits are the slow test's.
      {"InitializeDaqDevice",
       [] { return _QxInitializeDaqDevice(); },
       "SORVIKInitializeDaqDevice",
       Need::kInactive,
       {},
       {},
       Stall::kNoReset,
       50,
       -2,
       nullptr,
       nullptr,
       false,
       QxAcquisitionActive,
       QxTimeout},
      {"AutoSetupDaqDevice",
       [] { return _QxAutoSetupDaqDevice(); },
       "SORVIKAutoSetupDaqDevice",
       Need::kInactive,
       {},
       {},
       Stall::kNoReset,
       50,
       -2,
       nullptr,
       nullptr,
       false,
       QxAcquisitionActive,
       QxTimeout},
      {"OnDemandArm",
       [] { return _QxOnDemandMassCalibration(0); },
       "SORVIKOnDemandRecalibArm",
       Need::kActive,
       {"--RecalibFreq=3"},
       {},
       Stall::kNoReset,
       1,
       21,
       nullptr,
       nullptr,
       false,
       QxAcquisitionInactive,
       QxTimeout},
      {"OnDemandExecute",
       [] { return _QxOnDemandMassCalibration(1); },
       "SORVIKOnDemandRecalibExecute",
       Need::kActive,
       {"--RecalibFreq=3"},
       {},
       Stall::kNoReset,
       1,
       21,
       nullptr,
       nullptr,
       false,
       QxAcquisitionInactive,
       QxTimeout},
      {"KeepFileOpen",
       [] { return _QxKeepFileOpen(true); },
       "SORVIKKeepDatafileOpen",
       Need::kActive,
       {},
       {},
       Stall::kNoReset,
       1,
       21,
       nullptr,
       nullptr,
       false,
       QxAcquisitionInactive,
       QxTimeout},
      {"AllowCloseFile",
       [] { return _QxKeepFileOpen(false); },
       "SORVIKAllowCloseDatafile",
       Need::kActive,
       {},
       {},
       Stall::kNoReset,
       1,
       21,
       nullptr,
       nullptr,
       false,
       QxAcquisitionInactive,
       QxTimeout},
  };
  return kinds;
}

// A fixture parameterized by RequestKind, so each test below runs once per row of Kinds().
class RequestTable : public StandInTest, public ::testing::WithParamInterface<RequestKind> {
 protected:
  // Starts an acquisition only for kActive kinds; kInactive and kAny kinds run against an idle
  // recorder. The row's prepare commands run last, after the recorder is confirmed running.
  void Prepare(StandInProcess& standIn, const RequestKind& k) {
    ASSERT_TRUE(standIn.ready());
    if (k.need == Need::kActive) StartAcquisition(standIn);
    ASSERT_TRUE(_QxSorvikRunning());
    for (const auto& c : k.prepare) standIn.Must(c);
  }
};

TEST_P(RequestTable, ServedGivesSuccess) {
  const RequestKind& k = GetParam();
  StandInProcess standIn(k.options);
  Prepare(standIn, k);
  EXPECT_EQ(k.call(), QxSuccess);
  // The recorder saw the request and finished it.
  EXPECT_TRUE(WaitFor([&] { return !EventIsSet(k.event); }));
  if (std::string(k.name) == "Close") {
    EXPECT_FALSE(_QxSorvikRunning());
    EXPECT_TRUE(standIn.WaitExit());
    return;
  }
  // A record under the event's name shows the recorder took the request, not only that the event
  // was cleared.
  EXPECT_EQ(standIn.LogOf(k.event).empty(), false);
  if (std::string(k.name) == "Stop") {
    EXPECT_FALSE(_QxDaqActive());
  }
  if (std::string(k.name) == "Start") {
    EXPECT_TRUE(_QxDaqActive());
  }
}

TEST_P(RequestTable, NeverServedTimesOutAfterItsLimit) {
  const RequestKind& k = GetParam();
  // Kinds marked -2 have a fixed limit of seconds rather than the API time-out.
  if (k.sleepsAt20 == -2) GTEST_SKIP() << "fixed limit of seconds: see the slow test";
  StandInProcess standIn(k.options);
  Prepare(standIn, k);
  // kNoReset leaves the event set; kIgnoreNoReset also ignores the request, so Stop never stops;
  // kLateClose delays the close by 20000 ms, far past the limit.
  switch (k.stall) {
    case Stall::kNoReset:
      standIn.Must(std::string("noreset ") + k.event + " on");
      break;
    case Stall::kIgnoreNoReset:
      standIn.Must(std::string("ignore ") + k.event + " on");
      standIn.Must(std::string("noreset ") + k.event + " on");
      break;
    case Stall::kLateClose:
      standIn.Must(std::string("late ") + k.event + " 20000");
      break;
  }
  // A 20 ms API time-out is the setting the sleepsAt20 counts were taken at.
  _QxSetTimeout(20);
  DebugCapture capture;
  PollSleepCounter sleeps;
  EXPECT_EQ(k.call(), k.whenNeverServed);

  // With -1 the number of sleeps depends on ticks, so only at least one sleep of stepMs is
  // required.
  if (k.sleepsAt20 >= 0) {
    EXPECT_EQ(sleeps.Count(k.stepMs), k.sleepsAt20);
  } else {
    EXPECT_GE(sleeps.Count(k.stepMs), 1);
  }
  if (k.timeoutText != nullptr) {
    EXPECT_EQ(capture.Count(k.timeoutText), 1);
  } else {
    EXPECT_EQ(capture.CountContaining("Timeout"), 0);
  }
  if (k.timeoutSecondLine != nullptr) {
    const auto lines = capture.Lines();
    bool follows = false;
    // The last occurrence of timeoutText decides whether the expected line follows it.
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
      if (lines[i] == k.timeoutText) follows = lines[i + 1] == k.timeoutSecondLine;
    }
    EXPECT_TRUE(follows);
  }
  // For example, the AddAttribute rows give true, so their event must be clear, while
  // ConfigVarNbrMemories gives false and stays set for an answer that may still come.
  EXPECT_EQ(EventIsSet(k.event), !k.resetsOnTimeout);
}

TEST_P(RequestTable, RefusedByAcquisitionStateSendsNothing) {
  const RequestKind& k = GetParam();
  // Close has -1 and no state rule, so it is skipped here.
  if (k.refusal < 0) GTEST_SKIP() << "no state rule";
  StandInProcess standIn(k.options);
  ASSERT_TRUE(standIn.ready());
  // The opposite of what the request needs.
  if (k.need == Need::kInactive) StartAcquisition(standIn);
  ASSERT_TRUE(_QxSorvikRunning());
  for (const auto& c : k.prepare) standIn.Must(c);
  // For example, Start while acquiring returns QxAcquisitionActive, and AddLogEntry while idle
  // returns QxAcquisitionInactive.
  EXPECT_EQ(k.call(), k.refusal);
  EXPECT_FALSE(EventIsSet(k.event));
  // Neither an event nor a log record may appear, because the refusal comes before anything is
  // sent.
  EXPECT_TRUE(standIn.LogOf(k.event).empty());
}

// No StandInProcess is made, so there is no recorder, and every kind, Close included, must return
// QxRecorderNotRunning.
TEST_P(RequestTable, WithoutRecorderGivesZero) {
  const RequestKind& k = GetParam();
  EXPECT_EQ(k.call(), QxRecorderNotRunning);
  EXPECT_FALSE(EventIsSet(k.event));
}

// Test names come from each row's name, so the names must stay unique and usable as gtest names.
INSTANTIATE_TEST_SUITE_P(AllKinds, RequestTable, ::testing::ValuesIn(Kinds()),
                         [](const ::testing::TestParamInfo<RequestKind>& testInfo) {
                           return std::string(testInfo.param.name);
                         });

}  // namespace
}  // namespace sorvik::test
