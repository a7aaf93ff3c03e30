// The power-supply methods over HTTP: SorvikWS and the networked supply's
// stand-in run as processes of their own. Exact replies (member order, where
// "data" goes), what reached the device, and the diagnostics the service
// wrote.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ServiceFixture.h"
#include "TestSupport.h"
#include "VmuStandIn.h"

namespace sorvik::test {
namespace {

std::string Reply(const std::string& method, const std::string& params, const std::string& members) {
  return R"({"method":")" + method + R"(","parameters":[)" + params + "]," + members + "}";
}

// R: "result" and "resultText".
std::string R(int result) {
  const char* text = result == 4 ? "Success" : result == 5 ? "Error" : result == 6 ? "Out of bounds" : "?";
  return R"("result":)" + std::to_string(result) + R"(,"resultText":")" + text + "\"";
}

std::string InvalidType(const std::string& method, const std::string& params, int position) {
  return R"({"method":")" + method + R"(","parameters":[)" + params + R"(],"error":"parameter )" +
         std::to_string(position) + R"( is of invalid type"})";
}

class PowerSupplyMethods : public ApiServiceFixture {
 protected:
  void SetUp() override {
    device_ = std::make_unique<VmuStandIn>(StandInOptions());
    ASSERT_TRUE(device_->ready());
    debugLog_ = TempDir() + "/debug.log";
    ApiServiceFixture::SetUp();
  }

  std::vector<std::string> ServiceEnvironment() const override { return {"SORVIK_DEBUG_LOG=" + debugLog_}; }

  virtual std::vector<std::string> StandInOptions() const { return {}; }

  void ConnectToDevice() {
    ASSERT_EQ(Call("QxVmuConnect2", {device_->Address(), "1"}),
              Reply("QxVmuConnect2", "\"" + device_->Address() + "\",1", R(4)));
  }

  std::string DebugLog() const { return ReadFile(debugLog_); }

  std::unique_ptr<VmuStandIn> device_;
  std::string debugLog_;
};

// The built-in profile's values in the device's units: LENS1 (code 20) sets
// 10000 and reads 9998 at two decimals; its range in positive mode is -1000
// to 2000 V, in negative mode -2000 to 1000 V; FILAMENT_SELECT 1 is filament
// 0; the device starts in positive mode, initialised.
TEST_F(PowerSupplyMethods, RepliesAgainstTheDevice) {
  const std::string address = device_->Address();
  const std::string positive = R"({"Connected":true,"Initialized":true,"Shutdown":false,"Can change ion mode":true,)"
                               R"("Ion mode change supported":true,"Current Ionmode":"Positive"})";
  const std::string shutDownNegative =
      R"({"Connected":true,"Initialized":false,"Shutdown":true,"Can change ion mode":true,)"
      R"("Ion mode change supported":true,"Current Ionmode":"Negative"})";
  ExpectReplies({
      {"QxVmuConnect2", {address, "1"}, Reply("QxVmuConnect2", "\"" + address + "\",1", R(4))},
      {"QxVmuGetModuleCodes", {}, Reply("QxVmuGetModuleCodes", "", R"("data":[6,14,20,62,75,89],)" + R(4))},
      {"QxVmuGetMonitorValue", {"20"}, Reply("QxVmuGetMonitorValue", "20", R(4) + R"(,"data":99.98)")},
      {"QxVmuGetTargetValue", {"20"}, Reply("QxVmuGetTargetValue", "20", R(4) + R"(,"data":100)")},
      {"QxVmuGetLastSetValue", {"20"}, Reply("QxVmuGetLastSetValue", "20", R(4) + R"(,"data":100)")},
      {"QxVmuGetMonitorValue", {"999"}, Reply("QxVmuGetMonitorValue", "999", R(6))},
      {"QxVmuGetTargetValue", {"999"}, Reply("QxVmuGetTargetValue", "999", R(6))},
      {"QxVmuGetModuleLimits",
       {"20"},
       Reply("QxVmuGetModuleLimits", "20", R"("data":{"min":-1000,"max":2000},)" + R(4))},
      {"QxVmuGetModuleLimits", {"999"}, Reply("QxVmuGetModuleLimits", "999", R(6))},
      {"QxVmuGetStatus", {}, Reply("QxVmuGetStatus", "", R(4) + R"(,"data":)" + positive)},
      {"QxVmuGetActiveFilament", {}, Reply("QxVmuGetActiveFilament", "", R"("data":0,)" + R(4))},
      {"QxVmuSetActiveFilament", {"1"}, Reply("QxVmuSetActiveFilament", "1", R(4))},
      {"QxVmuSetActiveFilament", {"2"}, Reply("QxVmuSetActiveFilament", "2", R(6))},
      {"QxVmuGetActiveFilament", {}, Reply("QxVmuGetActiveFilament", "", R"("data":1,)" + R(4))},
      // The older device is another target: refused while this link is up.
      {"QxVmuConnect", {}, Reply("QxVmuConnect", "", R(5))},
      {"QxVmuSetAllVoltages", {}, Reply("QxVmuSetAllVoltages", "", R(4))},
      {"QxVmuChangeIonMode", {"1"}, Reply("QxVmuChangeIonMode", "1", R(4))},
      {"QxVmuGetModuleLimits",
       {"20"},
       Reply("QxVmuGetModuleLimits", "20", R"("data":{"min":-2000,"max":1000},)" + R(4))},
      {"QxVmuInitialize", {}, Reply("QxVmuInitialize", "", R(4))},
      {"QxVmuShutdown", {}, Reply("QxVmuShutdown", "", R(4))},
      {"QxVmuGetStatus", {}, Reply("QxVmuGetStatus", "", R(4) + R"(,"data":)" + shutDownNegative)},
      {"QxVmuDisconnect", {}, Reply("QxVmuDisconnect", "", R(4))},
      {"QxVmuGetMonitorValue", {"20"}, Reply("QxVmuGetMonitorValue", "20", R(5))},
      {"QxVmuGetActiveFilament", {}, Reply("QxVmuGetActiveFilament", "", R(5))},
      {"QxVmuGetModuleCodes", {}, Reply("QxVmuGetModuleCodes", "", R(5))},
      {"QxVmuGetStatus", {}, Reply("QxVmuGetStatus", "", R(5))},
      {"QxVmuDisconnect", {}, Reply("QxVmuDisconnect", "", R(4))},
  });
}

