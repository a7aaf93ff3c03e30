// The login variant behind the facade (device type 2): the exports through
// the update thread, and the facade's own servicing and sets, against the
// stand-in in its own process. The credential comes from SorvikDll's
// settings file, which allows 127.0.0.1 only.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "SorvikDll.h"
#include "TestSupport.h"
#include "Vmu2OStandIn.h"
#include "facade/VmuRc.h"
#include "link/Library.h"

namespace sorvik::powersupply {
namespace {

using ::testing::Contains;
using ::testing::Each;
using ::testing::IsEmpty;
using ::testing::StartsWith;

constexpr int32_t kLoginVariant = 2;
constexpr int32_t kLens = 20;  // LENS1: -50 to 2000 V positive, -2000 to 50 V negative
constexpr uint32_t kConnected = 1;
constexpr uint32_t kInitialized = 2;
constexpr uint32_t kShutDown = 4;
constexpr uint32_t kChangeable = 8 | 16;
constexpr uint32_t kPositive = 2u << 5;
constexpr uint32_t kNegative = 3u << 5;

class Vmu2OFacadeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteLoginSettings();
    ASSERT_TRUE(device_.ready());
  }
  void TearDown() override { _QxCleanupDll(); }

  int32_t Connect() { return _QxVmuConnect2(device_.Address().c_str(), kLoginVariant); }
  static uint32_t Status() {
    uint32_t status = 0;
    EXPECT_EQ(_QxVmuGetStatus(&status), QxSuccess);
    return status;
  }
  // The set requests the device received after its first `from` entries.
  std::vector<std::string> Sets(size_t from) {
    std::vector<std::string> sets;
    for (const std::string& q : device_.Queries(from)) {
      if (q.rfind("set=", 0) == 0) sets.push_back(q);
    }
    return sets;
  }
  int CountOf(const std::string& query) {
    const auto queries = device_.Queries();
    return static_cast<int>(std::count(queries.begin(), queries.end(), query));
  }

  test::DebugCapture capture_;
  Vmu2OStandIn device_;
};

TEST_F(Vmu2OFacadeTest, ConnectsWithTheSettingsCredentialAndAnswersFromItsValues) {
  ASSERT_EQ(Connect(), QxSuccess);
  EXPECT_EQ(Connect(), QxSuccess) << "already linked";
  EXPECT_EQ(Status(), kConnected | kShutDown | kChangeable | kPositive);
  EXPECT_EQ(device_.Queries().front(), "login=user+***+write");

  int32_t count = 0;
  ASSERT_EQ(_QxVmuGetNbrModules(&count), QxSuccess);
  EXPECT_EQ(count, 3) << "the modules with a module code";
  std::vector<int32_t> codes(3, -1);
  ASSERT_EQ(_QxVmuGetModuleCodes(codes.data(), 3), QxSuccess);
  EXPECT_EQ(codes, (std::vector<int32_t>{14, 20, 62}));

  double minimum = 0;
  double maximum = 0;
  EXPECT_EQ(_QxVmuGetModuleLimits(kLens, &minimum, &maximum), QxSuccess);
  EXPECT_EQ(minimum, -50.0);
  EXPECT_EQ(maximum, 2000.0);
  EXPECT_EQ(_QxVmuGetModuleLimits(62, &minimum, &maximum), QxError) << "a module without limits";
  EXPECT_EQ(_QxVmuGetModuleLimits(999, &minimum, &maximum), QxOutOfBounds);
  // The value exports serve the networked device only.
  double value = -1;
  EXPECT_EQ(_QxVmuGetMonitorValue(62, &value), QxError);
  EXPECT_EQ(_QxVmuSetTargetValue(kLens, 1.0), QxError);
  uint32_t nmt = 0;
  EXPECT_EQ(_QxVmuGetNmtState(kLens, &nmt), QxError);

  // The filament is the facade's own here.
  int32_t filament = 0;
  EXPECT_EQ(_QxVmuGetActiveFilament(&filament), QxSuccess);
  EXPECT_EQ(filament, -1);
  EXPECT_EQ(_QxVmuSetActiveFilament(1), QxSuccess);
  EXPECT_EQ(_QxVmuGetActiveFilament(&filament), QxSuccess);
  EXPECT_EQ(filament, 1);
  EXPECT_EQ(_QxVmuSetAllVoltages(), QxSuccess);
  EXPECT_EQ(_QxVmuIonModeShutdown(), QxSuccess);
  EXPECT_THAT(Sets(0), IsEmpty());

  // The update thread reads the values again now and then.
  const int reads = CountOf("getall&UUID=***");
  EXPECT_TRUE(test::WaitFor([&] { return CountOf("getall&UUID=***") >= reads + 2; }));
}

