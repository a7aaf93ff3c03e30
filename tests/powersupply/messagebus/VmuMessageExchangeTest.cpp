// The older power supply's link against its control program
// (sorvikvmu-standin --variant=msgbus) in a process of its own.
#include <gtest/gtest.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "BusStandIn.h"
#include "TestSupport.h"
#include "messagebus/VmuMessageLink.h"
#include "platform/MessageBus.h"
#include "setfiles/VmuIniSetFile.h"

namespace sorvik::powersupply {
namespace {

// CPU time used by all of this process's threads, in seconds. The late-reply test compares it with
// wall time to tell sleeping from spinning.
double CpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

std::vector<std::string> Repeat(const std::string& line, int n) { return std::vector<std::string>(n, line); }

// Connect pumps the program's replies after this pause instead of waiting
// for them, so it must hold a reply from a program in another process on a
// busy two-core machine: with 50 ms a late status reply read as an older
// program announcing no modules.
constexpr uint32_t kPumpPauseMs = 1000;

// Each test starts a fresh program process. The link holds references to values_ and filament_, so
// those are declared before link_ and are built before it.
class VmuMessageExchangeTest : public ::testing::Test {
 protected:
  // Pumps as the update thread does until `done` holds.
  bool PumpUntil(const std::function<bool()>& done) {
    // Each round takes the queued messages first, so replies have reached values_, filament_ and
    // the status before done is checked.
    return test::WaitFor([&] {
      link_.ProcessMsgQueue();
      return done();
    });
  }
  // Waits until the program has received `count` messages; returns them.
  std::vector<std::string> ReceivedAtLeast(size_t count) {
    std::vector<std::string> received;
    // The assignment inside the predicate keeps the last read. If the wait ends early, the caller
    // gets whatever arrived, possibly fewer than count.
    test::WaitFor([&] { return (received = program_.Received()).size() >= count; });
    return received;
  }
  std::string LastReceived() {
    const auto received = program_.Received();
    return received.empty() ? "" : received.back();
  }
  // The hello carries the link's own window number, as the program logs it.
  std::string Hello() const { return "RC_CONNECT 0 " + std::to_string(link_.ownWindow()); }

