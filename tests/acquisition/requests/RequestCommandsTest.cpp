// What each recorder command sends and how it reads the recorder's answer,
// against the stand-in process.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <future>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "RequestTestSupport.h"
#include "link/Library.h"
#include "platform/NamedEvent.h"

namespace sorvik::test {
namespace {

using Commands = StandInTest;

std::string FieldOf(const sim::RequestRecord& r, const char* name) { return r.Field(name).value_or("<none>"); }

// --- Settings files ----------------------------------------------------------

TEST_F(Commands, SettingsFileWithoutNameUsesTheDefault) {
  StandInProcess standIn;
  ASSERT_TRUE(standIn.ready());
  EXPECT_EQ(_QxLoadIniFile(nullptr), QxSuccess);
  EXPECT_EQ(_QxLoadIniFile(""), QxSuccess);
  EXPECT_EQ(_QxSaveIniFile(nullptr), QxSuccess);
  EXPECT_EQ(_QxSaveIniFile(""), QxSuccess);
  // A null name and an empty name each still send a request: two loads and two saves are expected,
  // and every one names the default file.
  const auto loads = standIn.LogOf("SORVIKLoadInifileEvent");
  const auto saves = standIn.LogOf("SORVIKSaveInifileEvent");
  ASSERT_EQ(loads.size(), 2u);
  ASSERT_EQ(saves.size(), 2u);
  for (const auto& r : loads) EXPECT_EQ(FieldOf(r, "chIniFileName"), "QxApiTmpIni.ini");
  for (const auto& r : saves) EXPECT_EQ(FieldOf(r, "chIniFileName"), "QxApiTmpIni.ini");
}

TEST_F(Commands, SettingsFilePathRules) {
  StandInProcess standIn;
  ASSERT_TRUE(standIn.ready());
  const std::string dir = TempDir();
  const std::string existing = dir + "/present.ini";
  // Creates a real file, so the later load of a path with a folder passes the existence check.
  std::ofstream(existing) << "[x]\n";

  // The capture starts before the refused calls, so the save's folder message can be counted; it
  // is expected exactly once.
  DebugCapture capture;
  // Load: a path with a folder must name an existing file.
  EXPECT_EQ(_QxLoadIniFile((dir + "/missing.ini").c_str()), QxFileNotFound);
  EXPECT_EQ(_QxLoadIniFile("/no-such-folder-here/x.ini"), QxFileNotFound);
  // Save: the folder must exist.
  EXPECT_EQ(_QxSaveIniFile("/no-such-folder-here/x.ini"), QxFileNotFound);
  EXPECT_EQ(capture.Count("SorvikDll::QxSaveIniFile: specified folder does not exist!\n"), 1);
  EXPECT_EQ(capture.Count("/no-such-folder-here"), 1);
  EXPECT_TRUE(standIn.Log().empty()) << "refused paths reach the recorder";

  EXPECT_EQ(_QxLoadIniFile(existing.c_str()), QxSuccess);
  EXPECT_EQ(_QxSaveIniFile((dir + "/new.ini").c_str()), QxSuccess);
  // A bare name has no folder part and is not tested here.
  EXPECT_EQ(_QxLoadIniFile("bare-name.ini"), QxSuccess);
  // Only the three accepted calls are logged, in call order, each carrying its name exactly as
  // passed.
  const auto log = standIn.Log();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(FieldOf(log[0], "chIniFileName"), existing);
  EXPECT_EQ(FieldOf(log[1], "chIniFileName"), dir + "/new.ini");
  EXPECT_EQ(FieldOf(log[2], "chIniFileName"), "bare-name.ini");
}

TEST_F(Commands, SettingsFileEchoMismatch) {
  StandInProcess standIn;
  ASSERT_TRUE(standIn.ready());
  standIn.Must("echo-ini other.ini");
  DebugCapture capture;
  EXPECT_EQ(_QxLoadIniFile("x.ini"), QxFileNotFound);
  EXPECT_EQ(_QxSaveIniFile("x.ini"), QxError);
  EXPECT_EQ(capture.Count("SorvikDll::QxSaveIniFile: missmatch in file names (other.ini vs. x.ini)\n"), 1);
  standIn.Must("echo-ini");
  EXPECT_EQ(_QxLoadIniFile("x.ini"), QxSuccess);
  EXPECT_EQ(_QxSaveIniFile("x.ini"), QxSuccess);
}

// --- Configuration windows -------------------------------------------------------

TEST_F(Commands, ConfigWindowPages) {
  StandInProcess standIn;
  ASSERT_TRUE(standIn.ready());
  // Each export sends one page number in AttributeInt. For these six exports the expected pages
  // are 0 to 4 and then 6.
  int32_t (*const shows[])() = {_QxShowDaqWindow,  _QxShowBasicTiming, _QxShowAdvTiming,
                                _QxShowFilesPaths, _QxShowMassCalib,   _QxShowHdf5Config};
  for (auto show : shows) {
    EXPECT_EQ(show(), QxSuccess);
    // The export does not wait; the next page waits until the recorder took this one.
    ASSERT_TRUE(WaitFor([] { return !EventIsSet("SORVIKShowConfigWindow"); }));
  }
  std::vector<std::string> pages;
  for (const auto& r : standIn.LogOf("SORVIKShowConfigWindow")) pages.push_back(FieldOf(r, "AttributeInt"));
  EXPECT_EQ(pages, (std::vector<std::string>{"0", "1", "2", "3", "4", "6"}));
}

// --- Data file ---------------------------------------------------------------

TEST_F(Commands, LogEntryCarriesTextAndTime) {
  StandInProcess standIn;
  ASSERT_TRUE(standIn.ready());
  StartAcquisition(standIn);
  // The longer text is sent first, so the second record would show any of its characters left
  // behind.
  EXPECT_EQ(_QxAddLogEntry("a longer entry first", 1), QxSuccess);
  EXPECT_EQ(_QxAddLogEntry("short", 1234567890123ull), QxSuccess);
  const auto log = standIn.LogOf("SORVIKAddAcquisitionLogEntry");
  ASSERT_EQ(log.size(), 2u);
  // The field is cleared first: nothing of the longer text is left.
  EXPECT_EQ(FieldOf(log[1], "AcquisitionLogText"), "short");
  // 1234567890123 does not fit in 32 bits, so this checks that the whole 64-bit time arrives.
  EXPECT_EQ(FieldOf(log[1], "AcquisitionLogTime"), "1234567890123");
}

TEST_F(Commands, AttributesWithAndWithoutDataFile) {
  StandInProcess standIn;
  ASSERT_TRUE(standIn.ready());
  StartAcquisition(standIn);
  EXPECT_EQ(_QxAddAttributeInt("/Group", "count", -7), QxSuccess);
  EXPECT_EQ(_QxAddAttributeDouble("/Group", "ratio", 0.25), QxSuccess);
  EXPECT_EQ(_QxAddAttributeString("/Group/Sub", "label", "text value"), QxSuccess);
  auto log = standIn.LogOf("SORVIKAddAttributeToDataFile");
  ASSERT_EQ(log.size(), 3u);
  struct Expected {
    const char* type;
    const char* object;
    const char* name;
    const char* intValue;
    const char* doubleValue;
    const char* text;
  };
  // AttributeType codes the call: 0 for int, 1 for double, 2 for string. Fields the call does not
  // use read "0", or empty for the text.
  const Expected expected[] = {{"0", "/Group", "count", "-7", "0", ""},
                               {"1", "/Group", "ratio", "0", "0.25", ""},
                               {"2", "/Group/Sub", "label", "0", "0", "text value"}};
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(FieldOf(log[i], "AttributeType"), expected[i].type);
    EXPECT_EQ(FieldOf(log[i], "AttributeObject"), expected[i].object);
    EXPECT_EQ(FieldOf(log[i], "AttributeName"), expected[i].name);
    EXPECT_EQ(FieldOf(log[i], "AttributeInt"), expected[i].intValue);
    EXPECT_EQ(FieldOf(log[i], "AttributeDouble"), expected[i].doubleValue);
    EXPECT_EQ(FieldOf(log[i], "AcquisitionLogText"), expected[i].text);
  }

