// What the parameter exports make of each kind of recorder reply, and the
// requests they refuse before sending anything.
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "RequestTestSupport.h"
#include "recorder/ParameterHandlers.h"
#include "recorder/RecorderNames.h"
#include "recorder/RecorderStandIn.h"

namespace sorvik::test {
namespace {

constexpr const char* kSetEvent = "SORVIKSetAcquisitionParameter";
constexpr const char* kGetEvent = "SORVIKGetAcquisitionParameter";

// One kind of reply, and what every export makes of it. The parameter
// "Gain" holds "12 mV"; the set sends "15".
struct ReplyCase {
  const char* name;
  std::vector<std::string> commands;  // stand-in set-up
  // Given to _QxSetTimeout. Only TimeOut uses 20 instead of kPeerBudgetMs, so its five gets and
  // one set fail quickly.
  int32_t apiTimeout;
  // On failure this is the error code's name as text, for example "QxTimeout".
  std::string getText;
  // Is 0 whenever no number can be read, including on errors.
  int32_t getInt;
  int32_t intRef;
  int32_t intOut;  // after IntRef (preset 99)
  // Fails in every case, because "12 mV" is neither "true" nor "false". The test also requires b
  // to stay true.
  int32_t boolRef;
  int32_t stringRef;
  std::string stringOut;  // after StringRef (preset "preset")
  // Expected result of _QxSetDaqParameter("Gain", "15").
  int32_t set;
  std::string heldAfterSet;  // the stand-in's value afterwards
};

void PrintTo(const ReplyCase& c, std::ostream* os) { *os << c.name; }

const ReplyCase kReplies[] = {
    {"Echo", {}, kPeerBudgetMs, "12 mV", 12, QxSuccess, 12, QxInvalidValue, QxSuccess, "12 mV", QxSuccess, "15"},
    {"ChangedName",
     {"param Gain unknown"},
     kPeerBudgetMs,
     "QxInvalidParameter",
     0,
     QxInvalidParameter,
     99,
     QxInvalidParameter,
     QxInvalidParameter,
     "preset",
     QxInvalidParameter,
     "12 mV"},
    {"EmptiedValue",
     {"param Gain refuse"},
     kPeerBudgetMs,
     "",
     0,
     QxInvalidValue,
     99,
     QxInvalidValue,
     QxSuccess,
     "",
     QxInvalidValue,
     "12 mV"},
    {"AdjustedValue",
     {"param Gain adjust 14"},
     kPeerBudgetMs,
     "12 mV",
     12,
     QxSuccess,
     12,
     QxInvalidValue,
     QxSuccess,
     "12 mV",
     QxValueAdjusted,
     "14"},
    {"TimeOut",
     {"noreset GetAcquisitionParameter on", "noreset SetAcquisitionParameter on"},
     20,
     "QxTimeout",
     0,
     QxTimeout,
     99,
     QxTimeout,
     QxTimeout,
     "preset",
     QxTimeout,
     "15"},
};

// The value the stand-in holds for `name` ("ok param <name> <behaviour> <value>").
std::string HeldValue(StandInProcess& standIn, const std::string& name) {
  // The first space ends the name and the second ends the behaviour, so the value is everything
  // after it, spaces included. With no reply or fewer than two spaces the result is empty.
  const std::string rest = standIn.Do("param " + name).value_or("");
  const size_t behaviour = rest.find(' ');
  const size_t value = behaviour == std::string::npos ? behaviour : rest.find(' ', behaviour + 1);
  return value == std::string::npos ? std::string() : rest.substr(value + 1);
}

class ParameterReplies : public StandInTest, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(ParameterReplies, EveryExportReadsTheReply) {
  const ReplyCase& c = GetParam();
  StandInProcess standIn;
  ASSERT_TRUE(standIn.ready());
  standIn.Must("param Gain value 12 mV");
  for (const auto& command : c.commands) standIn.Must(command);
  ASSERT_TRUE(_QxSorvikRunning());
  // Set after connecting, so it governs every export below.
  _QxSetTimeout(c.apiTimeout);
  DebugCapture capture;

  // Each of the five getters runs once, which is why TimeOut expects exactly five get time-out
  // lines.
  EXPECT_EQ(std::string(_QxGetDaqParameter("Gain")), c.getText);
  EXPECT_EQ(_QxGetDaqParameterInt("Gain"), c.getInt);
  int32_t i = 99;
  EXPECT_EQ(_QxGetDaqParameterIntRef("Gain", &i), c.intRef);
  EXPECT_EQ(i, c.intOut);
  bool b = true;
  EXPECT_EQ(_QxGetDaqParameterBoolRef("Gain", &b), c.boolRef);
  EXPECT_TRUE(b);
  // 256 bytes holds the longest accepted value, 254 characters, plus its terminator.
  char text[256] = "preset";
  EXPECT_EQ(_QxGetDaqParameterStringRef("Gain", text), c.stringRef);
  EXPECT_EQ(std::string(text), c.stringOut);