TEST_F(Vmu2OFacadeTest, StatusFollowsInitialiseAndShutdownInNegativeMode) {
  device_.device().Must("polarity neg");
  ASSERT_EQ(Connect(), QxSuccess);
  EXPECT_EQ(Status(), kConnected | kShutDown | kChangeable | kNegative);
  EXPECT_EQ(_QxVmuInitialize(), QxSuccess);
  EXPECT_EQ(Status(), kConnected | kInitialized | kChangeable | kNegative);
  EXPECT_EQ(_QxVmuShutdown(), QxSuccess);
  EXPECT_EQ(Status(), kConnected | kShutDown | kChangeable | kNegative);
  double minimum = 0;
  double maximum = 0;
  EXPECT_EQ(_QxVmuGetModuleLimits(kLens, &minimum, &maximum), QxSuccess);
  EXPECT_EQ(minimum, -2000.0);
  EXPECT_EQ(maximum, 50.0);
  EXPECT_EQ(capture_.CountContaining(": failed\n"), 0);
}

// A command the device refuses still answers QxSuccess; only the line and
// the unchanged status tell.
TEST_F(Vmu2OFacadeTest, RefusedCommandsShowInTheirLineAndTheStatus) {
  ASSERT_EQ(Connect(), QxSuccess);
  device_.device().Must("fault 7");
  const uint32_t before = Status();
  EXPECT_EQ(_QxVmuInitialize(), QxSuccess);
  EXPECT_EQ(capture_.Count("VmuRc::Initialize: failed\n"), 1);
  EXPECT_EQ(Status(), before);
  EXPECT_EQ(_QxVmuShutdown(), QxSuccess);
  EXPECT_EQ(capture_.Count("VmuRc::Shutdown: failed\n"), 1);
  EXPECT_EQ(Status(), before);
}

TEST_F(Vmu2OFacadeTest, IonModeChanges) {
  device_.device().Must("polarity neg");
  ASSERT_EQ(Connect(), QxSuccess);
  const size_t from = device_.LogSize();
  EXPECT_EQ(_QxVmuChangeIonMode(1), QxSuccess);
  EXPECT_EQ(capture_.Count("CVmu2O::Vmu1SetIonMode: no change of ion mode required, skipping"), 1);
  EXPECT_THAT(Sets(from), IsEmpty());

  // Already shut down, so no pause: MODE, IONMODE, then the init values.
  EXPECT_EQ(_QxVmuChangeIonMode(0), QxSuccess);
  EXPECT_EQ(Status(), kConnected | kInitialized | kChangeable | kPositive);
  const std::vector<std::string> sets = Sets(from);
  ASSERT_GE(sets.size(), 2u);
  EXPECT_THAT(sets[0], StartsWith("set=MODE+3&"));
  EXPECT_THAT(sets[1], StartsWith("set=IONMODE+1&"));
}

// A tripped interlock is confirmed once at connect; a clear one is not.
TEST_F(Vmu2OFacadeTest, InterlockIsConfirmedWhenItsMonitorIsNotZero) {
  device_.device().Must("interlock 1");
  ASSERT_EQ(Connect(), QxSuccess);
  EXPECT_EQ(CountOf("set=INTERLOCK+1&UUID=***"), 1);
  ASSERT_EQ(_QxVmuDisconnect(), QxSuccess);
  ASSERT_EQ(Connect(), QxSuccess);
  EXPECT_EQ(CountOf("set=INTERLOCK+1&UUID=***"), 1) << "confirmed by now";
}

TEST_F(Vmu2OFacadeTest, DisconnectLogsOutAndNoLineShowsTheSecrets) {
  ASSERT_EQ(Connect(), QxSuccess);
  device_.device().Must("fault 7");
  EXPECT_EQ(_QxVmuInitialize(), QxSuccess);  // failure lines with their requests
  ASSERT_EQ(_QxVmuDisconnect(), QxSuccess);
  EXPECT_EQ(device_.Queries().back(), "logout&UUID=***");
  EXPECT_THAT(device_.SessionLines(), Each(testing::EndsWith(" closed")));
  uint32_t status = 0;
  EXPECT_EQ(_QxVmuGetStatus(&status), QxError);

  std::vector<std::string> secrets = device_.SessionIds();
  ASSERT_FALSE(secrets.empty());
  secrets.push_back(kTestPassword);
  for (const std::string& line : capture_.Lines()) {
    for (const std::string& secret : secrets) EXPECT_EQ(line.find(secret), std::string::npos) << line;
  }
}

// A host outside the settings' list never gets the credential; a login the
// device answers with no session fails the connect.
TEST_F(Vmu2OFacadeTest, FailedConnects) {
  const std::string unlisted = "localhost:" + std::to_string(device_.device().port());
  EXPECT_EQ(_QxVmuConnect2(unlisted.c_str(), kLoginVariant), QxError);
  EXPECT_THAT(device_.Queries(), IsEmpty());

  device_.device().Must("login nonjson");
  EXPECT_EQ(Connect(), QxError);
  EXPECT_EQ(capture_.Count("VmuRc::Connect: failed to connect to VMU2O\n"), 2);
  uint32_t status = 0;
  EXPECT_EQ(_QxVmuGetStatus(&status), QxError);
}

