// The power-supply exports on the older device (type 0), linked through
// the update thread to its control program (sorvikvmu-standin
// --variant=msgbus) in a process of its own.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "BusStandIn.h"
#include "SorvikDll.h"
#include "TestSupport.h"
#include "link/Library.h"

namespace sorvik::powersupply {
namespace {

constexpr int32_t kNoSuchCode = 999;
// Connected, initialised, ion-mode change possible and supported, negative.
constexpr uint32_t kProgramsStatus = 1 | 2 | 8 | 16 | (3u << 5);
constexpr uint32_t kConnectedBit = 1;

using test::ReadFile;

class VmuOlderDeviceExportsTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(program_.ready()); }
  void TearDown() override { _QxCleanupDll(); }

  static uint32_t Status() {
    uint32_t status = 0;
    EXPECT_EQ(_QxVmuGetStatus(&status), QxSuccess);
    return status;
  }
  static bool StatusBecomes(uint32_t expected) {
    return test::WaitFor([&] { return Status() == expected; });
  }
  // The messages the program received from entry `from` on, once there are
  // at least `count` of them.
  std::vector<std::string> ReceivedFrom(size_t from, size_t count) {
    std::vector<std::string> received;
    test::WaitFor([&] { return (received = program_.Received()).size() >= from + count; });
    received.erase(received.begin(), received.begin() + static_cast<ptrdiff_t>(std::min(from, received.size())));
    return received;
  }
  size_t ReceivedCount() { return program_.Received().size(); }
  // The library's endpoint, as its hello named it.
  std::string OwnEndpoint() {
    const auto received = program_.Received();
    return received.empty() ? "" : received.front().substr(received.front().rfind(' ') + 1);
  }

  test::BusStandIn program_;
  test::DebugCapture capture_;
};

TEST_F(VmuOlderDeviceExportsTest, ConnectsAndAnswersFromTheProgramsReports) {
  ASSERT_EQ(_QxVmuConnect2("", 0), QxSuccess);
  const std::vector<std::string> handshake = program_.Received();
  ASSERT_FALSE(handshake.empty());
  EXPECT_EQ(handshake.front().rfind("RC_CONNECT 0 ", 0), 0u);
  EXPECT_EQ(_QxVmuConnect2("", 0), QxSuccess) << "already linked";
  EXPECT_EQ(_QxVmuConnect(), QxSuccess) << "the same target";

  EXPECT_EQ(Status(), kProgramsStatus);
  int32_t count = 0;
  ASSERT_EQ(_QxVmuGetNbrModules(&count), QxSuccess);
  EXPECT_EQ(count, 5);
  std::vector<int32_t> codes(5, -1);
  ASSERT_EQ(_QxVmuGetModuleCodes(codes.data(), 5), QxSuccess);
  EXPECT_EQ(codes, (std::vector<int32_t>{7, 14, 18, 62, 300}));
  int32_t filament = -1;
  ASSERT_EQ(_QxVmuGetActiveFilament(&filament), QxSuccess);
  EXPECT_EQ(filament, 0);

  // The value exports serve the networked device only; a code the program
  // does not have is out of bounds first.
  double value = -1;
  for (const int32_t code : {14, kNoSuchCode}) {
    const int32_t expected = code == kNoSuchCode ? QxOutOfBounds : QxError;
    EXPECT_EQ(_QxVmuGetMonitorValue(code, &value), expected) << code;
    EXPECT_EQ(_QxVmuGetTargetValue(code, &value), expected) << code;
    EXPECT_EQ(_QxVmuGetLastSetValue(code, &value), expected) << code;
    EXPECT_EQ(_QxVmuSetTargetValue(code, 1.0), expected) << code;
  }
  EXPECT_EQ(value, -1);
  double minimum = -1;
  double maximum = -1;
  EXPECT_EQ(_QxVmuGetModuleLimits(14, &minimum, &maximum), QxSuccess);
  EXPECT_EQ(minimum, 0.0);
  EXPECT_EQ(maximum, 0.0);
  uint32_t nmt = 0;
  EXPECT_EQ(_QxVmuGetNmtState(14, &nmt), QxError);
  EXPECT_EQ(nmt, 255u);
  EXPECT_EQ(_QxVmuSetNmtCmd(14, 3), QxOutOfBounds);
  EXPECT_EQ(_QxVmuSetNmtCmd(14, 1), QxError);
  const uint8_t byte = 1;
  EXPECT_EQ(_QxVmuSendPdo(0x181, 1, &byte), QxError);
  EXPECT_EQ(ReceivedCount(), handshake.size()) << "none of these reaches the program";
}

