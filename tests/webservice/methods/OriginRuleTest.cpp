// With a login asked for, a page of another origin cannot use the
// browser's login: its WebSocket and its method calls are refused before
// anything runs, while the service's own pages, curl and scripts are served.
// Against the real service in front of the recorder stand-in (whose request
// log shows what ran): requests with the headers Chromium sends, and
// Chromium itself on a page of another port. The access log shows the
// status each reply had.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "HeadlessBrowser.h"
#include "ServiceFixture.h"
#include "TestSupport.h"
#include "support/DigestLogin.h"
#include "support/RawHttp.h"

namespace sorvik::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* kAgent =
    "User-Agent: Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) HeadlessChrome/156.0.0.0 "
    "Safari/537.36\r\n";

// The status of the reply to `request`, sent on a connection of its own,
// read as soon as the reply's head is there; 0 when none came.
int HeadStatus(int port, const std::string& request) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string reply;
  const auto until = std::chrono::steady_clock::now() + 20s;
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
    char chunk[1024];
    while (reply.find("\r\n\r\n") == std::string::npos && std::chrono::steady_clock::now() < until) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) break;
      reply.append(chunk, static_cast<size_t>(n));
    }
  }
  close(fd);
  int status = 0;
  if (reply.find("\r\n\r\n") == std::string::npos || std::sscanf(reply.c_str(), "HTTP/1.1 %d", &status) != 1) return 0;
  return status;
}

// QxShowConfigWindow with `page`: the recorder logs each call that ran.
std::string ShowConfig(int page) { return "/Sorvik?" + ApiQuery("QxShowConfigWindow", {std::to_string(page)}); }

// The service with a digest file of one user and an access log.
class OriginRule : public ServiceFixture {
 protected:
  void SetUp() override {
    digestFile_ = TempDir() + "/htdigest";
    accessLog_ = TempDir() + "/access.log";
    std::ofstream(digestFile_) << "alice:SorvikWS:" << Md5Hex("alice:SorvikWS:right") << "\n";
    recorder_ = std::make_unique<ChildProcess>(BinPath("sorvikrec-standin"), RecorderOptions());
    ASSERT_TRUE(recorder_->WaitForLine("ok ready").has_value());
    ApiServiceFixture::SetUp();
    if (HasFatalFailure()) return;
    // The calls below reach the recorder once the service sees it.
    const std::string running = "/Sorvik?method=QxSorvikRunning";
    ASSERT_TRUE(WaitFor([&] {
      std::string body;
      SendWithLogin(running, "GET " + running + " HTTP/1.1\r\n" + Host(), &body);
      return body.find("\"result\":true") != std::string::npos;
    }));
  }
  std::vector<std::string> ServiceArguments() const override { return {"-h" + digestFile_, "-a" + accessLog_}; }

  std::string Host() const { return "Host: 127.0.0.1:" + std::to_string(port_) + "\r\n"; }
  std::string Own() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // `head` (request line and header lines, without the Authorization and
  // the blank line) sent with a login made for `target`, on a connection of
  // its own; the reply's status, 0 when none came. `content` follows the
  // head as the request's body.
  int SendWithLogin(const std::string& target, const std::string& head, std::string* body = nullptr,
                    const std::string& content = "") {
    const auto challenge = RawRequest(port_, "GET " + target + " HTTP/1.1\r\n" + Host() + "\r\n");
    if (!challenge || challenge->status != 401) return 0;
    DigestLogin login;
    login.nonce = ChallengeField(challenge->Header("WWW-Authenticate").value_or(""), "nonce");
    login.method = head.substr(0, head.find(' '));
    login.uri = target;
    const std::string request = head + "Authorization: " + login.Header() + "\r\n\r\n" + content;
    // An upgraded connection stays open: its head is all there is to read.
    if (head.find("Upgrade: websocket") != std::string::npos) return HeadStatus(port_, request);
    RawConnection connection;
    if (!connection.Connect(port_) || !connection.Send(request)) return 0;
    const auto reply = connection.ReadReply(20s);
    if (reply && body != nullptr) *body = reply->body;
    return reply ? reply->status : 0;
  }