  test::BusStandIn program_;
  VmuRcMap values_;
  int32_t filament_ = -1;
  VmuMessageLink link_{values_, filament_, kPumpPauseMs};
};

TEST_F(VmuMessageExchangeTest, ConnectLearnsTheModulesByCountAndTheStatus) {
  ASSERT_TRUE(program_.ready());
  test::DebugCapture capture;
  ASSERT_TRUE(link_.Connect());
  EXPECT_TRUE(link_.connected());
  // 123 = 1 + 2 + 8 + 16 + (3 << 5): bits 0, 1, 3 and 4, plus ion mode 3 in bits 5 and 6.
  EXPECT_EQ(link_.StatusWord(), 123u) << "connected, initialised, change possible and supported, negative";
  EXPECT_EQ(link_.programVersion(), 2.71);
  EXPECT_EQ(filament_, 0);
  std::vector<int32_t> codes;
  for (const auto& entry : values_) codes.push_back(entry.first);
  EXPECT_EQ(codes, (std::vector<int32_t>{7, 14, 18, 62, 300}));
  EXPECT_EQ(values_.at(14).target, 250.0);
  EXPECT_EQ(values_.at(62).monitor, 1.25);
  EXPECT_TRUE(values_.at(18).setValid && values_.at(18).monitorValid);

  std::vector<std::string> expected = {Hello(), "RC_ACQUIRE_STATUS 0 0", "RC_PARAMETER_COUNT 0 0"};
  // Six list requests: one per module plus one that returns the end of the list.
  for (const std::string& line : Repeat("RC_GET_NEXT_PARAMETER 0 0", 6)) expected.push_back(line);
  EXPECT_EQ(program_.Received(), expected) << "five modules and the end of the list";
  EXPECT_FALSE(capture.Contains("missmatch"));
  EXPECT_FALSE(capture.Contains("counting"));
}

TEST_F(VmuMessageExchangeTest, OlderProgramsAnnounceTheirModulesByValue) {
  ASSERT_TRUE(program_.ready());
  // With this version the link counts modules from the values the program sends instead of asking
  // for the list.
  ASSERT_TRUE(program_.Do("version 2700"));
  test::DebugCapture capture;
  ASSERT_TRUE(link_.Connect());
  EXPECT_EQ(link_.programVersion(), 2.70);
  EXPECT_EQ(values_.size(), 5u);
  EXPECT_GE(capture.Count("counting VMU modules...\n"), 1);
  EXPECT_EQ(program_.Received(), (std::vector<std::string>{Hello(), "RC_ACQUIRE_STATUS 0 0"})) << "no list requests";
}

TEST_F(VmuMessageExchangeTest, AWrongCountIsReportedAndTheLinkStillComesUp) {
  ASSERT_TRUE(program_.ready());
  ASSERT_TRUE(program_.Do("count wrong"));
  test::DebugCapture capture;
  ASSERT_TRUE(link_.Connect());
  // The knob makes the program report 6 while 5 modules are counted. The mismatch is logged once
  // and Connect still succeeds.
  EXPECT_EQ(capture.Count("missmatch in counted (5) vs reported (6) number of modules, this should not happen!\n"), 1);
  EXPECT_EQ(values_.size(), 5u);
}

TEST_F(VmuMessageExchangeTest, ValuesAndFlagsFromTheProgram) {
  ASSERT_TRUE(program_.ready());
  ASSERT_TRUE(link_.Connect());
  // Values travel in thousandths. Action 1 with -2500 gives monitor -2.5, and action 3 with 250000
  // gives target 250.0.
  ASSERT_TRUE(program_.Do("send 7 1 -2500"));
  ASSERT_TRUE(program_.Do("send 7 3 250000"));
  ASSERT_TRUE(program_.Do("send RC_DETECTEDIONMODE 0 2"));
  EXPECT_TRUE(PumpUntil([&] { return values_.at(7).monitor == -2.5 && values_.at(7).target == 250.0; }));
  // Ion mode 2 replaces 3 in bits 5 and 6: 123 - 32 = 91.
  EXPECT_TRUE(PumpUntil([&] { return link_.StatusWord() == 123u - 32; })) << "positive now";
}

// Only the program's endpoint speaks for it once the link is up.
TEST_F(VmuMessageExchangeTest, MessagesFromAnotherEndpointChangeNothing) {
  ASSERT_TRUE(program_.ready());
  ASSERT_TRUE(link_.Connect());
  ASSERT_TRUE(program_.Do("spoof 18 1 -9999"));
  ASSERT_TRUE(program_.Do("spoof RC_DISCONNECT 0 0"));
  ASSERT_TRUE(program_.Do("spoof RC_DETECTEDIONMODE 0 2"));
  ASSERT_TRUE(program_.Do("send 7 1 -2500"));  // posted after the others, so taken after them
  ASSERT_TRUE(PumpUntil([&] { return values_.at(7).monitor == -2.5; }));
  // 12.5 is the program's own value for module 18; the spoofed -9999 never lands.
  EXPECT_EQ(values_.at(18).monitor, 12.5);
  EXPECT_TRUE(link_.connected());
  // The spoofed ion mode and disconnect were both ignored.
  EXPECT_EQ(link_.StatusWord(), 123u);
}

TEST_F(VmuMessageExchangeTest, PostsReachTheProgramAndItsAnswersComeBack) {
  ASSERT_TRUE(program_.ready());
  ASSERT_TRUE(link_.Connect());
  const size_t before = program_.Received().size();
  test::DebugCapture capture;
  // 250.0 is posted as 250000 thousandths, and the post is logged.
  EXPECT_TRUE(link_.SetTargetValue(12, 250.0));
  EXPECT_TRUE(link_.SetTargetValue(14, -1.2));
  EXPECT_FALSE(link_.SetTargetValue(14, std::nan("")));
  EXPECT_FALSE(link_.SetTargetValue(14, std::numeric_limits<double>::infinity()));
  // 3e6 times 1000 is 3e9, past the int32 maximum of 2147483647. It is refused like NaN and
  // infinity, and nothing is logged for it.
  EXPECT_FALSE(link_.SetTargetValue(14, 3e6)) << "beyond 32 bits in thousandths";
  link_.PostFilament(1);
  // The filament is changed only when the program's answer is pumped; see the wait below.
  EXPECT_EQ(filament_, 0) << "the filament changes when the program says so";
  link_.PostChangeIonMode(0);
  link_.PostShutdown(1);
  link_.PostSetAllVoltages();
  EXPECT_EQ(capture.Lines(), (std::vector<std::string>{"VMU RC target value for module 12 set to 250000\n",
                                                       "VMU RC target value for module 14 set to -1200\n"}));
  auto received = ReceivedAtLeast(before + 6);
  received.erase(received.begin(), received.begin() + static_cast<ptrdiff_t>(before));
  EXPECT_EQ(received, (std::vector<std::string>{"12 0 250000", "14 0 -1200", "PRGCMD_FILAMENTNO 0 1",
                                                "RC_CHANGEIONMODE 0 0", "RC_SHUTDOWN 0 1", "RC_SETALLVOLTAGES 0 0"}));
  EXPECT_TRUE(PumpUntil([&] { return filament_ == 1; }));
  // 1 | 4 | 8 | 16 | 64 = 93. Shutdown clears initialised (bit 1) and sets bit 2, and ion mode 0
  // made the program report positive (2).
  EXPECT_TRUE(PumpUntil([&] { return link_.StatusWord() == (1u | 4 | 8 | 16 | (2u << 5)); })) << "shut down, positive";
  EXPECT_TRUE(PumpUntil([&] { return values_.at(14).target == -1.2 && values_.at(14).monitor == -1.2; }));
}

TEST_F(VmuMessageExchangeTest, TheProgramSaysGoodbye) {
  ASSERT_TRUE(program_.ready());
  ASSERT_TRUE(link_.Connect());
  ASSERT_TRUE(program_.Do("disconnect"));
  ASSERT_TRUE(PumpUntil([&] { return !link_.connected(); }));
  EXPECT_FALSE(link_.hasPeer());
  // Bit 0 is the connected bit.
  EXPECT_EQ(link_.StatusWord() & 1u, 0u);
  link_.PostInitialize();
  // With no peer, the set is refused.
  EXPECT_FALSE(link_.SetTargetValue(14, 1.0));
  // A marker from an endpoint of the test's own, posted after the link's
  // (absent) posts, so it arrives after them.
  auto marker = platform::BusEndpoint::Create(platform::BusEndpoint::Kind::kMessageOnly);
  ASSERT_TRUE(marker);
  marker->Broadcast(platform::RegisterBusMessage("VMU_RemoteControlMessage1"), VmuMessageLink::kMemoMessage, 77);
  ASSERT_TRUE(test::WaitFor([&] { return LastReceived() == "RC_MEMOMESSAGE 0 77"; }));
  const auto all = program_.Received();
  // Counting over the whole log, now closed off by the marker, shows that the PostInitialize after
  // the goodbye sent nothing.
  EXPECT_EQ(std::count(all.begin(), all.end(), "RC_INITIALIZE 0 0"), 0);
}

TEST_F(VmuMessageExchangeTest, DisconnectSaysGoodbye) {
  ASSERT_TRUE(program_.ready());
  ASSERT_TRUE(link_.Connect());
  const std::string goodbye = "RC_DISCONNECT 0 " + std::to_string(link_.ownWindow());
  link_.Disconnect();
  EXPECT_FALSE(link_.connected());
  EXPECT_TRUE(test::WaitFor([&] { return LastReceived() == goodbye; }));
  link_.ProcessMsgQueue();  // no endpoint any more: nothing to take
}

// The set file holds what the program reported, and loading it sends the
// values back to the program.
TEST_F(VmuMessageExchangeTest, SetFileOfTheProgramsValues) {
  ASSERT_TRUE(program_.ready());
  ASSERT_TRUE(link_.Connect());
  const std::string path = test::TempDir() + "/program.ini";
  // Saved from values the program reported during Connect. Several section names share a code: C1,
  // L2 and LENS2 all read 250 from module 14, and C5, L1 and LENS1 read 12.5 from module 18.
  // Module 300 gets no section.
  ASSERT_TRUE(SaveVmuIniSetFile(path, values_, link_.detectedIonMode(), filament_));
  EXPECT_EQ(test::ReadFile(path),
            "[File]\r\nVersionMajor = 1\r\nVersionMinor = 1\r\nTimeCode = 1015499266\r\n\r\n\r\n"
            "[VMU]\r\nIonMode = NEGATIVEIONMODE\r\n\r\n\r\n[FilamentNo]\r\nValue = 0\r\n\r\n\r\n"
            "[SCINT]\r\nValue = 1.5\r\n\r\n\r\n[C1]\r\nValue = 250\r\n\r\n\r\n[L2]\r\nValue = 250\r\n\r\n\r\n"
            "[LENS2]\r\nValue = 250\r\n\r\n\r\n[C5]\r\nValue = 12.5\r\n\r\n\r\n[L1]\r\nValue = 12.5\r\n\r\n\r\n"
            "[LENS1]\r\nValue = 12.5\r\n\r\n\r\n[RF1]\r\nValue = 1250\r\n");

  const size_t before = program_.Received().size();
  // The filament is posted, a code counts as known when values_ has it, and each value is posted
  // as a target.
  const VmuIniLoadActions actions{[&](int32_t f) { link_.PostFilament(f); },
                                  [&](int32_t code) { return values_.count(code) != 0; },
                                  [&](int32_t code, double value) { link_.SetTargetValue(code, value); }};
  EXPECT_EQ(LoadVmuIniSetFile(path, actions), QxSuccess);
  auto received = ReceivedAtLeast(before + 9);
  received.erase(received.begin(), received.begin() + static_cast<ptrdiff_t>(before));
  EXPECT_EQ(received, (std::vector<std::string>{"PRGCMD_FILAMENTNO 0 0", "14 0 250000", "18 0 12500", "18 0 12500",
                                                "14 0 250000", "18 0 12500", "14 0 250000", "62 0 1250", "7 0 1500"}))
      << "in byte order of the section names: C1 C5 L1 L2 LENS1 LENS2 RF1 SCINT";
}

// The handshake sleeps while it waits for the reply.
TEST_F(VmuMessageExchangeTest, ALateReplyIsAwaitedWithoutSpinning) {
  ASSERT_TRUE(program_.ready());
  // After this knob the test expects Connect to take at least 2900 ms.
  ASSERT_TRUE(program_.Do("hello 3000"));
  const double cpu = CpuSeconds();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(link_.Connect());
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2900));
  // Under 0.3 s of CPU over about 3 s of waiting means the wait sleeps.
  EXPECT_LT(CpuSeconds() - cpu, 0.3);
}

}  // namespace
}  // namespace sorvik::powersupply