  // The recorder reports a failure by changing the type.
  standIn.Must("attribute fail");
  // The refused request is still logged, as the fourth record, so the count below expects 4 and
  // not 3.
  EXPECT_EQ(_QxAddAttributeInt("/Group", "count", 1), QxError);
  standIn.Must("attribute ok");

  // Without a data file nothing is sent.
  standIn.Must("set CurrentDataFileName ");
  EXPECT_EQ(_QxAddAttributeString("/Group", "label", "x"), QxError);
  EXPECT_FALSE(EventIsSet("SORVIKAddAttributeToDataFile"));
  EXPECT_EQ(standIn.LogOf("SORVIKAddAttributeToDataFile").size(), 4u);
}

// --- Variable memories ---------------------------------------------------------

TEST_F(Commands, VariableMemoriesHeaderThenOneHandshakePerStep) {
  StandInProcess standIn;
  ASSERT_TRUE(standIn.ready());
  const int32_t at[] = {0, 10, 25};
  const int32_t memories[] = {4, 2, 9};
  // One header and then one hand-shake per step: three steps make four records.
  EXPECT_EQ(_QxConfigVarNbrMemories(true, 3, at, memories), QxSuccess);
  // Disabling sends a header with NbrSteps 0 and no steps, which brings the log to five records.
  EXPECT_EQ(_QxConfigVarNbrMemories(false, 0, nullptr, nullptr), QxSuccess);
  const auto log = standIn.LogOf("SORVIKConfigVarNbrMemories");
  ASSERT_EQ(log.size(), 5u);
  EXPECT_EQ(FieldOf(log[0], "phase"), "header");
  EXPECT_EQ(FieldOf(log[0], "EnableVarNbrMemories"), "1");
  EXPECT_EQ(FieldOf(log[0], "NbrSteps"), "3");
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(FieldOf(log[1 + i], "phase"), "step " + std::to_string(i));
    EXPECT_EQ(FieldOf(log[1 + i], "CurrentStepAtBuf"), std::to_string(at[i]));
    EXPECT_EQ(FieldOf(log[1 + i], "NbrMemoriesForCurrentStep"), std::to_string(memories[i]));
  }
  EXPECT_EQ(FieldOf(log[4], "phase"), "header");
  EXPECT_EQ(FieldOf(log[4], "EnableVarNbrMemories"), "0");
  EXPECT_EQ(FieldOf(log[4], "NbrSteps"), "0");

