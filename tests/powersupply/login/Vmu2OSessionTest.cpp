// CVmu2O's session against the login variant's stand-in in its own process:
// who it logs in to, the module table, the interlock, logout.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "Vmu2OStandIn.h"
#include "login/CVmu2O.h"

namespace sorvik::powersupply {
namespace {

using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::EndsWith;

TEST(Vmu2OSessionTest, LogsInReadsTheTableAndLogsOut) {
  Vmu2OStandIn device;
  ASSERT_TRUE(device.ready());
  auto vmu = device.Connect();
  ASSERT_TRUE(vmu->connected());
  EXPECT_EQ(vmu->http().host(), "127.0.0.1");
  // The host and port given to the connect are split and handed to the HTTP object.
  EXPECT_EQ(vmu->http().port(), static_cast<uint32_t>(device.device().port()));
  // The session the device issued is the one getall asked with (else 403).
  EXPECT_THAT(device.Queries(), ElementsAre("login=user+***+write", "getall&UUID=***"));
  // The login opened exactly one session on the device.
  ASSERT_EQ(device.SessionLines().size(), 1u);
  EXPECT_THAT(device.SessionLines(), Each(EndsWith(" open")));

  std::vector<std::string> names;
  for (const Vmu2OModule& m : vmu->modules()) names.push_back(m.identifier);
  // The table keeps the device's order, so modules()[3] is LENS1 in later tests.
  EXPECT_THAT(names, ElementsAre("MODE", "IONMODE", "INTERLOCK", "LENS1", "EXTRACTOR", "TEMPERATURE"));
  EXPECT_FALSE(vmu->negativeIonMode());
  // Right after the connect, the client counts as shut down and not as initialised.
  EXPECT_TRUE(vmu->shutDown());
  EXPECT_FALSE(vmu->initialized());

  // Only modules with a module code reach the facade's map.
  VmuRcMap values;
  values[99].monitor = 1;  // entries of other codes stay
  EXPECT_TRUE(vmu->CopyToRcMap(values));
  // Four entries: the existing code 99 plus the three modules with a code, 14, 20 and 62.
  ASSERT_EQ(values.size(), 4u);
  // Both the target and the last set value come from the module's setvalue.
  EXPECT_EQ(values[20].target, 2.5);
  EXPECT_EQ(values[20].lastSet, 2.5);
  EXPECT_TRUE(values[20].setValid && values[20].monitorValid);
  EXPECT_EQ(values[14].target, 120.0);
  EXPECT_EQ(values[62].monitor, 23.45);

  double lo = 0;
  double hi = 0;
  ASSERT_TRUE(vmu->GetModuleLimits(20, lo, hi));
  EXPECT_EQ(lo, -50.0);
  EXPECT_EQ(hi, 2000.0);
  EXPECT_FALSE(vmu->GetModuleLimits(62, lo, hi));  // no limits
  EXPECT_FALSE(vmu->GetModuleLimits(7, lo, hi));   // no such module

  const size_t before = device.LogSize();
  // Destroying the client sends the logout, and nothing else.
  vmu.reset();
  EXPECT_THAT(device.Queries(before), ElementsAre("logout&UUID=***"));
  EXPECT_THAT(device.SessionLines(), Each(EndsWith(" closed")));
}

TEST(Vmu2OSessionTest, UpdateReadsValuesAgain) {
  Vmu2OStandIn device;
  ASSERT_TRUE(device.ready());
  auto vmu = device.Connect();
  ASSERT_TRUE(vmu->connected());
  // Another client moves the lens.
  auto other = device.Connect();
  ASSERT_TRUE(other->SetTargetValue("LENS1", -12.345));
  vmu->Update();
  // -12.345 travels as -12345 with 3 digits and comes back scaled exactly.
  EXPECT_EQ(vmu->modules()[3].setValue, -12.345);
  EXPECT_EQ(vmu->modules()[3].monitor, -12.345);
}

TEST(Vmu2OSessionTest, NegativePolarityAtLoginSetsTheIonMode) {
  Vmu2OStandIn device;
  ASSERT_TRUE(device.ready());
  // With negative polarity at login, the limits come from the negative range index.
  device.device().Must("polarity neg");
  auto vmu = device.Connect();
  ASSERT_TRUE(vmu->connected());
  EXPECT_TRUE(vmu->negativeIonMode());
  double lo = 0;
  double hi = 0;
  ASSERT_TRUE(vmu->GetModuleLimits(20, lo, hi));
  EXPECT_EQ(lo, -2000.0);
  EXPECT_EQ(hi, 50.0);
}

TEST(Vmu2OSessionTest, FailedLoginsLeaveTheClientUnconnected) {
  struct Case {
    const char* what;
    const char* knob;  // stand-in command first, or nullptr
    const char* password;
    const char* line;
  };
  // Each failed login logs its own line once: a reply with no session, a reply that is not JSON, a
  // wrong password, and a lost transfer.
  const Case cases[] = {
      {"object without array", "login bare", kTestPassword, "CVmu2O::CVmu2O: Failed to get UUID from login request"},
      {"not JSON", "login nonjson", kTestPassword, "CVmu2O::CVmu2O: cJSON_Parse failed"},
      {"wrong password", nullptr, "ffffffffffffffffffffffffffffffff",
       "CVmu2O::CVmu2O: Failed to get UUID from login request"},
      {"dropped", "drop /fcgi-bin/VMUClient.fcgi?login", kTestPassword, "CVmu2O::CVmu2O: Failed to login"},
  };
  for (const Case& c : cases) {
    Vmu2OStandIn device;
    ASSERT_TRUE(device.ready());
    if (c.knob != nullptr) device.device().Must(c.knob);
    test::DebugCapture capture;
    auto vmu = device.Connect(c.password);
    EXPECT_FALSE(vmu->connected()) << c.what;
    EXPECT_TRUE(vmu->modules().empty()) << c.what;
    EXPECT_EQ(capture.Count(c.line), 1) << c.what;
    // No getall without a session; the logout still goes out, without an id.
    vmu.reset();
    const auto queries = device.Queries();
    ASSERT_EQ(queries.size(), 2u) << c.what;
    EXPECT_EQ(queries[1], "logout&UUID=") << c.what;
  }
}

TEST(Vmu2OSessionTest, RequestLinesLeaveTheSecretsOut) {
  Vmu2OStandIn device;
  ASSERT_TRUE(device.ready());
  device.device().Must("login nonjson");
  test::DebugCapture capture;
  auto vmu = device.Connect();
  // The logged request leaves the password out, leaving nothing between "user+" and "+write".
  EXPECT_EQ(capture.Count("CVmu2O::CVmu2O: request: /fcgi-bin/VMUClient.fcgi?login=user++write"), 1);
  // The response is quoted as received.
  EXPECT_EQ(capture.Count("CVmu2O::CVmu2O: response: <HTML>Login service starting</HTML>"), 1);
}

// The address may come from a remote caller: the password goes nowhere the
// operator did not list.
TEST(Vmu2OSessionTest, CredentialGoesOnlyToListedHosts) {
  Vmu2OStandIn device;
  ASSERT_TRUE(device.ready());
  const std::string port = std::to_string(device.device().port());
  struct Case {
    std::string address;
    std::vector<std::string> hosts;
    std::string password;
    bool sent;
  };
  // Name matching ignores case ("LOCALHOST" against "localhost") but does not resolve names; a
  // listed port must match; an empty list or an empty password sends nothing.
  const Case cases[] = {
      {"localhost:" + port, {"127.0.0.1"}, kTestPassword, false},
      {device.Address(), {}, kTestPassword, false},
      {device.Address(), {"127.0.0.1:1"}, kTestPassword, false},
      {device.Address(), {"127.0.0.1"}, "", false},
      {device.Address(), {"127.0.0.1:" + port}, kTestPassword, true},
      {"LOCALHOST:" + port, {"10.0.0.1", "localhost"}, kTestPassword, true},
  };
  for (const Case& c : cases) {
    const size_t before = device.LogSize();
    {
      test::DebugCapture capture;
      CVmu2O vmu(c.address, "user", c.password, c.hosts);
      EXPECT_EQ(vmu.connected(), c.sent) << c.address;
      if (!c.sent) {
        EXPECT_EQ(capture.CountContaining("not logging in"), 1) << c.address;
        // The refusal line never holds the password.
        EXPECT_EQ(capture.CountContaining(kTestPassword), 0);
      }
    }
    // A refused host gets no request at all, not even the login.
    EXPECT_EQ(device.Queries(before).empty(), !c.sent) << c.address;
  }
}

// The refusal names host and port, as the list may hold either, and
// quotes them without their control characters.
TEST(Vmu2OSessionTest, UnlistedHostIsNamedWithItsPort) {
  struct Case {
    const char* address;
    const char* named;
  };
  const Case cases[] = {{"127.0.0.1:27003", "127.0.0.1:27003"},
                        {"10.0.0.7\r\nforged line", "10.0.0.7??forged line:80"}};
  for (const Case& c : cases) {
    test::DebugCapture capture;
    CVmu2O vmu(c.address, "user", kTestPassword, {"127.0.0.1:27002"});
    EXPECT_FALSE(vmu.connected());
    EXPECT_EQ(capture.Count(std::string("CVmu2O::CVmu2O: host ") + c.named +
                            " is not listed in the SorvikDll settings ([Vmu2O] Hosts), not logging in"),
              1)
        << c.address;
  }
}

TEST(Vmu2OSessionTest, AddressSplitsAtTheFirstColon) {
  struct Case {
    const char* address;
    const char* host;
    uint32_t port;
  };
  // Without a port the client uses 80, and a port that is not numeric gives 0.
  const Case cases[] = {{"10.0.0.7:8080", "10.0.0.7", 8080}, {"10.0.0.7", "10.0.0.7", 80}, {"dev:abc", "dev", 0}};
  for (const Case& c : cases) {
    // No host is listed, so nothing is sent.
    CVmu2O vmu(c.address, "user", kTestPassword, {});
    EXPECT_EQ(vmu.http().host(), c.host) << c.address;
    EXPECT_EQ(vmu.http().port(), c.port) << c.address;
  }
}

TEST(Vmu2OSessionTest, TrippedInterlockIsConfirmedOnce) {
  struct Case {
    const char* knob;
    bool stillTripped;
  };
  // A nonzero interlock is confirmed with one set and checked by one more getall; when it stays
  // tripped, one more line says so.
  for (const Case& c : {Case{"interlock 1", false}, Case{"interlock 1 stuck", true}}) {
    Vmu2OStandIn device;
    ASSERT_TRUE(device.ready());
    device.device().Must(c.knob);
    test::DebugCapture capture;
    auto vmu = device.Connect();
    // The connect succeeds whether or not the interlock clears.
    EXPECT_TRUE(vmu->connected()) << c.knob;  // never prevents the connect
    EXPECT_EQ(capture.Count("CVmu2O::CVmu2O: (unconfirmed) interlock detected, trying to confirm"), 1);
    EXPECT_THAT(device.Queries(),
                ElementsAre("login=user+***+write", "getall&UUID=***", "set=INTERLOCK+1&UUID=***", "getall&UUID=***"))
        << c.knob;
    EXPECT_EQ(capture.Count("CVmu2O::CVmu2O: failed to confirm interlock (interlock condition might still be active)"),
              c.stillTripped ? 1 : 0)
        << c.knob;
  }
}

TEST(Vmu2OSessionTest, FailedUpdatesKeepTheLastValues) {
  Vmu2OStandIn device;
  ASSERT_TRUE(device.ready());
  auto vmu = device.Connect();
  ASSERT_TRUE(vmu->connected());
  // With the getall lost, Update logs the failure, the request and the response once each.
  device.device().Must("drop /fcgi-bin/VMUClient.fcgi?getall");
  test::DebugCapture capture;
  vmu->Update();
  EXPECT_EQ(capture.Count("CVmu2O::Update: Failed to retrieve VMUClient.fcgi?getall"), 1);
  EXPECT_EQ(capture.Count("CVmu2O::Update: request: /fcgi-bin/VMUClient.fcgi?getall&UUID="), 1);
  EXPECT_EQ(capture.Count("CVmu2O::Update: response: "), 1);
  EXPECT_TRUE(vmu->connected());
  // The table and values from the connect stay as they were, and the client stays connected.
  EXPECT_EQ(vmu->modules().size(), 6u);
  EXPECT_EQ(vmu->modules()[3].setValue, 2.5);
}

}  // namespace
}  // namespace sorvik::powersupply