  int Shown(int page) { return LoggedRequests("SORVIKShowConfigWindow AttributeInt=\"" + std::to_string(page) + "\""); }

  std::string AccessLog() const {
    std::ifstream in(accessLog_);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  std::string digestFile_;
  std::string accessLog_;
};

struct HeaderCase {
  const char* what;
  std::string headers;  // besides Host and the login
  bool upgrade;
  int status;
};

TEST_F(OriginRule, RequestsAsChromiumSendsThem) {
  const std::string other = "http://127.0.0.1:" + std::to_string(port_ + 1 == 65536 ? 1 : port_ + 1);
  const std::string wsHeaders = std::string("Connection: Upgrade\r\nPragma: no-cache\r\nCache-Control: no-cache\r\n") +
                                kAgent +
                                "Upgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
                                "Accept-Encoding: gzip, deflate, br, zstd\r\nAccept-Language: en-US,en;q=0.9\r\n"
                                "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                                "Sec-WebSocket-Extensions: permessage-deflate; client_max_window_bits\r\n";
  const std::string common = std::string("Connection: keep-alive\r\nsec-ch-ua-platform: \"Linux\"\r\n") + kAgent +
                             "sec-ch-ua-mobile: ?0\r\nAccept-Encoding: gzip, deflate, br, zstd\r\n"
                             "Accept-Language: en-US,en;q=0.9\r\n";
  // By the page at `from`.
  const auto image = [&](const std::string& from) {
    return common +
           "Accept: image/avif,image/webp,image/apng,image/svg+xml,image/*,*/*;q=0.8\r\n"
           "Sec-Fetch-Mode: no-cors\r\nSec-Fetch-Dest: image\r\nReferer: " +
           from + "\r\n";
  };
  const auto fetch = [&](const std::string& from) {
    return common + "Accept: */*\r\nSec-Fetch-Dest: empty\r\nReferer: " + from + "\r\n";
  };
  const std::string navigate =
      common + "Upgrade-Insecure-Requests: 1\r\nAccept: text/html,application/xhtml+xml,*/*;q=0.8\r\n"
               "Sec-Fetch-Mode: navigate\r\nSec-Fetch-User: ?1\r\nSec-Fetch-Dest: document\r\n";
  const std::string ownPage = Own() + "/own.html";
  const std::string otherPage = other + "/";
  const std::vector<HeaderCase> cases = {
      {"own page's WebSocket", wsHeaders + "Origin: " + Own() + "\r\n", true, 101},
      {"another port's WebSocket", wsHeaders + "Origin: " + other + "\r\n", true, 403},
      {"another host name's WebSocket", wsHeaders + "Origin: http://localhost:" + std::to_string(port_) + "\r\n", true,
       403},
      {"a sandboxed page's WebSocket", wsHeaders + "Origin: null\r\n", true, 403},
      {"a WebSocket client without Origin",
       "Upgrade: websocket\r\nConnection: Upgrade\r\n"
       "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n",
       true, 101},
      {"own page's fetch", fetch(ownPage) + "Sec-Fetch-Site: same-origin\r\nSec-Fetch-Mode: cors\r\n", false, 200},
      {"own page's <img>", image(ownPage) + "Sec-Fetch-Site: same-origin\r\n", false, 200},
      {"typed into the address bar", navigate + "Sec-Fetch-Site: none\r\n", false, 200},
      {"curl", "User-Agent: curl/7.88.1\r\nAccept: */*\r\n", false, 200},
      {"another port's <img>", image(otherPage) + "Sec-Fetch-Site: same-site\r\n", false, 403},
      {"another port's no-cors fetch", fetch(otherPage) + "Sec-Fetch-Site: same-site\r\nSec-Fetch-Mode: no-cors\r\n",
       false, 403},
      {"another port's cors fetch",
       fetch(otherPage) + "Origin: " + other + "\r\nSec-Fetch-Site: same-site\r\nSec-Fetch-Mode: cors\r\n", false, 403},
      {"another site's link", navigate + "Sec-Fetch-Site: cross-site\r\n", false, 403},
      {"a form of another port", common + "Origin: " + other + "\r\n", false, 403},
      // Plain HTTP reached by a host name: Chromium sends no Sec-Fetch-*, and
      // a GET of an <img>, a form or a link no Origin.
      {"own page's <img>, by name", image(ownPage), false, 200},
      {"another port's <img>, by name", image(otherPage), false, 403},
      {"another port's form GET, by name", navigate + "Referer: " + otherPage + "\r\n", false, 403},
      {"another site's link, by name", navigate + "Referer: http://elsewhere.example/list.html\r\n", false, 403},
  };
  int page = 10;
  std::vector<int> ran;
  std::vector<int> refused;
  for (const HeaderCase& c : cases) {
    const std::string target = c.upgrade ? "/" : ShowConfig(page);
    EXPECT_EQ(SendWithLogin(target, "GET " + target + " HTTP/1.1\r\n" + Host() + c.headers), c.status) << c.what;
    if (c.upgrade) continue;
    // The recorder takes one request at a time: the next call waits until
    // it logged this one.
    if (c.status == 200) {
      EXPECT_TRUE(WaitFor([&] { return Shown(page) == 1; })) << c.what;
    }
    (c.status == 200 ? ran : refused).push_back(page++);
  }
  // A preflight is answered as before, without a login.
  const auto preflight =
      RawRequest(port_, "OPTIONS " + ShowConfig(1) + " HTTP/1.1\r\n" + Host() + "Origin: " + other +
                            "\r\nAccess-Control-Request-Method: GET\r\n\r\n");
  ASSERT_TRUE(preflight.has_value());
  EXPECT_EQ(preflight->status, 204);
  EXPECT_EQ(preflight->Header("Access-Control-Allow-Origin"), "*");

  for (const int p : ran) EXPECT_EQ(Shown(p), 1) << p;
  for (const int p : refused) EXPECT_EQ(Shown(p), 0) << p;
}

// Every route of the service acts or reads under the login, so each one
// refuses each mark of another origin before it runs: nothing is stored,
// shown, streamed or shut down. The same requests from the service's own
// page are served.
TEST_F(OriginRule, EveryRouteRefusesEachMarkOfAnotherOrigin) {
  const std::string uploads = TempDir() + "/upload";
  std::filesystem::create_directories(uploads);
  std::ofstream(uploads + "/kept.txt") << "as it was";
  const std::string form = FormBody({{"file", std::string("kept.txt"), "replaced"}});
  const std::string formHead = std::string("Content-Type: multipart/form-data; boundary=") + kBoundary +
                               "\r\nContent-Length: " + std::to_string(form.size()) + "\r\n";
  const std::string upgrade =
      "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
      "Sec-WebSocket-Version: 13\r\n";
  struct Route {
    const char* what;
    std::string method;
    std::string target;  // "" for a method call of its own
    std::string headers;
    std::string body;
    int served;  // the status from the service's own page
  };
  const std::vector<Route> routes = {
      {"a method call", "GET", "", "", "", 200},
      {"the usage page", "GET", "/Sorvik", "", "", 200},
      {"the status page", "GET", "/WebSocketStatus", "", "", 200},
      {"the directories", "GET", "/Directories", "", "", 200},
      {"an upload", "POST", "/FileUpload", formHead, form, 200},
      {"the WebSocket upgrade", "GET", "/", upgrade, "", 101},
      // Last: served, it ends the service.
      {"the shutdown URL", "GET", "/ShutdownWebService", "", "", 205},
  };
  const std::string other = "http://127.0.0.1:" + std::to_string(port_ == 65535 ? 1 : port_ + 1);
  const std::vector<std::string> marks = {"Origin: " + other + "\r\n", "Sec-Fetch-Site: cross-site\r\n",
                                          "Referer: " + other + "/page.html\r\n"};
  int page = 20;
  const auto send = [&](const Route& r, const std::string& mark) {
    const std::string target = r.target.empty() ? ShowConfig(page++) : r.target;
    return SendWithLogin(target, r.method + " " + target + " HTTP/1.1\r\n" + Host() + r.headers + mark, nullptr,
                         r.body);
  };
  for (const Route& r : routes) {
    for (const std::string& mark : marks) EXPECT_EQ(send(r, mark), 403) << r.what << " with " << mark;
  }
  for (int p = 20; p < page; ++p) EXPECT_EQ(Shown(p), 0) << "page " << p;
  EXPECT_EQ(ReadFile(uploads + "/kept.txt"), "as it was");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(uploads), {}), 1);
  EXPECT_FALSE(service_->Wait(std::chrono::milliseconds(0)).has_value()) << "the service ended";

  const std::string own = "Origin: " + Own() + "\r\nReferer: " + Own() + "/own.html\r\nSec-Fetch-Site: same-origin\r\n";
  for (const Route& r : routes) EXPECT_EQ(send(r, own), r.served) << r.what;
  EXPECT_TRUE(WaitFor([&] { return Shown(page - 1) == 1; }));
  EXPECT_EQ(ReadFile(uploads + "/kept.txt"), "replaced");
  EXPECT_EQ(service_->Wait(kMustComeWait), 0);
  service_.reset();
}

