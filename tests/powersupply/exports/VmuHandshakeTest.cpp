// The connect and disconnect hand-shake of the power-supply exports with the
// update thread, against sorvikvmu-standin in its own process.
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <filesystem>
#include <fstream>
#include <string>

#include "SorvikDll.h"
#include "TestSupport.h"
#include "VmuStandIn.h"
#include "link/Library.h"

namespace sorvik::powersupply {
namespace {

using Clock = std::chrono::steady_clock;

int VmuCfgRequests(test::VmuStandIn& standIn) {
  int n = 0;
  for (const auto& line : standIn.Log()) n += line.text == "/vmu.cfg" ? 1 : 0;
  return n;
}

class VmuHandshakeTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(standIn_.ready()); }
  void TearDown() override { _QxCleanupDll(); }

  test::VmuStandIn standIn_;
  test::DebugCapture capture_;
};

TEST_F(VmuHandshakeTest, SameTargetTwiceConnectsOnceOtherTargetIsRefused) {
  const std::string host = standIn_.Address();
  EXPECT_EQ(_QxVmuConnect2(host.c_str(), 1), QxSuccess);
  EXPECT_EQ(_QxVmuConnect2(host.c_str(), 1), QxSuccess);
  EXPECT_EQ(VmuCfgRequests(standIn_), 1);

  EXPECT_EQ(_QxVmuConnect2("127.0.0.2", 1), QxError);
  EXPECT_EQ(_QxVmuConnect2(host.c_str(), 257), QxError);
  EXPECT_EQ(capture_.Count("SorvikDll::QxVmuConnect2: Failed to connect to 127.0.0.2 (type: 1). VMU already "
                           "connected to " +
                           host + " (type: 1). You'll need to disconnect first if you want to change host or type.\n"),
            1);
  EXPECT_EQ(capture_.CountContaining("Failed to connect to " + host + " (type: 257)"), 1);
  EXPECT_EQ(VmuCfgRequests(standIn_), 1);
  uint32_t status = 0;
  EXPECT_EQ(_QxVmuGetStatus(&status), QxSuccess);
  EXPECT_EQ(status & 1u, 1u);

  // After a disconnect the exports find no link, and another target may
  // connect.
  EXPECT_EQ(_QxVmuDisconnect(), QxSuccess);
  int32_t count = 0;
  EXPECT_EQ(_QxVmuGetStatus(&status), QxError);
  EXPECT_EQ(_QxVmuGetNbrModules(&count), QxError);
  EXPECT_EQ(_QxVmuInitialize(), QxError);
  EXPECT_EQ(_QxVmuConnect2(host.c_str(), 257), QxSuccess);
  EXPECT_EQ(VmuCfgRequests(standIn_), 2);
}

// A caller's host is quoted with its control characters as '?', so a line
// break cannot end the refusal line and forge another.
TEST_F(VmuHandshakeTest, RefusalLineShowsControlCharactersOfTheHostAsQuestionMarks) {
  const std::string host = standIn_.Address();
  ASSERT_EQ(_QxVmuConnect2(host.c_str(), 1), QxSuccess);
  EXPECT_EQ(_QxVmuConnect2("127.0.0.2\r\nSorvikDll: forged\x7F\t", 1), QxError);
  EXPECT_EQ(capture_.Count("SorvikDll::QxVmuConnect2: Failed to connect to 127.0.0.2??SorvikDll: forged?? (type: 1). "
                           "VMU already connected to " +
                           host + " (type: 1). You'll need to disconnect first if you want to change host or type.\n"),
            1);
  for (const std::string& line : capture_.Lines()) {
    EXPECT_EQ(line.find_first_of("\r\t\x7F"), std::string::npos) << line;
    const size_t lineBreak = line.find('\n');
    EXPECT_TRUE(lineBreak == std::string::npos || lineBreak + 1 == line.size()) << line;
  }
}

// With nothing connected there is no link to wait for: the answer comes
// well before the hand-shake's wait for a link to go (5 s) would end.
TEST_F(VmuHandshakeTest, DisconnectWithNothingConnectedAnswersAtOnce) {
  uint32_t status = 0;
  ASSERT_EQ(_QxVmuGetStatus(&status), QxError);  // loads the library's state first
  const auto start = Clock::now();
  EXPECT_EQ(_QxVmuDisconnect(), QxSuccess);
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(2500));
}

// A connect that fails ends the wait as soon as the update thread says so.
TEST_F(VmuHandshakeTest, FailedConnectsAnswerErrorInTime) {
  struct Case {
    const char* ip;
    int32_t type;
  };
  const Case cases[] = {
      {"127.0.0.1:1", 1},  // nothing listens there
      {"127.0.0.1", 3},    // no device of type 3
  };
  for (const Case& c : cases) {
    const auto start = Clock::now();
    EXPECT_EQ(_QxVmuConnect2(c.ip, c.type), QxError) << c.ip;
    // Bounded by the 5 s handshake wait; the rest is room for a busy machine.
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(8000)) << c.ip;
    uint32_t status = 0;
    EXPECT_EQ(_QxVmuGetStatus(&status), QxError) << c.ip;
  }
}

TEST_F(VmuHandshakeTest, UnusableArgumentsAreRefusedBeforeAnyRequest) {
  EXPECT_EQ(_QxVmuConnect2(nullptr, 1), QxError);
  for (const int32_t type : {INT_MIN, -10001}) {
    EXPECT_EQ(_QxVmuConnect2(standIn_.Address().c_str(), type), QxError) << type;
    EXPECT_EQ(capture_.Count("SorvikDll::QxVmuConnect2: invalid type word " + std::to_string(type) + "\n"), 1);
  }
  EXPECT_EQ(VmuCfgRequests(standIn_), 0);
}

// The option of the type word is the ion mode of a device without IONMODE:
// one that selects none of its ranges fails the connect.
TEST(VmuHandshakeOptionTest, OptionWithoutARangeFailsTheConnect) {
  const std::string dir = test::TempDir() + "/onemode";
  std::filesystem::create_directory(dir);
  std::ofstream(dir + "/vmu.cfg")
      << R"([{"ID":"LENS_SET","TYPE":"SET","CAN":"1F64010104","DIGITS":"1","MIN":"-10","MAX":"10"}])";
  std::ofstream(dir + "/vmu1rc.cfg") << R"([{"ID":"LENS_SET","VMU1RC":4,"MIN":["-10"],"MAX":["10"]}])";
  test::VmuStandIn standIn({"--config-dir=" + dir});
  ASSERT_TRUE(standIn.ready());
  test::DebugCapture capture;
  const std::string host = standIn.Address();
  EXPECT_EQ(_QxVmuConnect2(host.c_str(), 0x0101), QxError);
  EXPECT_TRUE(capture.Contains("VmuRc::Connect: option 1 selects no range of the device\n"));
  EXPECT_EQ(_QxVmuConnect2(host.c_str(), 0x0001), QxSuccess);
  _QxCleanupDll();
}

}  // namespace
}  // namespace sorvik::powersupply