// EXTRACTOR (code 14) holds one decimal: 12.5 V is the device integer 125.
// Texts that are no finite number are refused before any library call.
TEST_F(PowerSupplyMethods, SetValueReachesTheDeviceAsItsIntegerNonFiniteTextsNothing) {
  ConnectToDevice();
  for (const char* text : {"nan", "inf", "-inf", "1e999", "NaN", "infinity"}) {
    EXPECT_EQ(Call("QxVmuSetTargetValue", {"14", text}),
              InvalidType("QxVmuSetTargetValue", "14,\"" + std::string(text) + "\"", 2))
        << text;
  }
  EXPECT_EQ(Call("QxVmuSetTargetValue", {"14", "12.5"}), Reply("QxVmuSetTargetValue", "14,12.5", R(4)));
  ASSERT_TRUE(WaitFor([&] { return !device_->Requests("/cgi-bin/writesdo?1F64020104").empty(); }));
  EXPECT_EQ(device_->Requests("/cgi-bin/writesdo?1F64020104"),
            std::vector<std::string>{"/cgi-bin/writesdo?1F64020104=125"});
  EXPECT_EQ(Call("QxVmuGetLastSetValue", {"14"}), Reply("QxVmuGetLastSetValue", "14", R(4) + R"(,"data":12.5)"));
}

TEST_F(PowerSupplyMethods, AnotherHostWhileConnectedIsRefusedWithItsLine) {
  ConnectToDevice();
  const std::string address = device_->Address();
  EXPECT_EQ(Call("QxVmuConnect2", {"127.0.0.2", "1"}), Reply("QxVmuConnect2", R"("127.0.0.2",1)", R(5)));
  EXPECT_NE(
      DebugLog().find("SorvikDll::QxVmuConnect2: Failed to connect to 127.0.0.2 (type: 1). VMU already "
                      "connected to " +
                      address + " (type: 1). You'll need to disconnect first if you want to change host or type.\n"),
      std::string::npos);
  // A host with a line break never reaches that line.
  EXPECT_EQ(Call("QxVmuConnect2", {"127.0.0.3\r\nforged line", "1"}),
            Reply("QxVmuConnect2", R"("127.0.0.3\r\nforged line",1)", R(5)));
  EXPECT_EQ(DebugLog().find("forged line"), std::string::npos);
  // The first link stays.
  EXPECT_NE(Call("QxVmuGetStatus").find(R"("Connected":true)"), std::string::npos);
}

// Hosts that are no "host" or "host:port" (a path and a query behind the
// port, control characters) get Error and no request reaches the device.
TEST_F(PowerSupplyMethods, MalformedHostsReachNoDevice) {
  const std::string address = device_->Address();
  for (const std::string& host :
       {address + "/x?y", address + "\r\n", "127.0.0.1\r\n:" + std::to_string(device_->port()), address + "\xC2\x85",
        address + " "}) {
    const std::string reply = Call("QxVmuConnect2", {host, "1"});
    EXPECT_NE(reply.find(R(5)), std::string::npos) << reply;
  }
  EXPECT_TRUE(device_->Log().empty());
  for (char c : DebugLog()) {
    if (c == '\n') continue;
    EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20 || c == 0x7F) << "control character in the debug log";
  }
}