TEST_F(OriginRule, TheAccessLogShowsTheStatusSent) {
  const std::string own = "Origin: " + Own() + "\r\n";
  const std::string upgrade =
      "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
      "Sec-WebSocket-Version: 13\r\n";
  EXPECT_EQ(SendWithLogin(ShowConfig(1), "GET " + ShowConfig(1) + " HTTP/1.1\r\n" + Host()), 200);
  EXPECT_EQ(SendWithLogin("/Sorvik", "GET /Sorvik HTTP/1.1\r\n" + Host()), 200);
  EXPECT_EQ(SendWithLogin(ShowConfig(2), "GET " + ShowConfig(2) + " HTTP/1.1\r\n" + Host() +
                                             "Sec-Fetch-Site: same-site\r\n"),
            403);
  EXPECT_EQ(SendWithLogin("/", "GET / HTTP/1.1\r\n" + Host() + upgrade + own), 101);
  EXPECT_EQ(SendWithLogin("/", "GET / HTTP/1.1\r\n" + Host() + upgrade + "Origin: http://elsewhere\r\n"), 403);
  // Each line is written when its connection has ended.
  const auto logged = [&](const std::string& line) {
    std::istringstream lines(AccessLog());
    std::string l;
    while (std::getline(lines, l)) {
      if (l.find(line) != std::string::npos) return true;
    }
    return false;
  };
  for (const std::string& line :
       {"\"GET " + ShowConfig(1) + " HTTP/1.1\" 200 ", std::string("\"GET /Sorvik HTTP/1.1\" 200 "),
        "\"GET " + ShowConfig(2) + " HTTP/1.1\" 403 ", std::string("\"GET / HTTP/1.1\" 101 "),
        std::string("\"GET / HTTP/1.1\" 403 ")}) {
    EXPECT_TRUE(WaitFor([&] { return logged(line); })) << line << "\n" << AccessLog();
  }
  EXPECT_EQ(AccessLog().find("\" 1 "), std::string::npos) << AccessLog();
  EXPECT_EQ(AccessLog().find("\" -1 "), std::string::npos) << AccessLog();
}