  // Bad tables send nothing.
  EXPECT_EQ(_QxConfigVarNbrMemories(true, -1, at, memories), QxError);
  // A non-negative count with a null table is refused before sending, just like a negative count.
  // The log stays at five.
  EXPECT_EQ(_QxConfigVarNbrMemories(true, 2, nullptr, memories), QxError);
  EXPECT_EQ(_QxConfigVarNbrMemories(true, 2, at, nullptr), QxError);
  EXPECT_EQ(standIn.LogOf("SORVIKConfigVarNbrMemories").size(), 5u);
}

// --- Device, calibration, data file switch --------------------------------------

TEST_F(Commands, OnDemandCalibrationChecks) {
  // The action is checked before anything else, even initialisation.
  EXPECT_EQ(_QxOnDemandMassCalibration(2), QxInvalidParameter);
  EXPECT_EQ(_QxOnDemandMassCalibration(-1), QxInvalidParameter);
  // No context was made, which shows that the bad actions were refused before initialisation.
  EXPECT_EQ(acquisition::Context(), nullptr);

  StandInProcess standIn({"--RecalibFreq=2"});
  ASSERT_TRUE(standIn.ready());
  StartAcquisition(standIn);
  EXPECT_EQ(_QxOnDemandMassCalibration(0), QxError);
  standIn.Must("set RecalibFreq 3");
  EXPECT_EQ(_QxOnDemandMassCalibration(0), QxSuccess);
  EXPECT_EQ(_QxOnDemandMassCalibration(1), QxSuccess);
  // Action 0 logs one arm request and action 1 logs one execute request.
  EXPECT_EQ(standIn.LogOf("SORVIKOnDemandRecalibArm").size(), 1u);
  EXPECT_EQ(standIn.LogOf("SORVIKOnDemandRecalibExecute").size(), 1u);
}

