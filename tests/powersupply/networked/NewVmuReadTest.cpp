// The device thread's reads against sorvikvmu-standin without an update
// stream: scaling, "ERR" readings on an injected clock, lost and regained
// connection, the polling rate.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "NewVmuExchangeSupport.h"
#include "TestSupport.h"
#include "networked/NewVmu.h"

namespace sorvik::powersupply {
namespace {

using test::kLens1MonSdo;
using test::kLens1SetSdo;

class NewVmuReadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(standIn_.ready());
    // Each test starts from the same tick, which the ERR grace steps below are offsets from.
    clock_.now = 1000000;
  }
  void Connect() {
    ASSERT_TRUE(vmu_.Connect(standIn_.Address(), 0));
    // Confirms the polling path: without a stream every cycle reads every value.
    ASSERT_FALSE(vmu_.webSocketUp());
  }
  // Returns a copy of the module record, so a later poll cannot change what a test is checking.
  VmuModule Module(const std::string& name) { return vmu_.Modules().at(name); }

  test::VmuStandIn standIn_{{"--no-ws"}};
  test::ManualClock clock_;
  test::DebugCapture capture_;
  CNewVmu vmu_{[this] { return clock_(); }};
};

TEST_F(NewVmuReadTest, PolledValuesAreScaled) {
  Connect();
  // Traced values: LENS1 raw 12345 with scale 100 gives 123.45; mantissa 1500 with scale 1000 and
  // exponent -6 gives 1.5e-6; RFAMP's decimal 12.25 passes through unchanged.
  standIn_.Must(std::string("set ") + kLens1MonSdo + " 12345");
  standIn_.Must(std::string("set ") + test::kPressureMantSdo + " 1500");
  standIn_.Must(std::string("set ") + test::kPressureExpSdo + " -6");
  standIn_.Must(std::string("set ") + test::kRfAmpMonSdo + " 12.25");
  // Values change only after the next poll cycle, so the check waits instead of reading at once.
  EXPECT_TRUE(test::WaitFor([&] {
    const auto modules = vmu_.Modules();
    return modules.at("LENS1").monitorValue == 123.45 && modules.at("PRESSURE").monitorValue == 1.5e-6 &&
           modules.at("RFAMP").monitorValue == 12.25;
  }));
}

// Without the update stream every value is read every cycle: 200 ms less
// what the whole 50 ms sleep steps leave over, so five to seven a second.
TEST_F(NewVmuReadTest, PollsAboutFiveTimesASecond) {
  Connect();
  const size_t from = standIn_.Log().size();
  const auto start = std::chrono::steady_clock::now();
  // At 5 to 7 reads a second, ten reads take about 1.4 to 2 s. The 1.2 to 3 s bounds below leave
  // room for scheduling.
  const auto log = test::WaitForReads(standIn_, from, 10);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(log.empty());
  EXPECT_GE(took, std::chrono::milliseconds(1200));
  EXPECT_LE(took, std::chrono::milliseconds(3000));
  // Every read contains LENS1's monitor SDO, so each cycle asks for everything, not only the
  // two-part value.
  for (const std::string& read : test::Reads(log, from)) {
    EXPECT_NE(read.find(kLens1MonSdo), std::string::npos) << read;
  }
}

TEST_F(NewVmuReadTest, ErrCountsAtOnceOnlyWithoutAGoodValue) {
  // The set value reads ERR from the connect's first read on, so there is no good value and the
  // error counts at once.
  standIn_.Must(std::string("err ") + kLens1SetSdo + " on");
  Connect();
  EXPECT_TRUE(Module("LENS1").setErr) << "never had a good value";
  EXPECT_FALSE(Module("LENS1").monitorErr);

  standIn_.Must(std::string("err ") + kLens1MonSdo + " on");
  const std::string line =
      "CNewVmu::UpdateValuesFromResponse: \"ERR\" value received for more than one minute (mon: Lens 1 (ion guide))\n";
  for (uint32_t after : {0u, 30000u, 59000u}) {
    clock_.now = 1000000 + after;
    const size_t from = standIn_.Log().size();
    // Waiting for two reads ensures at least one whole cycle ran with the new clock value.
    ASSERT_FALSE(test::WaitForReads(standIn_, from, 2).empty());
    EXPECT_FALSE(Module("LENS1").monitorErr) << after;
  }
  EXPECT_EQ(capture_.Count(line), 0);
  // 61 s after the first tick is past the one-minute grace, so the next poll sets the error and
  // logs the line.
  clock_.now = 1000000 + 61000;
  EXPECT_TRUE(test::WaitFor([&] { return Module("LENS1").monitorErr; }));
  EXPECT_GE(capture_.Count(line), 1);
}

// More than ten unusable reads in a row (no reply, or a reply that holds no
// values) : the device counts as gone until a read succeeds again.
TEST_F(NewVmuReadTest, ElevenUnusableReadsClearConnected) {
  struct Case {
    const char* fault;
    const char* mend;
    const char* line;
  };
  const Case cases[] = {
      {"drop /cgi-bin/readsdo on", "drop /cgi-bin/readsdo off", "CNewVmu::ReadAllSdo: HTTP get failed\n"},
      {"reads nonjson", "reads ok", "CNewVmu::UpdateValuesFromResponse: cJSON_Parse failed\n"},
      {"reads scalar", "reads ok", "CNewVmu::UpdateValuesFromResponse: invalid JSON type\n"},
  };
  Connect();
  for (const Case& c : cases) {
    // Clearing per case keeps the counts below to this fault alone.
    capture_.Clear();
    standIn_.Must(c.fault);
    bool early = false;
    EXPECT_TRUE(test::WaitFor(
        [&] {
          if (vmu_.connected()) return false;
          // Records whether connected was cleared while the failure count was still within
          // kMaxReadFailures. That must never happen, so the flag clears only after eleven or more
          // failures.
          early = early || vmu_.readFailures() <= CNewVmu::kMaxReadFailures;
          return true;
        },
        std::chrono::seconds(15)))
        << c.fault;
    EXPECT_FALSE(early) << c.fault;
    EXPECT_GE(vmu_.readFailures(), 11) << c.fault;
    EXPECT_EQ(vmu_.GetStatus() & 1u, 0u) << c.fault;
    EXPECT_GE(capture_.Count("CNewVmu::ThreadExecute:ReadRcMonitorValues failed\n"), 11) << c.fault;
    EXPECT_GE(capture_.Count(c.line), 11) << c.fault;

    // One good read must bring connected back and reset the failure count to 0.
    standIn_.Must(c.mend);
    EXPECT_TRUE(test::WaitFor([&] { return vmu_.connected(); })) << c.fault;
    EXPECT_EQ(vmu_.readFailures(), 0) << c.fault;
  }
}

}  // namespace
}  // namespace sorvik::powersupply