// What a page of this origin does once the browser holds the login: a
// method call and a WebSocket, then it hands over to the page of the other
// origin.
constexpr const char* kOwnPage = R"html(<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8"><title>own</title></head><body><script>
const q = new URLSearchParams(location.search);
const other = 'http://127.0.0.1:' + q.get('other') + '/other.html?service=' + location.port;
// The page's URL holds the login, which a fetch may not name.
fetch(location.origin + '/Sorvik?method=QxShowConfigWindow&p1=1').then((r) => r.status, () => 'failed').then((fetched) => {
  let done = false;
  const go = (ws) => { if (!done) { done = true; location.href = other + '&own=' + fetched + ',' + ws; } };
  const socket = new WebSocket('ws://' + location.host + '/');
  socket.onopen = () => { socket.close(); go('open'); };
  socket.onerror = () => go('refused');
  setTimeout(() => go('timeout'), 15000);
});
</script></body></html>
)html";

// The page of another origin: the attack as it was shown.
constexpr const char* kOtherPage = R"html(<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8"><title>other</title></head><body><script>
const q = new URLSearchParams(location.search);
const service = 'http://127.0.0.1:' + q.get('service');
const seen = {own: q.get('own')};
let reported = false;
const report = () => {
  if (reported || !('ws' in seen && 'img' in seen && 'fetch' in seen)) return;
  reported = true;
  fetch('/result', {method: 'POST', body: 'own=' + seen.own + ' ws=' + seen.ws + ' img=' + seen.img +
                                           ' fetch=' + seen.fetch});
};
const socket = new WebSocket('ws://127.0.0.1:' + q.get('service') + '/');
socket.onopen = () => { seen.ws = 'open'; socket.close(); report(); };
socket.onerror = () => { seen.ws = 'refused'; report(); };
const img = new Image();
img.onload = img.onerror = () => {
  seen.img = 'done';
  fetch(service + '/Sorvik?method=QxShowConfigWindow&p1=3', {mode: 'no-cors', credentials: 'include'})
      .then(() => 'done', () => 'failed').then((f) => { seen.fetch = f; report(); });
};
img.src = service + '/Sorvik?method=QxShowConfigWindow&p1=2';
</script></body></html>
)html";