TEST_F(Commands, KeepFileOpenNeedsADataFile) {
  StandInProcess standIn;
  ASSERT_TRUE(standIn.ready());
  StartAcquisition(standIn);
  standIn.Must("set CurrentDataFileName ");
  // With no data file the call answers QxFileNotFound and leaves the event unset.
  EXPECT_EQ(_QxKeepFileOpen(true), QxFileNotFound);
  EXPECT_FALSE(EventIsSet("SORVIKKeepDatafileOpen"));
  standIn.Must("set CurrentDataFileName data.h5");
  // true sends KeepDatafileOpen and false sends AllowCloseDatafile, one record each.
  EXPECT_EQ(_QxKeepFileOpen(true), QxSuccess);
  EXPECT_EQ(_QxKeepFileOpen(false), QxSuccess);
  EXPECT_EQ(standIn.LogOf("SORVIKKeepDatafileOpen").size(), 1u);
  EXPECT_EQ(standIn.LogOf("SORVIKAllowCloseDatafile").size(), 1u);
}

TEST_F(Commands, ContinueNeedsARecorderWaitingForIt) {
  StandInProcess standIn;
  ASSERT_TRUE(standIn.ready());
  StartAcquisition(standIn);
  EXPECT_FALSE(_QxManualContinueNeeded());
  // Continuing is refused while the recorder does not signal WaitForContinue.
  EXPECT_EQ(_QxContinueAcquisition(), QxError);
  standIn.Must("signal WaitForContinue on");
  EXPECT_TRUE(_QxManualContinueNeeded());
  EXPECT_EQ(_QxContinueAcquisition(), QxSuccess);
  // The recorder goes on.
  EXPECT_FALSE(_QxManualContinueNeeded());
  EXPECT_EQ(standIn.LogOf("SORVIKContinueAcquisition").size(), 1u);
}

// --- Start, stop, close follow the recorder ----------------------------------------

TEST_F(Commands, StopFollowsTheAcquisitionStateNotTheEvent) {
  StandInProcess standIn;
  ASSERT_TRUE(standIn.ready());
  StartAcquisition(standIn);
  // The recorder takes the request (resets the event) but goes on acquiring.
  standIn.Must("ignore StopDataAquisition on");
  _QxSetTimeout(20);
  EXPECT_EQ(_QxStopAcquisition(), QxTimeout);
  EXPECT_FALSE(EventIsSet("SORVIKStopDataAquisition"));
  EXPECT_TRUE(_QxDaqActive());
  // Ending the acquisition without resetting the event still counts.
  standIn.Must("ignore StopDataAquisition off");
  // Now the acquisition ends but the event is left set. The stop still answers QxSuccess, because
  // it follows _QxDaqActive and not the event.
  standIn.Must("noreset StopDataAquisition on");
  _QxSetTimeout(kPeerBudgetMs);
  EXPECT_EQ(_QxStopAcquisition(), QxSuccess);
  EXPECT_FALSE(_QxDaqActive());
}

TEST_F(Commands, CloseFollowsThePresenceNotTheEvent) {
  StandInProcess standIn;
  ASSERT_TRUE(standIn.ready());
  StartAcquisition(standIn);
  // The event is never reset. The close succeeds because the recorder is gone, and WaitExit
  // confirms that its process ended.
  standIn.Must("noreset CloseSorvikRecorder on");
  EXPECT_EQ(_QxCloseSorvikRec(), QxSuccess);
  EXPECT_FALSE(_QxSorvikRunning());
  EXPECT_TRUE(standIn.WaitExit());
}

TEST_F(Commands, StartReleasesKeptBuffers) {
  StandInProcess standIn;
  ASSERT_TRUE(standIn.ready());
  StartAcquisition(standIn);
  SharedMemoryPointers p{};
  // Passing true keeps the buffers mapped. BufTimesView is handed out, while Spare7 stays null.
  ASSERT_EQ(_QxGetSharedMemory(&p, true), QxSuccess);
  EXPECT_NE(p.BufTimesView, nullptr);
  EXPECT_EQ(p.Spare7, nullptr);
  ASSERT_EQ(_QxStopAcquisition(), QxSuccess);
  acquisition::UpdateThread* ctx = acquisition::Context();
  ASSERT_NE(ctx, nullptr);
  // Stopping leaves kept buffers mapped. Starting a new acquisition clears the keep flag.
  EXPECT_TRUE(ctx->KeepMapped());
  EXPECT_TRUE(ctx->BuffersMapped());
  ASSERT_EQ(_QxStartAcquisition(), QxSuccess);
  EXPECT_FALSE(ctx->KeepMapped());
  EXPECT_TRUE(_QxDaqActive());
}

