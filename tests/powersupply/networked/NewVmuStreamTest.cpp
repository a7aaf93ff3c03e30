// The update stream against sorvikvmu-standin: pushed frames, pings, the
// packet rate, and polling once the stream has closed.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "NewVmuExchangeSupport.h"
#include "TestSupport.h"
#include "networked/NewVmu.h"

namespace sorvik::powersupply {
namespace {

using test::kLens1MonSdo;

class NewVmuStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(standIn_.ready());
    ASSERT_TRUE(vmu_.Connect(standIn_.Address(), 0));
    ASSERT_TRUE(vmu_.webSocketUp());
    // Frames reach the client once the stand-in counts the connection as
    // its own; that first frame carries every value unchanged.
    ASSERT_TRUE(test::WaitFor([&] { return standIn_.Do("push") == "1"; }));
    connectLog_ = standIn_.Log().size();
  }
  double Lens1Monitor() { return vmu_.Modules().at("LENS1").monitorValue; }

  test::VmuStandIn standIn_;
  test::ManualClock clock_;
  test::DebugCapture capture_;
  CNewVmu vmu_{[this] { return clock_(); }};
  size_t connectLog_ = 0;
};

// With the stream up, values arrive as frames; reads after the connect
// only fetch what the stream does not keep fresh: the two-part monitor
// value, whose readings leave the monitor's age alone.
TEST_F(NewVmuStreamTest, PushedFramesChangeValuesWithoutReads) {
  standIn_.Must(std::string("set ") + kLens1MonSdo + " 5555");
  EXPECT_TRUE(test::WaitFor([&] { return Lens1Monitor() == 55.55; }));
  const auto log = test::WaitForReads(standIn_, connectLog_, 5);
  ASSERT_FALSE(log.empty());
  for (const std::string& read : test::Reads(log, connectLog_)) {
    EXPECT_EQ(read, std::string("/cgi-bin/readsdo?") + test::kPressureMantSdo + "&" + test::kPressureExpSdo);
  }
}

TEST_F(NewVmuStreamTest, PingIsAnsweredWithTheSamePayload) {
  EXPECT_EQ(standIn_.Do("ping abc"), "1");
  EXPECT_TRUE(test::WaitFor([&] {
    for (const auto& entry : standIn_.Log()) {
      if (entry.scheme == "ws" && entry.text == "pong abc") return true;
    }
    return false;
  }));
}

TEST_F(NewVmuStreamTest, PacketRateIsLoggedEveryTenSeconds) {
  auto rateLines = [&] { return capture_.CountContaining("CNewVmu::ws_data_handler: current packet rate: "); };
  // Each value change is one frame; the first frame (SetUp's) starts the
  // measurement.
  auto frame = [&](int value) {
    standIn_.Must(std::string("set ") + kLens1MonSdo + " " + std::to_string(value));
    return test::WaitFor([&] { return Lens1Monitor() == value / 100.0; });
  };
  for (int value = 1; value <= 5; ++value) ASSERT_TRUE(frame(value));
  EXPECT_EQ(rateLines(), 0);
  clock_.now = clock_.now + 10001;
  ASSERT_TRUE(frame(6));
  // The handler logs the rate after it applied the frame.
  EXPECT_TRUE(test::WaitFor([&] { return rateLines() == 1; }));
  // Six frames since the measurement started, in 10.001 s.
  EXPECT_TRUE(capture_.Contains("current packet rate: 0.6 packets/s\n"));
}

// Frames that nest deeper than any device text would overflow the small
// stack of CivetWeb's client thread inside cJSON: each is "not JSON",
// logged, and changes nothing; the stream goes on.
TEST_F(NewVmuStreamTest, DeeplyNestedFrameIsNotJson) {
  const std::string frames[] = {std::string(5000, '['), R"({"CAN":"x","VAL":)" + std::string(5000, '{')};
  for (const std::string& frame : frames) {
    capture_.Clear();
    const auto before = vmu_.Modules().at("LENS1");
    EXPECT_EQ(standIn_.Do("frame " + frame), "1");
    EXPECT_TRUE(capture_.WaitForContaining("CNewVmu::UpdateValuesFromResponse: " + frame));
    EXPECT_TRUE(capture_.Contains("CNewVmu::UpdateValuesFromResponse: cJSON_Parse failed\n"));
    EXPECT_EQ(Lens1Monitor(), before.monitorValue);
    EXPECT_EQ(vmu_.Modules().at("LENS1").setValue, before.setValue);
    EXPECT_TRUE(vmu_.webSocketUp());
  }
  standIn_.Must(std::string("set ") + kLens1MonSdo + " 4242");
  EXPECT_TRUE(test::WaitFor([&] { return Lens1Monitor() == 42.42; }));
}

// A closed stream is not reopened: every value is polled again.
TEST_F(NewVmuStreamTest, ClosedStreamBringsPollingBack) {
  EXPECT_EQ(standIn_.Do("wsclose"), "1");
  EXPECT_TRUE(test::WaitFor([&] { return !vmu_.webSocketUp(); }));
  const size_t from = standIn_.Log().size();
  const auto log = test::WaitForReads(standIn_, from, 3);
  std::vector<std::string> reads = test::Reads(log, from);
  // A cycle already under way when the stream closed may still ask for the
  // two-part value alone; every cycle after it asks for everything.
  if (!reads.empty() && reads.front().find(kLens1MonSdo) == std::string::npos) reads.erase(reads.begin());
  ASSERT_FALSE(reads.empty());
  for (const std::string& read : reads) {
    EXPECT_NE(read.find(kLens1MonSdo), std::string::npos) << read;
  }
  standIn_.Must(std::string("set ") + kLens1MonSdo + " 4242");
  EXPECT_TRUE(test::WaitFor([&] { return Lens1Monitor() == 42.42; }));
  int streams = 0;
  for (const auto& entry : standIn_.Log()) streams += entry.text == "/v1/updates_ws" ? 1 : 0;
  EXPECT_EQ(streams, 1);
}

}  // namespace
}  // namespace sorvik::powersupply