class PowerSupplyWithoutCodes : public PowerSupplyMethods {
 protected:
  std::vector<std::string> StandInOptions() const override {
    const std::string dir = TempDir() + "/profile";
    std::filesystem::create_directories(dir);
    std::ofstream(dir + "/vmu.cfg")
        << R"([{"ID":"LENS1_SET","TYPE":"SET","CAN":"1F64010104","DIGITS":"2","MIN":"-2000","MAX":"2000"}])";
    std::ofstream(dir + "/vmu1rc.cfg") << "[]";
    return {"--config-dir=" + dir};
  }
};

TEST_F(PowerSupplyWithoutCodes, ModuleCodesAnswerSuccessWithoutData) {
  ConnectToDevice();
  EXPECT_EQ(Call("QxVmuGetModuleCodes"), Reply("QxVmuGetModuleCodes", "", R(4)));
}

// Power-supply calls behind a device that holds its answers (its writes
// delayed for a minute, far beyond the client's 5 s request time-out).
class PowerSupplyHeldDevice : public PowerSupplyMethods {
 protected:
  using Clock = std::chrono::steady_clock;

  // The library's limit of power-supply commands waiting for a running one.
  static constexpr int kWaitingLimit = 8;
  // Wait bound plus one request time-out, and what a busy machine may add.
  static constexpr auto kAnswerBound = std::chrono::seconds(10 + 10);

  void HoldTheDevice() {
    ConnectToDevice();
    device_->Must("delay /cgi-bin/writesdo 60000");
  }

  void StartShutdowns(int count) {
    for (int i = 0; i < count; ++i) calls_.push_back(CallInBackground(ApiQuery("QxVmuShutdown")));
  }

  int Answered() {
    int n = 0;
    for (auto& call : calls_) n += call.wait_for(std::chrono::seconds(0)) == std::future_status::ready ? 1 : 0;
    return n;
  }

  // Ends the device (what it still holds ends at once, so callers that old
  // code queued drain) and collects every reply.
  std::vector<std::string> EndTheDeviceAndCollect() {
    device_.reset();
    std::vector<std::string> replies;
    for (auto& call : calls_) replies.push_back(call.get());
    calls_.clear();
    return replies;
  }

  std::vector<std::future<std::string>> calls_;
};

// 140 shut-downs through the service: all but the running one and those
// allowed to wait answer 8 at once, so they never take every worker of
// the service; another client is answered at once meanwhile, and every
// shut-down within the wait bound plus one request time-out.
TEST_F(PowerSupplyHeldDevice, HeldCommandsTakeNoWorkersFromOtherClients) {
  constexpr int kCalls = 140;
  HoldTheDevice();
  StartShutdowns(kCalls);
  EXPECT_TRUE(WaitFor([&] { return Answered() >= kCalls - 1 - kWaitingLimit; }, kAnswerBound));

  const auto probeStart = Clock::now();
  const std::string probe = Call("QxSorvikRunning");
  const auto probeTook = Clock::now() - probeStart;
  EXPECT_NE(probe.find(R"("result":false)"), std::string::npos) << probe;
  // Held up, it would wait for a worker until request time-outs free some.
  EXPECT_LT(probeTook, std::chrono::seconds(1));

  EXPECT_TRUE(WaitFor([&] { return Answered() == kCalls; }, kAnswerBound));
  int refused = 0;
  for (const std::string& reply : EndTheDeviceAndCollect()) {
    const bool ran = reply == Reply("QxVmuShutdown", "", R(4));
    const bool busy = reply.find(R"("result":8)") != std::string::npos;
    EXPECT_TRUE(ran || busy) << reply;
    refused += busy ? 1 : 0;
  }
  EXPECT_GE(refused, kCalls - 1 - kWaitingLimit);
  EXPECT_NE(DebugLog().find("SorvikDll: power-supply command not started"), std::string::npos);
}

// SIGTERM with a shut-down held by the device and ten behind it: the
// service takes the link down first, which cuts the held request short and
// ends the waiting ones, so every call is answered within 2 s (not after
// the request time-outs) and the service ends.
TEST_F(PowerSupplyHeldDevice, SigtermEndsTheHeldAndTheWaitingCommands) {
  constexpr int kQueued = 10;
  HoldTheDevice();
  StartShutdowns(1);
  ASSERT_TRUE(WaitFor([&] { return !device_->Requests("/cgi-bin/writesdo?").empty(); }));
  StartShutdowns(kQueued);
  // Those beyond the limit are refused only once the others wait.
  EXPECT_TRUE(WaitFor([&] { return Answered() >= kQueued - kWaitingLimit; }, kAnswerBound));

  const auto start = Clock::now();
  service_->Kill(SIGTERM);
  const bool answered = WaitFor([&] { return Answered() == 1 + kQueued; }, kAnswerBound);
  const auto took = Clock::now() - start;
  EXPECT_TRUE(answered);
  EXPECT_LT(took, std::chrono::seconds(2));
  // The server's own stop comes after, within the fixture's budget.
  EXPECT_EQ(service_->Wait(), 0);
  service_.reset();
  for (const std::string& reply : EndTheDeviceAndCollect()) {
    EXPECT_NE(reply, "no reply");
  }
}

}  // namespace
}  // namespace sorvik::test