// A negative type word also selects the older device, with its own pause
// before the replies are read.
TEST_F(VmuOlderDeviceExportsTest, NegativeTypeWordSelectsTheOlderDevice) {
  ASSERT_EQ(_QxVmuConnect2("", -50), QxSuccess);
  EXPECT_EQ(Status(), kProgramsStatus);
  EXPECT_EQ(_QxVmuConnect2("", 0), QxError) << "another type word";
  EXPECT_EQ(capture_.Count("SorvikDll::QxVmuConnect2: Failed to connect to  (type: 0). VMU already connected to  "
                           "(type: -50). You'll need to disconnect first if you want to change host or type.\n"),
            1);
}

// Each command is a post; its effect shows once the program has answered
// and the update thread has taken the answer.
TEST_F(VmuOlderDeviceExportsTest, CommandsArePostedAndTheProgramsAnswersShow) {
  ASSERT_EQ(_QxVmuConnect2("", 0), QxSuccess);
  const size_t before = ReceivedCount();

  EXPECT_EQ(_QxVmuShutdown(), QxSuccess);
  EXPECT_TRUE(StatusBecomes(1 | 4 | 8 | 16 | (3u << 5))) << "shut down, not initialised";
  EXPECT_EQ(_QxVmuChangeIonMode(0), QxSuccess);
  EXPECT_TRUE(StatusBecomes(1 | 4 | 8 | 16 | (2u << 5))) << "positive";
  EXPECT_EQ(_QxVmuInitialize(), QxSuccess);
  EXPECT_TRUE(StatusBecomes(1 | 2 | 8 | 16 | (2u << 5)));
  EXPECT_EQ(_QxVmuIonModeShutdown(), QxSuccess);
  EXPECT_EQ(_QxVmuSetAllVoltages(), QxSuccess);
  EXPECT_EQ(_QxVmuSetActiveFilament(2), QxOutOfBounds);
  EXPECT_EQ(_QxVmuSetActiveFilament(-1), QxOutOfBounds);
  EXPECT_EQ(_QxVmuSetActiveFilament(1), QxSuccess);
  EXPECT_TRUE(test::WaitFor([] {
    int32_t filament = -1;
    return _QxVmuGetActiveFilament(&filament) == QxSuccess && filament == 1;
  }));

  EXPECT_EQ(ReceivedFrom(before, 6),
            (std::vector<std::string>{"RC_SHUTDOWN 0 0", "RC_CHANGEIONMODE 0 0", "RC_INITIALIZE 0 0", "RC_SHUTDOWN 0 1",
                                      "RC_SETALLVOLTAGES 0 0", "PRGCMD_FILAMENTNO 0 1"}));
  EXPECT_EQ(capture_.CountContaining(": failed\n"), 0);
}

TEST_F(VmuOlderDeviceExportsTest, DisconnectSaysGoodbyeToTheProgram) {
  ASSERT_EQ(_QxVmuConnect2("", 0), QxSuccess);
  const std::string goodbye = "RC_DISCONNECT 0 " + OwnEndpoint();
  const size_t before = ReceivedCount();
  EXPECT_EQ(_QxVmuDisconnect(), QxSuccess);
  EXPECT_EQ(ReceivedFrom(before, 1), std::vector<std::string>{goodbye});
  uint32_t status = 0;
  EXPECT_EQ(_QxVmuGetStatus(&status), QxError) << "no facade any more";
}

// After the program's goodbye the facade stays, disconnected: the exports
// answer QxError and post nothing until the caller connects afresh.
TEST_F(VmuOlderDeviceExportsTest, TheProgramsGoodbyeEndsTheLinkUntilANewConnect) {
  ASSERT_EQ(_QxVmuConnect2("", 0), QxSuccess);
  const std::string firstEndpoint = OwnEndpoint();
  ASSERT_TRUE(program_.Do("disconnect"));
  ASSERT_TRUE(test::WaitFor([] { return (Status() & kConnectedBit) == 0; }));
  EXPECT_EQ(Status(), kProgramsStatus & ~kConnectedBit);

  const size_t before = ReceivedCount();
  int32_t count = 0;
  EXPECT_EQ(_QxVmuGetNbrModules(&count), QxError);
  EXPECT_EQ(_QxVmuInitialize(), QxError);
  EXPECT_EQ(_QxVmuShutdown(), QxError);
  EXPECT_EQ(_QxVmuSetActiveFilament(1), QxError);
  EXPECT_EQ(_QxVmuChangeIonMode(0), QxError);
  EXPECT_EQ(_QxVmuConnect2("", 0), QxSuccess) << "the request still stands";
  EXPECT_EQ(_QxVmuDisconnect(), QxSuccess);
  EXPECT_EQ(_QxVmuConnect2("", 0), QxSuccess);
  EXPECT_EQ(Status(), kProgramsStatus);

  const std::vector<std::string> after = ReceivedFrom(before, 1);
  ASSERT_FALSE(after.empty());
  EXPECT_EQ(after.front().rfind("RC_CONNECT 0 ", 0), 0u) << "nothing between the goodbye and the new hello";
  EXPECT_NE(after.front(), "RC_CONNECT 0 " + firstEndpoint) << "a fresh endpoint";
}