// --- Digital signals --------------------------------------------------------------

TEST_F(Commands, Dio4DueTimes) {
  StandInProcess standIn;
  ASSERT_TRUE(standIn.ready());
  StartAcquisition(standIn);
  // A negative first argument or a zero second argument is out of bounds.
  EXPECT_EQ(_QxIssueDio4Pulse(-1, 5), QxOutOfBounds);
  EXPECT_EQ(_QxIssueDio4Pulse(5, 0), QxOutOfBounds);

  struct Step {
    int32_t (*call)();
    std::vector<std::pair<std::string, int64_t>> timers;  // in the order set
  };
  // Due times are in 100 ns units, 10000 per ms, and negative. For (5, 20) the set timer is due at
  // -5*10000 = -50000 and the reset timer at -(5+20)*10000 = -250000. A zero delay gives -1
  // instead of 0. The reset timer is always set first.
  const Step steps[] = {
      {[] { return _QxIssueDio4Pulse(0, 1); }, {{"SORVIKResetDio4Pulse", -10000}, {"SORVIKSetDio4Pulse", -1}}},
      {[] { return _QxIssueDio4Pulse(5, 20); }, {{"SORVIKResetDio4Pulse", -250000}, {"SORVIKSetDio4Pulse", -50000}}},
      // 64-bit arithmetic: no wrap for the largest arguments.
      {[] { return _QxIssueDio4Pulse(2147483647, 2147483647); },
       {{"SORVIKResetDio4Pulse", -(int64_t{2147483647} * 2) * 10000},
        {"SORVIKSetDio4Pulse", -int64_t{2147483647} * 10000}}},
      {[] { return _QxSetDio4State(1); }, {{"SORVIKSetDio4Pulse", -1}}},
      {[] { return _QxSetDio4State(0); }, {{"SORVIKResetDio4Pulse", -1}}},
  };
  size_t seen = 0;
  for (const Step& s : steps) {
    ASSERT_EQ(s.call(), QxSuccess);
    std::vector<TimerLine> timers;
    // The stand-in looks at its timers once per cycle; wait for each step.
    ASSERT_TRUE(WaitFor([&] {
      timers = standIn.Timers();
      // A WaitFor that sees fewer timers than expected fails the step instead of reading past the
      // end.
      return timers.size() >= seen + s.timers.size();
    }));
    for (size_t i = 0; i < s.timers.size(); ++i) {
      EXPECT_EQ(timers[seen + i].timer, s.timers[i].first);
      EXPECT_EQ(timers[seen + i].dueTime100ns, s.timers[i].second);
    }
    seen += s.timers.size();
  }
}

TEST_F(Commands, DioStartSignalIsAPulse) {
  StandInProcess standIn;
  ASSERT_TRUE(standIn.ready());
  StartAcquisition(standIn);
  EXPECT_EQ(_QxSendDioStartSignal(), QxSuccess);
  EXPECT_FALSE(EventIsSet("SORVIKDioStartDataAquisition"));
  EXPECT_TRUE(WaitFor([&] { return standIn.LogOf("SORVIKDioStartDataAquisition").size() == 1; }))
      << standIn.LogOf("SORVIKDioStartDataAquisition").size() << " pulses seen";
  if (HasFailure()) {
    for (const auto& r : standIn.Log()) std::cerr << "stand-in logged " << r.event << "\n";
  }
}