  EXPECT_EQ(_QxSetDaqParameter("Gain", "15"), c.set);
  EXPECT_EQ(HeldValue(standIn, "Gain"), c.heldAfterSet);

  // The set reached the recorder as the client wrote it, in every case.
  const auto sets = standIn.LogOf(kSetEvent);
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_EQ(sets[0].Field("AttributeName"), "Gain");
  EXPECT_EQ(sets[0].Field("AttributeObject"), "15");

  const bool timedOut = c.set == QxTimeout;
  // Time-out lines are counted per export name: one for the set and five for the gets.
  EXPECT_EQ(capture.Count("SorvikDll: Timeout in QxSetDaqParameter function\n"), timedOut ? 1 : 0);
  EXPECT_EQ(capture.Count("SorvikDll: Timeout in QxGetDaqParameter function\n"), timedOut ? 5 : 0);
  // A request that timed out is withdrawn.
  EXPECT_FALSE(EventIsSet(kSetEvent));
  EXPECT_FALSE(EventIsSet(kGetEvent));
}

INSTANTIATE_TEST_SUITE_P(Replies, ParameterReplies, ::testing::ValuesIn(kReplies),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

class ParameterRefusals : public StandInTest {};

TEST_F(ParameterRefusals, WithoutRecorder) {
  EXPECT_STREQ(_QxGetDaqParameter("Gain"), "QxDaqRecNotRunning");
  EXPECT_EQ(_QxGetDaqParameterInt("Gain"), 0);
  EXPECT_FALSE(_QxGetDaqParameterBool("Gain"));
  int32_t i = 99;
  EXPECT_EQ(_QxGetDaqParameterIntRef("Gain", &i), QxRecorderNotRunning);
  EXPECT_EQ(i, 99);
  EXPECT_EQ(_QxSetDaqParameter("Gain", "1"), QxRecorderNotRunning);
  EXPECT_EQ(_QxSetDaqParameterDouble("Gain", 1.0), QxRecorderNotRunning);
}

TEST_F(ParameterRefusals, BadArgumentsSendNothing) {
  StandInProcess standIn;
  ASSERT_TRUE(standIn.ready());
  ASSERT_TRUE(_QxSorvikRunning());
  // Lengths on each side of the limits: a 127-character name and a 255-character value are
  // refused, while 126 and 254 are accepted.
  const std::string name126(126, 'n');
  const std::string name127(127, 'n');
  const std::string value254(254, 'v');
  const std::string value255(255, 'v');
  // Store mode keeps the long value, so the get below reads it back.
  standIn.Must("param " + name126 + " store");

  // A null or over-long name gives QxInvalidParameter, a null or over-long value gives
  // QxInvalidValue, and a null output pointer gives QxError.
  EXPECT_EQ(_QxSetDaqParameter(nullptr, "1"), QxInvalidParameter);
  EXPECT_EQ(_QxSetDaqParameterInt(nullptr, 1), QxInvalidParameter);
  EXPECT_EQ(_QxSetDaqParameter("Gain", nullptr), QxInvalidValue);
  EXPECT_EQ(_QxSetDaqParameter(name127.c_str(), "1"), QxInvalidParameter);
  EXPECT_EQ(_QxSetDaqParameterBool(name127.c_str(), true), QxInvalidParameter);
  EXPECT_EQ(_QxSetDaqParameter("Gain", value255.c_str()), QxInvalidValue);
  EXPECT_STREQ(_QxGetDaqParameter(nullptr), "QxInvalidParameter");
  EXPECT_STREQ(_QxGetDaqParameter(name127.c_str()), "QxInvalidParameter");
  int32_t i = 0;
  EXPECT_EQ(_QxGetDaqParameterIntRef(nullptr, &i), QxInvalidParameter);
  EXPECT_EQ(_QxGetDaqParameterIntRef("Gain", nullptr), QxError);
  EXPECT_EQ(_QxGetDaqParameterStringRef("Gain", nullptr), QxError);
  EXPECT_TRUE(standIn.Log().empty());

  // The longest name and value pass whole.
  EXPECT_EQ(_QxSetDaqParameter(name126.c_str(), value254.c_str()), QxSuccess);
  EXPECT_EQ(std::string(_QxGetDaqParameter(name126.c_str())), value254);
  char text[256];
  // Filling with 'x' shows that the getter wrote a terminator right after the 254 characters.
  std::memset(text, 'x', sizeof text);
  EXPECT_EQ(_QxGetDaqParameterStringRef(name126.c_str(), text), QxSuccess);
  EXPECT_EQ(std::string(text), value254);
}

TEST_F(ParameterRefusals, SetsWaitForTheEndOfAnAcquisitionGetsDoNot) {
  StandInProcess standIn;
  ASSERT_TRUE(standIn.ready());
  StartAcquisition(standIn);
  EXPECT_EQ(_QxSetDaqParameter("NbrBufs", "3"), QxAcquisitionActive);
  EXPECT_EQ(_QxSetDaqParameterInt("NbrBufs", 3), QxAcquisitionActive);
  EXPECT_TRUE(standIn.LogOf(kSetEvent).empty());
  EXPECT_EQ(_QxGetDaqParameterInt("NbrBufs"), 10);
}

// Several threads of one process asking at once each keep their own text,
// even after the others have asked again.
TEST_F(ParameterRefusals, ConcurrentGetsKeepTheirOwnTexts) {
  StandInProcess standIn;
  ASSERT_TRUE(standIn.ready());
  constexpr int kThreads = 4;
  constexpr int kRounds = 10;
  for (int t = 0; t < kThreads; ++t) {
    standIn.Must("param Thread" + std::to_string(t) + " value text of " + std::to_string(t));
  }
  ASSERT_TRUE(_QxSorvikRunning());

  // Each reply is compared only after all kThreads threads have fetched in the same round, so a
  // reply buffer shared across threads would show as a mismatch.
  std::barrier sync(kThreads);
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const std::string name = "Thread" + std::to_string(t);
      const std::string expected = "text of " + std::to_string(t);
      for (int r = 0; r < kRounds; ++r) {
        const char* reply = _QxGetDaqParameter(name.c_str());
        // Every other thread has fetched its own text since.
        sync.arrive_and_wait();
        sync.arrive_and_wait();
        // A std::string compared with a const char* compares the text behind the pointer, not the
        // pointer itself.
        if (expected != reply) ++mismatches;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(mismatches.load(), 0);
  // Every round of every thread sends one get: 4 × 10 = 40 logged requests.
  EXPECT_EQ(standIn.LogOf(kGetEvent).size(), static_cast<size_t>(kThreads * kRounds));
}

// A reply that cannot be read back must not pass for a value: the caller
// gets the time-out, never the text of the call before. The recorder here
// runs in process so it can take the descriptor mutex right after serving.
TEST(ParameterReadBack, FailedReadBackReportsTheTimeOut) {
  // Counts recorder lines that begin with "released". Each timed-out request below waits for one
  // more.
  std::atomic<int> released{0};
  sim::RecorderStandIn recorder(sim::RecorderConfig{}, [&](const std::string& line) {
    if (line.rfind("released", 0) == 0) ++released;
  });
  ASSERT_TRUE(recorder.Open());
  ASSERT_TRUE(_QxSorvikRunning());
  // Served by the default handlers, which shows the link works before the handler is replaced.
  EXPECT_STREQ(_QxGetDaqParameter("DaqName"), "StandIn digitiser");

  _QxSetTimeout(50);
  // The handler writes "served" into the descriptor and then keeps the descriptor mutex, so the
  // client cannot read the reply within its 50 ms.
  recorder.SetHandler(sim::kGetParameterEvent, [](sim::RequestContext& ctx) {
    ctx.WithDescriptor([](SharedMemoryDescriptor& d) { std::strcpy(d.AttributeObject, "served"); });
    ctx.recorder().HoldMutex(sim::kDescriptorMutex, 1000);
  });
  // The caller gets QxTimeout, not "served" and not the earlier "StandIn digitiser".
  EXPECT_STREQ(_QxGetDaqParameter("DaqName"), "QxTimeout");
  // Waiting for the hold to end keeps the next request from meeting a mutex that is still held.
  ASSERT_TRUE(WaitFor([&] { return released.load() == 1; }));
  int32_t i = 7;
  // The Ref form times out the same way and leaves i at 7.
  EXPECT_EQ(_QxGetDaqParameterIntRef("DaqName", &i), QxTimeout);
  EXPECT_EQ(i, 7);
  ASSERT_TRUE(WaitFor([&] { return released.load() == 2; }));

  // Restoring the default handlers shows that requests succeed again after the timed-out ones.
  sim::InstallParameterHandlers(recorder);
  EXPECT_STREQ(_QxGetDaqParameter("DaqName"), "StandIn digitiser");
  _QxCleanupDll();
}

}  // namespace
}  // namespace sorvik::test