// A program killed says no goodbye, but its endpoint refuses posts: the link
// ends as after a goodbye, whether the caller posts or not.
TEST_F(VmuOlderDeviceExportsTest, AKilledProgramEndsTheLink) {
  // The second round's program starts once the first one is dead, so it
  // alone answers the hello.
  std::unique_ptr<test::BusStandIn> successor;
  for (const bool post : {false, true}) {
    SCOPED_TRACE(post ? "a post after the death" : "no post");
    test::BusStandIn& program = post ? *(successor = std::make_unique<test::BusStandIn>()) : program_;
    ASSERT_TRUE(program.ready());
    ASSERT_EQ(_QxVmuConnect2("", 0), QxSuccess);
    ASSERT_EQ(Status(), kProgramsStatus);
    ASSERT_TRUE(program.Kill());
    if (post) _QxVmuInitialize();
    // The facade follows the link at its next servicing round.
    EXPECT_TRUE(test::WaitFor(
        [] {
          int32_t count = 0;
          return (Status() & kConnectedBit) == 0 && _QxVmuGetNbrModules(&count) == QxError;
        },
        std::chrono::seconds(5)));
    EXPECT_EQ(_QxVmuInitialize(), QxError);
    EXPECT_TRUE(capture_.Contains("VmuRc: the VMU control program is gone, link closed\n"));
    EXPECT_EQ(_QxVmuDisconnect(), QxSuccess);
    capture_.Clear();
  }
}

// A program that takes no more messages (stopped here) holds every post
// for a moment once its queue is full, and an older device's command (a set
// file loaded, one post per value) holds the link throughout. A clean-up
// drops the posts still to come, and the value and status exports in
// flight or called meanwhile answer at once (as without a link) instead of
// waiting for the commands and posts before them.
TEST_F(VmuOlderDeviceExportsTest, CleanupAnswersValueExportsAtOnce) {
  using Clock = std::chrono::steady_clock;
  ASSERT_EQ(_QxVmuConnect2("", 0), QxSuccess);
  const std::string setFile = test::TempDir() + "/older.set";
  ASSERT_EQ(_QxVmuSaveSetFile(setFile.c_str()), QxSuccess);
  program_.child().Kill(SIGSTOP);

  std::atomic<bool> stop{false};
  // A post that waited for room in the program's queue (its depth is the
  // system's) makes a value's set take this long.
  std::atomic<bool> postsWait{false};
  std::vector<std::thread> load;
  for (int k = 0; k < 2; ++k) {
    load.emplace_back([&] {
      while (!stop) _QxVmuLoadSetFile(setFile.c_str());
    });
  }
  for (int k = 0; k < 4; ++k) {
    load.emplace_back([&] {
      while (!stop) {
        const auto start = Clock::now();
        _QxVmuSetTargetValue(7, 1.0);
        if (Clock::now() - start >= std::chrono::milliseconds(50)) postsWait = true;
      }
    });
  }
  struct Probe {
    Clock::time_point start;
    Clock::time_point end;
  };
  std::vector<Probe> probes;
  std::thread prober([&] {
    for (int i = 0; !stop; ++i) {
      const auto start = Clock::now();
      uint32_t status = 0;
      double value = 0;
      if (i % 2 == 0) {
        _QxVmuGetStatus(&status);
      } else {
        _QxVmuGetMonitorValue(7, &value);
      }
      probes.push_back(Probe{start, Clock::now()});
    }
  });
  ASSERT_TRUE(test::WaitFor([&] { return postsWait.load(); }));

  const auto cleanupStart = Clock::now();
  _QxCleanupDll();
  const auto cleanupEnd = Clock::now();
  stop = true;
  prober.join();
  for (auto& t : load) t.join();
  program_.child().Kill(SIGCONT);

  int inCleanup = 0;
  for (const Probe& p : probes) {
    if (p.end < cleanupStart || p.start >= cleanupEnd) continue;
    ++inCleanup;
    EXPECT_LT(p.end - std::max(p.start, cleanupStart), std::chrono::milliseconds(500)) << "held up by the commands";
  }
  EXPECT_GT(inCleanup, 0);
}