TEST_F(Commands, StateQueriesNeedAnAcquisition) {
  // Without initialisation the continue query is false and initialises nothing.
  EXPECT_FALSE(_QxManualContinueNeeded());
  EXPECT_EQ(acquisition::Context(), nullptr);

  StandInProcess standIn;
  ASSERT_TRUE(standIn.ready());
  // All four signals are on, but before an acquisition the three DIO and saturation queries still
  // answer false. Only the continue query reads its signal without one.
  for (const char* e : {"DioStartDelay", "SaturationWarning", "WaitingForDioStart", "WaitForContinue"}) {
    standIn.Must(std::string("signal ") + e + " on");
  }
  EXPECT_FALSE(_QxDioStartDelayActive());
  EXPECT_FALSE(_QxSaturationWarning());
  EXPECT_FALSE(_QxWaitingForDioStartSignal());
  EXPECT_TRUE(_QxManualContinueNeeded());  // needs no acquisition
  StartAcquisition(standIn);
  EXPECT_TRUE(_QxDioStartDelayActive());
  EXPECT_TRUE(_QxSaturationWarning());
  EXPECT_TRUE(_QxWaitingForDioStartSignal());
  // Each query reads its own signal: turning saturation off leaves the delay query true.
  standIn.Must("signal SaturationWarning off");
  EXPECT_FALSE(_QxSaturationWarning());
  EXPECT_TRUE(_QxDioStartDelayActive());
}

// --- Shared memory and waits ------------------------------------------------------

TEST_F(Commands, SharedMemoryHandOut) {
  SharedMemoryPointers p{};
  // With no recorder, both calls answer QxRecorderNotRunning.
  EXPECT_EQ(_QxGetSharedMemory(&p, false), QxRecorderNotRunning);
  EXPECT_EQ(_QxReleaseSharedMemory(), QxRecorderNotRunning);
  StandInProcess standIn({"--ProcessingLevel=4", "--SecondTof=0"});
  ASSERT_TRUE(standIn.ready());
  // A null pointer block is QxError, and before any acquisition the answer is QxNoData.
  EXPECT_EQ(_QxGetSharedMemory(nullptr, false), QxError);
  // No acquisition has made the buffers yet.
  EXPECT_EQ(_QxGetSharedMemory(&p, false), QxNoData);
  StartAcquisition(standIn);
  ASSERT_EQ(_QxGetSharedMemory(&p, true), QxSuccess);
  EXPECT_NE(p.SumSpectrumView, nullptr);
  // With SecondTof=0 the second sum spectrum view stays null, while the other views are handed
  // out.
  EXPECT_EQ(p.SumSpectrum2View, nullptr);
  EXPECT_NE(p.TofBufferViews, nullptr);
  EXPECT_NE(p.BufTimesView, nullptr);
  // Releasing clears the keep flag set by passing true above.
  EXPECT_EQ(_QxReleaseSharedMemory(), QxSuccess);
  EXPECT_FALSE(acquisition::Context()->KeepMapped());
}

TEST_F(Commands, WaitForNewData) {
  StandInProcess standIn;
  ASSERT_TRUE(standIn.ready());
  EXPECT_EQ(_QxWaitForNewData(10, nullptr, nullptr, false), QxAcquisitionInactive);
  StartAcquisition(standIn);
  // A negative time-out is refused here, unlike _QxWaitForEndOfAcquisition(-1) below.
  EXPECT_EQ(_QxWaitForNewData(-1, nullptr, nullptr, false), QxError);
  // Nothing published yet.
  EXPECT_EQ(_QxWaitForNewData(30, nullptr, nullptr, false), QxTimeout);

  // Published data: at once, with the descriptor and the pointers.
  standIn.Must("publish");
  SharedMemoryDescriptor d{};
  SharedMemoryPointers p{};
  // One publish gives one processed buffer. Passing false leaves the buffers unkept.
  EXPECT_EQ(_QxWaitForNewData(1000, &d, &p, false), QxSuccess);
  EXPECT_EQ(d.TotalBufsProcessed, 1);
  EXPECT_NE(p.BufTimesView, nullptr);
  EXPECT_FALSE(acquisition::Context()->KeepMapped());

  // With the reset wait: the stand-in keeps the event set until the next
  // buffer, so the time-out passes.
  EXPECT_EQ(_QxWaitForNewData(30, nullptr, nullptr, true), QxTimeout);

  // A waiter woken by new data whose signal is then cleared returns 4.
  auto data = platform::NamedEvent::CreateOrOpen("SORVIKSharedMemoryServerDataAvailable");
  ASSERT_TRUE(data);
  // Clears the data event, so the waiter below really blocks until the next publish.
  data->Reset();
  auto waiter = std::async(std::launch::async, [] { return _QxWaitForNewData(10000, nullptr, nullptr, true); });
  ASSERT_TRUE(WaitFor([&] { return data->Waiters() > 0; }));
  standIn.Must("publish");
  // It then sleeps until the reset instead of spinning on the event.
  ASSERT_TRUE(WaitFor([&] { return data->ResetWaiters() > 0; }));
  // Clearing the signal ends the waiter's reset wait: it answers QxSuccess, and no reset waiter is
  // left.
  standIn.Must("signal SharedMemoryServerDataAvailable off");
  EXPECT_EQ(waiter.get(), QxSuccess);
  EXPECT_EQ(data->ResetWaiters(), 0u);
}

