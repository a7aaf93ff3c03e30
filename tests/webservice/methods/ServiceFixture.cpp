#include "ServiceFixture.h"

#include <signal.h>

#include <cctype>
#include <cstdio>
#include <filesystem>

#include "PeerBudget.h"
#include "TestSupport.h"
#include "support/HttpClient.h"

namespace sorvik::test {
namespace {

std::string Encode(const std::string& text) {
  static const char* const kHex = "0123456789ABCDEF";
  std::string out;
  for (const unsigned char c : text) {
    if (std::isalnum(c) != 0 || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

}  // namespace

std::string ApiQuery(const std::string& method, const std::vector<std::string>& params) {
  std::string query = "method=" + Encode(method);
  for (size_t i = 0; i < params.size(); ++i) query += "&p" + std::to_string(i + 1) + "=" + Encode(params[i]);
  return query;
}

// A child that has ended shows as a failed write, not as a signal.
ApiServiceFixture::ApiServiceFixture() { signal(SIGPIPE, SIG_IGN); }

void ApiServiceFixture::SetUp() {
  const std::string dir = TempDir();
  documentRoot_ = dir + "/htdocs";
  std::filesystem::create_directories(documentRoot_);
  // Every file option names a place of this test, so nothing is written to
  // the working folder but the server's error log. No login: the default
  // digest file (./htdigest) is not in the working folder, and a file named
  // with -h would have to exist.
  std::vector<std::string> args = {"-p0", "-d" + documentRoot_, "-u" + dir + "/upload", "-s" + dir + "/no-cert.pem"};
  for (const std::string& arg : ServiceArguments()) args.push_back(arg);
  std::vector<std::string> env = {ServicePeerBudget()};
  for (const std::string& entry : ServiceEnvironment()) env.push_back(entry);
  service_ = std::make_unique<ChildProcess>(BinPath("SorvikWS"), args, env);
  // A loaded machine can take longer than the children's usual 10 s to
  // start the service.
  const auto line = service_->WaitForLine("Web service running on port ", std::chrono::seconds(60));
  ASSERT_TRUE(line.has_value());
  ASSERT_EQ(std::sscanf(line->c_str(), "Web service running on port %d", &port_), 1);
  ASSERT_GT(port_, 0);
}

void ApiServiceFixture::TearDown() {
  if (service_) {
    service_->Kill(SIGTERM);
    EXPECT_EQ(service_->Wait(), 0);
  }
}

std::string ApiServiceFixture::ApiUrl(const std::string& query) const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/Sorvik?" + query;
}

std::string ApiServiceFixture::Call(const std::string& method, const std::vector<std::string>& params) {
  const auto response = HttpGet(ApiUrl(ApiQuery(method, params)));
  EXPECT_TRUE(response.has_value()) << method;
  if (!response) return {};
  EXPECT_EQ(response->status, 200) << method;
  return response->body;
}

void ApiServiceFixture::ExpectReplies(const std::vector<ReplyCase>& cases) {
  for (const ReplyCase& c : cases) {
    std::string call = c.method;
    for (const std::string& p : c.params) call += " [" + p + "]";
    EXPECT_EQ(Call(c.method, c.params), c.reply) << call;
  }
}

std::future<std::string> ApiServiceFixture::CallInBackground(const std::string& query) const {
  return std::async(std::launch::async, [url = ApiUrl(query)] {
    const auto response = HttpGet(url);
    return response ? response->body : std::string("no reply");
  });
}

void ServiceFixture::SetUp() {
  recorder_ = std::make_unique<ChildProcess>(BinPath("sorvikrec-standin"), RecorderOptions());
  ASSERT_TRUE(recorder_->WaitForLine("ok ready").has_value());
  ApiServiceFixture::SetUp();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(WaitFor([&] { return Call("QxSorvikRunning").find("\"result\":true") != std::string::npos; }));
}

void ServiceFixture::TearDown() {
  ApiServiceFixture::TearDown();
  if (recorder_) {
    recorder_->WriteLine("quit");
    recorder_->CloseInput();
    recorder_->Wait();
  }
}

void ServiceFixture::Recorder(const std::string& command) {
  const std::string word = command.substr(0, command.find(' '));
  ASSERT_TRUE(recorder_->Command(command, "ok " + word).has_value()) << command;
}

std::vector<std::string> ServiceFixture::RecorderLog() {
  EXPECT_TRUE(recorder_->Command("log", "ok log").has_value());
  // The lines of this listing are the "req" lines right before its "ok".
  const std::vector<std::string> lines = recorder_->OutputLines();
  size_t end = lines.size();
  while (end > 0 && lines[end - 1].rfind("ok log", 0) != 0) --end;
  if (end == 0) return {};
  size_t begin = end - 1;
  while (begin > 0 && lines[begin - 1].rfind("req ", 0) == 0) --begin;
  return {lines.begin() + static_cast<std::ptrdiff_t>(begin), lines.begin() + static_cast<std::ptrdiff_t>(end - 1)};
}

int ServiceFixture::LoggedRequests(const std::string& part) {
  int count = 0;
  for (const std::string& line : RecorderLog()) count += line.find(part) != std::string::npos ? 1 : 0;
  return count;
}

}  // namespace sorvik::test