// Once linked, only the program's own endpoint speaks for it.
TEST_F(VmuOlderDeviceExportsTest, MessagesFromAnotherEndpointChangeNothing) {
  ASSERT_EQ(_QxVmuConnect2("", 0), QxSuccess);
  for (const char* spoof : {"spoof RC_DISCONNECT 0 0", "spoof RC_DETECTEDIONMODE 0 2", "spoof RC_SHUTDOWN 1 1",
                            "spoof PRGCMD_FILAMENTNO 0 1", "spoof 4242 1 5000"}) {
    ASSERT_TRUE(program_.Do(spoof)) << spoof;
  }
  // Posted after the spoofs into the same queue, so taken after them.
  ASSERT_TRUE(program_.Do("send RC_INITIALIZE 1 0"));
  ASSERT_TRUE(StatusBecomes(kProgramsStatus & ~2u)) << "the program's own message is taken";
  int32_t filament = -1;
  EXPECT_EQ(_QxVmuGetActiveFilament(&filament), QxSuccess);
  EXPECT_EQ(filament, 0);
  int32_t count = 0;
  EXPECT_EQ(_QxVmuGetNbrModules(&count), QxSuccess);
  EXPECT_EQ(count, 5) << "no module from elsewhere";
}

// The ini set file holds what the program reported; loading one posts its
// values to the program, whose answers a later save shows.
TEST_F(VmuOlderDeviceExportsTest, IniSetFilesThroughTheExports) {
  ASSERT_EQ(_QxVmuConnect2("", 0), QxSuccess);
  const std::string saved = test::TempDir() + "/program.ini";
  ASSERT_EQ(_QxVmuSaveSetFile(saved.c_str()), QxSuccess);
  const std::string modules =
      "[SCINT]\r\nValue = 1.5\r\n\r\n\r\n[C1]\r\nValue = 250\r\n\r\n\r\n[L2]\r\nValue = 250\r\n\r\n\r\n"
      "[LENS2]\r\nValue = 250\r\n\r\n\r\n[C5]\r\nValue = 12.5\r\n\r\n\r\n[L1]\r\nValue = 12.5\r\n\r\n\r\n"
      "[LENS1]\r\nValue = 12.5\r\n\r\n\r\n[RF1]\r\nValue = 1250\r\n";
  EXPECT_EQ(ReadFile(saved),
            "[File]\r\nVersionMajor = 1\r\nVersionMinor = 1\r\nTimeCode = 1015499266\r\n\r\n\r\n"
            "[VMU]\r\nIonMode = NEGATIVEIONMODE\r\n\r\n\r\n[FilamentNo]\r\nValue = 0\r\n\r\n\r\n" +
                modules);
  const std::string nowhere = test::TempDir() + "/missing/program.ini";
  EXPECT_EQ(_QxVmuSaveSetFile(nowhere.c_str()), QxError);

  // Sections are applied in byte order of their names, the filament at once.
  const std::string load = test::TempDir() + "/load.ini";
  std::ofstream(load, std::ios::binary) << "[LENS2]\r\nValue = 5\r\n[Foo]\r\nValue = 6\r\n[C1]\r\nValue = 7\r\n"
                                           "[FilamentNo]\r\nValue = 1.4\r\n[c5]\r\nValue = 8\r\n";
  const size_t before = ReceivedCount();
  EXPECT_EQ(_QxVmuLoadSetFile(load.c_str()), QxValueAdjusted);
  EXPECT_EQ(ReceivedFrom(before, 3), (std::vector<std::string>{"PRGCMD_FILAMENTNO 0 1", "14 0 7000", "14 0 5000"}));
  EXPECT_EQ(capture_.CountContaining("unable to find VMU module code for VMU module Foo."), 1);
  EXPECT_EQ(capture_.CountContaining("unable to find VMU module code for VMU module c5."), 1) << "names are exact";
  EXPECT_EQ(_QxVmuLoadSetFile((test::TempDir() + "/absent.ini").c_str()), QxFileNotFound);

  ASSERT_TRUE(test::WaitFor([&] {
    _QxVmuSaveSetFile(saved.c_str());
    return ReadFile(saved).find("[C1]\r\nValue = 5\r\n") != std::string::npos;
  }));
  EXPECT_NE(ReadFile(saved).find("[FilamentNo]\r\nValue = 1\r\n"), std::string::npos);
}

}  // namespace
}  // namespace sorvik::powersupply