TEST_F(Commands, WaitForEndOfAcquisition) {
  StandInProcess standIn;
  ASSERT_TRUE(standIn.ready());
  EXPECT_EQ(_QxWaitForEndOfAcquisition(10), QxAcquisitionInactive);
  StartAcquisition(standIn);
  EXPECT_EQ(_QxWaitForEndOfAcquisition(20), QxTimeout);
  PollSleepCounter sleeps;
  // -1 waits with no limit, polling in 5 ms sleeps. The stop is sent only once a sleep is seen, so
  // the waiter is known to be polling.
  auto waiter = std::async(std::launch::async, [] { return _QxWaitForEndOfAcquisition(-1); });
  ASSERT_TRUE(WaitFor([&] { return sleeps.Count(5) > 0; }));
  standIn.Must("stop");
  EXPECT_EQ(waiter.get(), QxSuccess);
}

// --- The status program ------------------------------------------------------

TEST(StatusProgram, StartsAndStopsAnAcquisition) {
  StandInProcess standIn;
  ASSERT_TRUE(standIn.ready());
  struct Run {
    const char* command;
    std::vector<std::string> lines;
    int exitCode;
    const char* standInStatus;
  };
  const Run runs[] = {
      {"start", {"Start acquisition: status 4 (QxSuccess)", "Acquisition active: yes"}, 0, "active=1"},
      // Refused while one runs.
      {"start", {"Start acquisition: status 1 (QxAcquisitionActive)", "Acquisition active: yes"}, 2, "active=1"},
      {"stop", {"Stop acquisition: status 4 (QxSuccess)", "Acquisition active: no"}, 0, "active=0"},
  };
  for (const Run& run : runs) {
    SCOPED_TRACE(run.command);
    // Each command runs as its own sorvik-status process with a 10000 wait.
    ChildProcess status(BinPath("sorvik-status"), {"--wait", "10000", run.command});
    ASSERT_TRUE(status.Started());
    for (const auto& line : run.lines) EXPECT_TRUE(status.WaitForLine(line).has_value()) << line;
    EXPECT_EQ(status.Wait(), run.exitCode);
    const auto state = standIn.Do("status");
    ASSERT_TRUE(state.has_value());
    EXPECT_NE(state->find(run.standInStatus), std::string::npos) << *state;
  }
}

// --- Time-out and version -----------------------------------------------------------

TEST(RequestSettings, TimeoutAndVersionDoNotInitialise) {
  // Without initialisation the default is 500. Values below 1 clamp to 1, as 0 and -30 show.
  EXPECT_EQ(_QxGetTimeout(), 500);
  _QxSetTimeout(0);
  EXPECT_EQ(_QxGetTimeout(), 1);
  _QxSetTimeout(-30);
  EXPECT_EQ(_QxGetTimeout(), 1);
  _QxSetTimeout(250);
  EXPECT_EQ(_QxGetTimeout(), 250);
  EXPECT_EQ(_QxGetDllVersion(), 1.991395);
  // Setting the time-out and reading the version create no context.
  EXPECT_EQ(acquisition::Context(), nullptr);
  // Clean-up keeps the time-out.
  _QxCleanupDll();
  EXPECT_EQ(_QxGetTimeout(), 250);
}

}  // namespace
}  // namespace sorvik::test