// The facade itself: a set through the range check shows in its map at
// once; the client's own thread reads the values again.
TEST_F(Vmu2OFacadeTest, FacadeSetsWithinRangeAndItsClientReadsAgain) {
  VmuRc vmu(device_.Address(), kLoginVariant);
  ASSERT_TRUE(vmu.Connect());
  EXPECT_DOUBLE_EQ(vmu.GetMonitorValue(62), 23.45);
  EXPECT_TRUE(vmu.SetTargetValue(kLens, 2.5));
  EXPECT_EQ(vmu.GetTargetValue(kLens), 2.5);
  EXPECT_EQ(vmu.GetLastSetValue(kLens), 2.5);
  for (const double refused : {5000.0, std::nan("")}) {
    capture_.Clear();
    EXPECT_FALSE(vmu.SetTargetValue(kLens, refused)) << refused;
    EXPECT_THAT(capture_.Lines(), Contains("failed to set target value\n")) << refused;
    EXPECT_EQ(vmu.GetTargetValue(kLens), 2.5) << refused;
  }
  EXPECT_THAT(Sets(0), testing::ElementsAre("set=LENS1+2500&UUID=***"));

  const int reads = CountOf("getall&UUID=***");
  for (int round = 0; round < 20; ++round) vmu.ProcessMsgQueue();
  EXPECT_TRUE(test::WaitFor([&] { return CountOf("getall&UUID=***") >= reads + 2; }));
  EXPECT_TRUE(vmu.connected());
  EXPECT_TRUE(vmu.SaveSetFile(test::TempDir() + "/none.ini"));
  EXPECT_EQ(vmu.LoadSetFile(test::TempDir() + "/none.ini", {}), QxSuccess);
  std::ifstream none(test::TempDir() + "/none.ini");
  EXPECT_FALSE(none.good()) << "the variant has no set file";
}

// A request the device holds up (for a minute, longer than the client's
// 5 s transfer limit), the client's own read or a command's set, holds up
// neither the update thread's servicing nor the other exports: while it is
// still outstanding they answer from what is known, and no line of the
// request's end, nor of a late servicing round, has been written. Taking
// the link down cuts the request short and still logs out.
TEST_F(Vmu2OFacadeTest, HeldUpRequestHoldsUpNoOtherExportAndNoServicing) {
  struct Case {
    const char* query;
    int32_t (*command)();  // null: the client's own read
  };
  const Case cases[] = {{"getall", nullptr}, {"set", &_QxVmuInitialize}};
  for (const Case& c : cases) {
    ASSERT_EQ(Connect(), QxSuccess) << c.query;
    device_.device().Must(std::string("delay ") + kLoginPath + "?" + c.query + " 60000");
    const size_t from = device_.LogSize();
    capture_.Clear();
    std::thread command([&] {
      if (c.command != nullptr) c.command();
    });
    const bool held = test::WaitFor([&] {
      const auto queries = device_.Queries(from);
      return std::any_of(queries.begin(), queries.end(),
                         [&](const std::string& q) { return q.rfind(c.query, 0) == 0; });
    });

    // The held request's own time-out (the HTTP object's fixed 5 s) may come
    // before the exports on a starved machine; one during them means an
    // export waited for it.
    const char* const lateLines[] = {"curl_easy_perform failed", "VmuRc::ProcessMsgQueue"};
    int lateBefore[2] = {};
    for (int k = 0; k < 2; ++k) lateBefore[k] = capture_.CountContaining(lateLines[k]);
    int32_t count = 0;
    EXPECT_EQ(_QxVmuGetNbrModules(&count), QxSuccess) << c.query;
    EXPECT_EQ(count, 3) << c.query;
    EXPECT_EQ(Status() & kConnected, kConnected) << c.query;
    double minimum = 0;
    double maximum = 0;
    EXPECT_EQ(_QxVmuGetModuleLimits(kLens, &minimum, &maximum), QxSuccess) << c.query;
    EXPECT_TRUE(held) << c.query;
    for (int k = 0; k < 2; ++k) {
      EXPECT_EQ(capture_.CountContaining(lateLines[k]), lateBefore[k]) << c.query << ": " << lateLines[k];
    }

    const int logouts = CountOf("logout&UUID=***");
    EXPECT_EQ(_QxVmuDisconnect(), QxSuccess) << c.query;
    command.join();
    EXPECT_EQ(CountOf("logout&UUID=***"), logouts + 1) << c.query;
    device_.device().Must(std::string("delay ") + kLoginPath + "?" + c.query + " 0");
  }
}

}  // namespace
}  // namespace sorvik::powersupply