TEST_F(OriginRule, ChromiumOnAPageOfAnotherPortCannotUseTheLogin) {
  const std::string chromium = FindChromium();
  if (chromium.empty()) GTEST_SKIP() << "chromium is not installed";
  std::ofstream(documentRoot_ + "/own.html") << kOwnPage;
  ReportListener other(kOtherPage);
  ASSERT_GT(other.port(), 0);
  std::optional<std::string> result;
  {
    HeadlessChromium browser(chromium, "http://alice:right@127.0.0.1:" + std::to_string(port_) +
                                           "/own.html?other=" + std::to_string(other.port()));
    ASSERT_TRUE(browser.Started());
    result = other.Wait(kBrowserBudget, &browser);
    ASSERT_TRUE(result.has_value()) << NothingReported(browser, other);
  }
  // The login works for the service's own page, and only there.
  EXPECT_EQ(*result, "own=200,open ws=refused img=done fetch=done");
  EXPECT_EQ(Shown(1), 1);
  EXPECT_EQ(Shown(2), 0) << "the <img> ran its method";
  EXPECT_EQ(Shown(3), 0) << "the no-cors fetch ran its method";
}

// The service reached over plain HTTP by a host name that is no loopback
// one: Chromium then sends no Sec-Fetch-Site, and a GET of an <img>, a form
// or a navigation no Origin. The own page logs in and calls a method; the
// page of another port then tries an <img>, a no-cors fetch, a form GET
// into a frame and, last, a top-level navigation to method calls.
constexpr const char* kLabHost = "sorvik-lab.test";

constexpr const char* kOwnPageByName = R"html(<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8"><title>own</title></head><body><script>
const other = 'http://' + location.hostname + ':' + new URLSearchParams(location.search).get('other');
// The page's URL holds the login, which a fetch may not name.
fetch(location.origin + '/Sorvik?method=QxShowConfigWindow&p1=1').then((r) => r.status, () => 'failed').then((s) => {
  location.href = other + '/other.html?service=' + location.port + '&own=' + s;
});
</script></body></html>
)html";

