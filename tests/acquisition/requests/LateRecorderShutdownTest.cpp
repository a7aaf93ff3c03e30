// SorvikWS ended by SIGTERM while an API call meets a recorder that answers
// every hand-shake of a counted exchange late (a registration with three
// descriptions, each hand-shake 4 s late; a calibration read of three
// points, each 3 s late), at the library's default API time-out: the call
// ends within its own bound, so the service ends about as soon as it does
// with no call in flight, instead of after one wait for each late answer.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <future>
#include <ostream>
#include <string>
#include <vector>

#include "StandInProcess.h"
#include "TestSupport.h"
#include "methods/ServiceFixture.h"
#include "support/HttpClient.h"
#include "support/ServiceFixture.h"

namespace sorvik::test {
namespace {

struct ShutdownCase {
  const char* label;
  const char* event;
  uint32_t lateMs;
  std::string method;
  std::vector<std::string> params;
};

void PrintTo(const ShutdownCase& c, std::ostream* os) { *os << c.label; }

// Well above what the service takes to end without a call in flight (1.6
// to 2 s), well below one wait per late answer (16 s and 39 s).
constexpr auto kShutdownDeadline = std::chrono::seconds(8);

class LateRecorderShutdown : public ::testing::TestWithParam<ShutdownCase> {};

TEST_P(LateRecorderShutdown, SigtermEndsTheServiceDuringTheCall) {
  const ShutdownCase& c = GetParam();
  StandInProcess standIn;
  ASSERT_TRUE(standIn.ready());
  const std::string dir = TempDir();
  // The library's own API time-out: the scale the bound is about. No login:
  // a digest file named with -h would have to exist.
  ServiceProcess service({"-p0", "-d" + dir + "/htdocs", "-u" + dir + "/upload", "-s" + dir + "/no-cert.pem"},
                         {"SORVIKWS_TEST_API_TIMEOUT_MS=500"});
  ASSERT_TRUE(service.WaitUntilRunning());
  auto call = [&](const std::string& method, const std::vector<std::string>& params) {
    const auto response = HttpGet(service.Url("/Sorvik?" + ApiQuery(method, params)));
    return response ? response->body : std::string("no reply");
  };
  ASSERT_TRUE(WaitFor([&] { return call("QxSorvikRunning", {}).find("\"result\":true") != std::string::npos; }));
  const std::vector<std::string> calibration = {"0", "[1000,100]", "[1.5,20,100.25]", "[1500,4000,8000]", "[1,0.5,2]"};
  ASSERT_NE(call("QxSetMassCalib", calibration).find("\"result\":4"), std::string::npos);

  standIn.Must("late " + std::string(c.event) + " " + std::to_string(c.lateMs));
  const size_t before = standIn.LogOf(c.event).size();
  auto inFlight = std::async(std::launch::async, [&] { return call(c.method, c.params); });
  ASSERT_TRUE(WaitFor([&] { return standIn.LogOf(c.event).size() > before; }));

  service.child().Kill(SIGTERM);
  EXPECT_EQ(service.child().Wait(kShutdownDeadline), 0) << "the service waited for the late answers";
  inFlight.wait();
}

INSTANTIATE_TEST_SUITE_P(
    Table, LateRecorderShutdown,
    ::testing::Values(ShutdownCase{"RegisterThreeDescriptions",
                                   "SORVIKRegisterUserData",
                                   4000,
                                   "QxRegisterUserDataBuf",
                                   {"Late", "3", R"(["a","b","c"])", "0"}},
                      ShutdownCase{"ReadCalibration", "SORVIKGetMassCalibration", 3000, "QxGetMassCalib", {}}),
    [](const auto& p) { return std::string(p.param.label); });

}  // namespace
}  // namespace sorvik::test
