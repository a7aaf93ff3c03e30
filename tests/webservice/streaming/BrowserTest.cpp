// A real browser on the stream: headless Chromium loads a page from the
// document root that subscribes to the time-of-flight spectrum, writes the
// decoded length and the axis label into the page and reports the same
// text to a small listener of the test (a plain HTTP request). A text frame
// that is not UTF-8 would make Chromium fail the connection instead.
// Skipped without Chromium.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "StreamingFixture.h"

namespace sorvik::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* kPage = R"html(<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8"><title>stream test</title></head>
<body><div id="result">pending</div>
<script>
const report = new URLSearchParams(location.search).get('report');
const out = document.getElementById('result');
let next = null, label = null, done = false;
const finish = (text) => {
  done = true;
  out.textContent = text;
  fetch('http://127.0.0.1:' + report + '/result?' + encodeURIComponent(text), {mode: 'no-cors'}).catch(() => {});
};
const ws = new WebSocket('ws://' + location.host + '/');
ws.binaryType = 'arraybuffer';
ws.onopen = () => { ws.send('progress off'); ws.send('tofSpectrum axisType=2'); ws.send('tofSpectrum on'); };
ws.onmessage = (e) => {
  if (done) return;
  if (typeof e.data === 'string') {
    const m = JSON.parse(e.data);
    next = m.nextBinaryData || null;
    if (next && next.name === 'TofAxis') label = next.label;
    return;
  }
  const values = new Float32Array(e.data);
  if (next && next.name === 'TofSpectrum' && label !== null) {
    finish('length=' + values.length + ' dataDim=' + next.dataDim.join(',') + ' label=' + label);
    ws.close();
  }
  next = null;
};
ws.onclose = (e) => { if (!done) finish('closed ' + e.code); };
</script></body></html>
)html";

std::string FindChromium() {
  for (const char* name : {"/usr/bin/chromium", "/usr/bin/chromium-browser"}) {
    if (access(name, X_OK) == 0) return name;
  }
  return {};
}

// Where the page reports its result: the decoded query of the first
// request to "/result?".
class ResultListener {
 public:
  ResultListener() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    if (fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && listen(fd_, 8) == 0 &&
        getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &length) == 0) {
      port_ = ntohs(addr.sin_port);
    }
  }
  ~ResultListener() {
    if (fd_ >= 0) close(fd_);
  }
  ResultListener(const ResultListener&) = delete;
  ResultListener& operator=(const ResultListener&) = delete;

  int port() const { return port_; }

  std::optional<std::string> Wait(std::chrono::milliseconds deadline) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    while (true) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      pollfd p{fd_, POLLIN, 0};
      if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
      const int client = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      std::string request;
      char chunk[4096];
      ssize_t n;
      while (request.find("\r\n\r\n") == std::string::npos && (n = recv(client, chunk, sizeof chunk, 0)) > 0) {
        request.append(chunk, static_cast<size_t>(n));
      }
      const std::string reply = "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n";
      send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
      close(client);
      const std::string prefix = "GET /result?";
      if (request.compare(0, prefix.size(), prefix) != 0) continue;
      return Decode(request.substr(prefix.size(), request.find(' ', prefix.size()) - prefix.size()));
    }
  }

 private:
  static std::string Decode(const std::string& text) {
    std::string decoded;
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '%' && i + 2 < text.size()) {
        decoded.push_back(static_cast<char>(std::strtol(text.substr(i + 1, 2).c_str(), nullptr, 16)));
        i += 2;
      } else {
        decoded.push_back(text[i]);
      }
    }
    return decoded;
  }

  int fd_ = -1;
  int port_ = 0;
};

TEST_F(Streaming, ChromiumDecodesTheSpectrumAndTheAxisLabel) {
  const std::string chromium = FindChromium();
  if (chromium.empty()) GTEST_SKIP() << "chromium is not installed";
  StartRecorder();
  StartService();
  std::ofstream(documentRoot_ + "/stream-test.html") << kPage;
  ResultListener listener;
  ASSERT_GT(listener.port(), 0);

  const std::string profile = TempDir() + "/chromium-profile";
  std::filesystem::create_directories(profile);
  ChildProcess browser(
      chromium,
      {"--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking", "--no-first-run",
       "--user-data-dir=" + profile,
       "http://127.0.0.1:" + std::to_string(port_) + "/stream-test.html?report=" + std::to_string(listener.port())},
      {"HOME=" + TempDir()});
  ASSERT_TRUE(browser.Started());
  const auto result = listener.Wait(60s);
  browser.Kill(SIGTERM);
  browser.Wait(30s);
  ASSERT_TRUE(result.has_value()) << "the page reported nothing";
  EXPECT_EQ(*result, "length=" + std::to_string(kNbrSamples) + " dataDim=" + std::to_string(kNbrSamples) +
                         " label=TOF (\xC2\xB5s)");
}

}  // namespace
}  // namespace sorvik::test