constexpr const char* kOtherPageByName = R"html(<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8"><title>other</title></head><body><script>
const q = new URLSearchParams(location.search);
const service = 'http://' + location.hostname + ':' + q.get('service');
const call = (p) => service + '/Sorvik?method=QxShowConfigWindow&p1=' + p;
const formGet = (done) => {
  const frame = document.createElement('iframe');
  frame.name = 'target';
  document.body.appendChild(frame);
  frame.onload = () => {
    // Still this page's blank frame while its location can be read.
    try { if (frame.contentWindow.location.href === 'about:blank') return; } catch (e) {}
    done();
  };
  const form = document.createElement('form');
  form.method = 'GET';
  form.action = service + '/Sorvik';
  form.target = 'target';
  for (const [name, value] of [['method', 'QxShowConfigWindow'], ['p1', '4']]) {
    const input = document.createElement('input');
    input.type = 'hidden';
    input.name = name;
    input.value = value;
    form.appendChild(input);
  }
  document.body.appendChild(form);
  form.submit();
};
const img = new Image();
img.onload = img.onerror = () => {
  fetch(call(3), {mode: 'no-cors', credentials: 'include'}).then(() => 'done', () => 'failed').then((f) => {
    formGet(() => {
      fetch('/result', {method: 'POST', body: 'own=' + q.get('own') + ' fetch=' + f})
          .finally(() => { location.href = call(5); });
    });
  });
};
img.src = call(2);
</script></body></html>
)html";

TEST_F(OriginRule, ChromiumOnAPageOfAnotherPortByHostNameCannotUseTheLogin) {
  const std::string chromium = FindChromium();
  if (chromium.empty()) GTEST_SKIP() << "chromium is not installed";
  std::ofstream(documentRoot_ + "/own.html") << kOwnPageByName;
  ReportListener other(kOtherPageByName);
  ASSERT_GT(other.port(), 0);
  // The status of the last request for `page` (a browser asked for its
  // login answers again), "" while there is none.
  const auto logged = [&](int page) {
    const std::string line = "\"GET " + ShowConfig(page) + " HTTP/1.1\" ";
    const std::string log = AccessLog();
    const size_t at = log.rfind(line);
    return at == std::string::npos ? std::string() : log.substr(at + line.size(), 3);
  };
  {
    HeadlessChromium browser(chromium,
                             "http://alice:right@" + std::string(kLabHost) + ":" + std::to_string(port_) +
                                 "/own.html?other=" + std::to_string(other.port()),
                             {"--host-resolver-rules=MAP " + std::string(kLabHost) + " 127.0.0.1"});
    ASSERT_TRUE(browser.Started());
    const std::optional<std::string> result = other.Wait(kBrowserBudget, &browser);
    ASSERT_TRUE(result.has_value()) << NothingReported(browser, other);
    EXPECT_EQ(*result, "own=200 fetch=done");
    // The navigation leaves the page: its request shows in the access log.
    EXPECT_TRUE(WaitFor([&] { return !logged(5).empty() && logged(5) != "401"; }, kBrowserBudget)) << AccessLog();
  }
  EXPECT_EQ(Shown(1), 1) << "the own page's call";
  const char* const tries[] = {"", "", "the <img>", "the no-cors fetch", "the form GET", "the navigation"};
  for (int p = 2; p <= 5; ++p) {
    EXPECT_EQ(Shown(p), 0) << tries[p] << " ran its method";
    EXPECT_EQ(logged(p), "403") << tries[p] << "\n" << AccessLog();
  }
}

// Without a login nothing is refused: any page could use the service anyway.
class OriginRuleWithoutLogin : public ServiceFixture {};

TEST_F(OriginRuleWithoutLogin, NothingIsRefused) {
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port_) + "\r\n";
  const std::string upgrade =
      "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
      "Sec-WebSocket-Version: 13\r\nOrigin: http://elsewhere.example\r\n";
  EXPECT_EQ(HeadStatus(port_, "GET / HTTP/1.1\r\n" + host + upgrade + "\r\n"), 101);
  const auto call = RawRequest(port_, "GET " + ShowConfig(4) + " HTTP/1.1\r\n" + host +
                                          "Sec-Fetch-Site: cross-site\r\nOrigin: http://elsewhere.example\r\n\r\n");
  ASSERT_TRUE(call.has_value());
  EXPECT_EQ(call->status, 200);
  EXPECT_TRUE(WaitFor([&] { return LoggedRequests("SORVIKShowConfigWindow AttributeInt=\"4\"") == 1; }));
}

}  // namespace
}  // namespace sorvik::test
