#include "SpectraService.h"

#include <signal.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iomanip>
#include <limits>

#include "PeerBudget.h"
#include "TestSupport.h"
#include "support/HttpClient.h"

namespace sorvik::test {
namespace {

// Bytes other than letters, digits and "-._~" become %XX in uppercase hex. For example, '['
// becomes "%5B". The cast to unsigned char keeps high bytes out of isalnum's undefined negative
// range and makes b >> 4 give 0 to 15.
std::string UrlEncode(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (std::isalnum(b) || c == '-' || c == '.' || c == '_' || c == '~') {
      out.push_back(c);
    } else {
      out += {'%', kHex[b >> 4], kHex[b & 15]};
    }
  }
  return out;
}

}  // namespace

// The recorder must print "ok ready" before the service starts. The service gets "-p0", and its
// port is read back from the line it prints. Set-up ends once QxSorvikRunning answers true.
void SpectraService::Start(const std::vector<std::string>& recorderArgs, bool acquire) {
  // A child that has ended shows as a failed write, not as a signal.
  signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> args = recorderArgs;
  // With "--start", set-up also waits until QxDaqActive reports true.
  if (acquire) args.push_back("--start");
  recorder_ = std::make_unique<ChildProcess>(BinPath("sorvikrec-standin"), args);
  ASSERT_TRUE(recorder_->WaitForLine("ok ready").has_value());

  const std::string dir = TempDir();
  std::filesystem::create_directories(dir + "/htdocs");
  service_ = std::make_unique<ChildProcess>(
      BinPath("SorvikWS"),
      std::vector<std::string>{"-p0", "-d" + dir + "/htdocs", "-u" + dir + "/upload", "-s" + dir + "/no-cert.pem"},
      std::vector<std::string>{ServicePeerBudget()});
  const auto line = service_->WaitForLine("Web service running on port ");
  ASSERT_TRUE(line.has_value());
  ASSERT_EQ(std::sscanf(line->c_str(), "Web service running on port %d", &port_), 1);
  ASSERT_GT(port_, 0);
  ASSERT_TRUE(WaitFor([&] { return ServiceAlive(); }));
  if (acquire) {
    ASSERT_TRUE(WaitFor([&] { return CallText("QxDaqActive").find("\"result\":true") != std::string::npos; }));
  }
}

// The service must exit with status 0 after SIGTERM. The recorder's exit status is not checked.
void SpectraService::TearDown() {
  if (service_) {
    service_->Kill(SIGTERM);
    EXPECT_EQ(service_->Wait(), 0);
  }
  if (recorder_) {
    recorder_->WriteLine("quit");
    recorder_->CloseInput();
    recorder_->Wait();
  }
}

// The awaited line is "ok " plus the command's first word. "set NbrBufs 0" waits for "ok set", and
// "stop" waits for "ok stop".
void SpectraService::Recorder(const std::string& command) {
  const std::string word = command.substr(0, command.find(' '));
  ASSERT_TRUE(recorder_->Command(command, "ok " + word).has_value()) << command;
}

// Parameters are named p1, p2 and so on. WsGetCounts with {"0", "[]"} gives
// "/Sorvik?method=WsGetCounts&p1=0&p2=%5B%5D". The result is empty when no reply came.
std::string SpectraService::CallText(const std::string& method, const std::vector<std::string>& params) {
  std::string query = "/Sorvik?method=" + UrlEncode(method);
  for (size_t i = 0; i < params.size(); ++i) query += "&p" + std::to_string(i + 1) + "=" + UrlEncode(params[i]);
  const auto response = HttpGet("http://127.0.0.1:" + std::to_string(port_) + query);
  return response ? response->body : std::string();
}

// A body that does not parse fails the test but yields an empty object. Member then returns null
// and Result returns -1.
ws::JsonPtr SpectraService::Call(const std::string& method, const std::vector<std::string>& params) {
  const std::string body = CallText(method, params);
  ws::JsonPtr reply(cJSON_Parse(body.c_str()));
  EXPECT_NE(reply, nullptr) << method << ": " << body.substr(0, 300);
  if (reply == nullptr) reply.reset(cJSON_CreateObject());
  return reply;
}

bool SpectraService::ServiceAlive() { return CallText("QxSorvikRunning").find("\"result\":true") != std::string::npos; }

// Names come in member order, with "" for an unnamed item. A null object gives an empty list.
std::vector<std::string> MemberNames(const cJSON* object) {
  std::vector<std::string> names;
  for (const cJSON* item = object != nullptr ? object->child : nullptr; item != nullptr; item = item->next) {
    names.push_back(item->string != nullptr ? item->string : "");
  }
  return names;
}

const cJSON* Member(const cJSON* object, const char* name) { return cJSON_GetObjectItemCaseSensitive(object, name); }

// The result is -1 when "result" is missing or not a number. Other values are truncated to int.
int Result(const cJSON* reply) {
  const cJSON* result = Member(reply, "result");
  return cJSON_IsNumber(result) ? static_cast<int>(result->valuedouble) : -1;
}

// Non-numbers become NaN, which Near never accepts, so each position still lines up with the
// expected list.
std::vector<double> Numbers(const cJSON* array) {
  std::vector<double> values;
  const cJSON* item = nullptr;
  cJSON_ArrayForEach(item, array) values.push_back(cJSON_IsNumber(item) ? item->valuedouble : std::nan(""));
  return values;
}

// Exact equality comes first, for 0 against 0 and equal infinities. Otherwise the tolerance is 4
// epsilon of the larger magnitude, so 1.0 against 1.0 + 4e-16 passes.
bool Near(double actual, double expected) {
  if (actual == expected) return true;
  const double scale = std::max(std::fabs(actual), std::fabs(expected));
  return std::fabs(actual - expected) <= 4 * std::numeric_limits<double>::epsilon() * scale;
}

::testing::AssertionResult NearlyEqual(const std::vector<double>& actual, const std::vector<double>& expected) {
  if (actual.size() != expected.size()) {
    return ::testing::AssertionFailure() << actual.size() << " values, expected " << expected.size();
  }
  for (size_t i = 0; i < actual.size(); ++i) {
    if (!Near(actual[i], expected[i])) {
      return ::testing::AssertionFailure()
             << "element " << i << ": " << std::setprecision(17) << actual[i] << ", expected " << expected[i];
    }
  }
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult NearlyEqual(const std::vector<std::vector<double>>& actual,
                                       const std::vector<std::vector<double>>& expected) {
  if (actual.size() != expected.size()) {
    return ::testing::AssertionFailure() << actual.size() << " rows, expected " << expected.size();
  }
  for (size_t i = 0; i < actual.size(); ++i) {
    ::testing::AssertionResult row = NearlyEqual(actual[i], expected[i]);
    // The failing row's index is put before the element message.
    if (!row) return ::testing::AssertionFailure() << "row " << i << ": " << row.message();
  }
  return ::testing::AssertionSuccess();
}

// Each TOF index, 0 and 1, gets its default calibration pair for the given sample count.
sim::SyntheticSetup DefaultSetup(int samples, int segments, int bufs, int writes, int peaks) {
  sim::SyntheticSetup s;
  s.nbrSamples = samples;
  s.nbrSegments = segments;
  s.nbrBufs = bufs;
  s.nbrWrites = writes;
  s.nbrPeaks = peaks;
  sim::DefaultCalibration(samples, 0, &s.calib[0][0], &s.calib[0][1]);
  sim::DefaultCalibration(samples, 1, &s.calib[1][0], &s.calib[1][1]);
  return s;
}

}  // namespace sorvik::test
