// How SorvikWS treats HTTP itself, against the real service in front of the
// recorder stand-in (whose request log shows what ran): only GET runs an API
// method, every reply after which the connection closes says so, and digest
// logins cannot be replayed or moved to another request.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "ServiceFixture.h"
#include "TestSupport.h"
#include "support/DigestLogin.h"
#include "support/HttpClient.h"
#include "support/RawHttp.h"

namespace sorvik::test {
namespace {

// The request line and Host of `method` on `target`, over HTTP/1.1 without
// a Connection header (so the connection would stay open by default).
std::string Request(const std::string& method, const std::string& target, const std::string& extra = "") {
  return method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra + "Content-Length: 0\r\n\r\n";
}

// QxShowConfigWindow with `page`: the recorder logs each call that ran with
// its page number.
std::string ShowConfig(int page) { return "/Sorvik?" + ApiQuery("QxShowConfigWindow", {std::to_string(page)}); }

using HttpRules = ServiceFixture;

TEST_F(HttpRules, OnlyGetRunsAMethod) {
  struct Case {
    std::string method;
    std::string extra;  // header lines
    int status;
    std::string allow;
  };
  const std::vector<Case> cases = {
      {"HEAD", "", 405, "GET, OPTIONS"},
      {"POST", "", 405, "GET, OPTIONS"},
      {"DELETE", "", 405, "GET, OPTIONS"},
      {"PUT", "", 405, "GET, OPTIONS"},
      {"PATCH", "", 405, "GET, OPTIONS"},
      {"OPTIONS", "", 204, "GET, OPTIONS"},
      // A browser's preflight before a cross-origin call.
      {"OPTIONS", "Origin: http://elsewhere.example\r\nAccess-Control-Request-Method: GET\r\n", 204, "GET"},
      {"OPTIONS", "Origin: http://elsewhere.example\r\nAccess-Control-Request-Method: DELETE\r\n", 204, "GET"},
  };
  int page = 10;
  for (const Case& c : cases) {
    const std::string what = c.method + " " + c.extra;
    RawConnection connection;
    ASSERT_TRUE(connection.Connect(port_));
    ASSERT_TRUE(connection.Send(Request(c.method, ShowConfig(page++), c.extra)));
    const auto reply = connection.ReadReply();
    ASSERT_TRUE(reply.has_value()) << what;
    EXPECT_EQ(reply->status, c.status) << what;
    EXPECT_EQ(reply->Header("Allow"), c.allow) << what;
    EXPECT_EQ(reply->body, "") << what;
    // Nothing follows the reply on the connection: not a body sent to HEAD.
    EXPECT_FALSE(connection.ReadReply(std::chrono::seconds(5)).has_value()) << what;
    if (c.method == "OPTIONS") {
      EXPECT_EQ(reply->Header("Access-Control-Allow-Origin"), "*") << what;
      EXPECT_EQ(reply->Header("Access-Control-Allow-Methods"), "GET") << what;
    }
  }
  const auto get = RawRequest(port_, Request("GET", ShowConfig(3)));
  ASSERT_TRUE(get.has_value());
  EXPECT_EQ(get->status, 200);
  // The recorder logs a request once it took it, in order.
  ASSERT_TRUE(WaitFor([&] { return LoggedRequests("SORVIKShowConfigWindow AttributeInt=\"3\"") == 1; }));
  const std::vector<std::string> log = RecorderLog();
  int shown = 0;
  for (const std::string& line : log) {
    if (line.find("SORVIKShowConfigWindow") == std::string::npos) continue;
    ++shown;
    EXPECT_NE(line.find("AttributeInt=\"3\""), std::string::npos) << line;
  }
  EXPECT_EQ(shown, 1) << "only the GET ran";
}

TEST_F(HttpRules, PagesAnswerTheirOwnMethodOnly) {
  struct Case {
    std::string method;
    std::string path;
    std::string allow;
  };
  const Case cases[] = {
      {"HEAD", "/Sorvik", "GET, OPTIONS"},    {"POST", "/Directories", "GET"},
      {"DELETE", "/WebSocketStatus", "GET"},  {"GET", "/FileUpload", "POST"},
      {"POST", "/ShutdownWebService", "GET"}, {"HEAD", "/ShutdownWebService", "GET"},
  };
  for (const Case& c : cases) {
    const auto reply = RawRequest(port_, Request(c.method, c.path));
    ASSERT_TRUE(reply.has_value()) << c.method << " " << c.path;
    EXPECT_EQ(reply->status, 405) << c.method << " " << c.path;
    EXPECT_EQ(reply->Header("Allow"), c.allow) << c.method << " " << c.path;
    // A browser opening the upload page is told how to upload.
    if (c.method == "GET" && c.path == "/FileUpload") {
      EXPECT_NE(reply->body.find("curl -F file=@"), std::string::npos) << reply->body;
    } else {
      EXPECT_EQ(reply->body, "") << c.method << " " << c.path;
    }
  }
  // A wrong shutdown path is unknown whatever the method, and HEAD gets no
  // body.
  const auto wrong = RawRequest(port_, Request("HEAD", "/ShutdownWebServiceX"));
  ASSERT_TRUE(wrong.has_value());
  EXPECT_EQ(wrong->status, 404);
  EXPECT_EQ(wrong->body, "");
  EXPECT_NE(Call("QxGetDllVersion").find("\"result\":"), std::string::npos) << "still running";
}

// A browser's preflight (sent without a login) is answered with the one
// method the path takes.
TEST_F(HttpRules, APreflightGetsTheMethodOfItsPath) {
  const std::pair<std::string, std::string> cases[] = {
      {"/FileUpload", "POST"}, {"/Sorvik", "GET"}, {"/Directories", "GET"}, {"/WebSocketStatus", "GET"}};
  for (const auto& [path, method] : cases) {
    const auto reply = RawRequest(
        port_, Request("OPTIONS", path,
                       "Origin: http://elsewhere.example\r\nAccess-Control-Request-Method: " + method + "\r\n"));
    ASSERT_TRUE(reply.has_value()) << path;
    EXPECT_EQ(reply->status, 204) << path;
    EXPECT_EQ(reply->Header("Allow"), method) << path;
    EXPECT_EQ(reply->Header("Access-Control-Allow-Methods"), method) << path;
  }
}

TEST_F(HttpRules, RepliesThatCloseTheConnectionSaySo) {
  const std::vector<std::string> requests = {
      Request("GET", "/Sorvik?method=QxGetDllVersion"),
      Request("GET", "/Sorvik?method=QxGetDllVersion", "Accept-Encoding: gzip\r\n"),
      Request("GET", "/Sorvik"),
      Request("GET", "/Directories"),
      Request("GET", "/WebSocketStatus"),
      Request("OPTIONS", "/Sorvik"),
      Request("POST", "/Sorvik"),
      Request("GET", "/ShutdownWebServiceX"),
  };
  for (const std::string& request : requests) {
    const std::string line = request.substr(0, request.find('\r'));
    RawConnection connection;
    ASSERT_TRUE(connection.Connect(port_));
    // Two requests at once, as an HTTP/1.1 client may send them.
    ASSERT_TRUE(connection.Send(request + request));
    const auto first = connection.ReadReply();
    ASSERT_TRUE(first.has_value()) << line;
    EXPECT_EQ(first->Header("Connection"), "close") << line << "\n" << first->head;
    // The server answers one request per connection, as it said.
    EXPECT_FALSE(connection.ReadReply(std::chrono::seconds(5)).has_value()) << line;
  }
  // A client that reads the header asks again on a new connection.
  const auto second = HttpGet(ApiUrl("method=QxGetDllVersion"));
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->status, 200);
}

TEST_F(HttpRules, VerbsTheWebServerDoesNotKnowGet400AndRunNothing) {
  int page = 1;
  for (const char* method : {"TRACE", "FOO", "get", "Get", "CONNECTX"}) {
    const auto reply = RawRequest(port_, Request(method, ShowConfig(page++)));
    ASSERT_TRUE(reply.has_value()) << method;
    EXPECT_EQ(reply->status, 400) << method;
  }
  // A call after them runs, and it is the only one the recorder saw.
  const auto get = RawRequest(port_, Request("GET", ShowConfig(9)));
  ASSERT_TRUE(get.has_value());
  EXPECT_EQ(get->status, 200);
  ASSERT_TRUE(WaitFor([&] { return LoggedRequests("SORVIKShowConfigWindow AttributeInt=\"9\"") == 1; }));
  EXPECT_EQ(LoggedRequests("SORVIKShowConfigWindow"), 1);
}

// The service with a digest file of one user; the test is the client and
// computes each response itself.
class DigestLogins : public ServiceFixture {
 protected:
  void SetUp() override {
    digestFile_ = TempDir() + "/htdigest";
    std::ofstream(digestFile_) << "alice:SorvikWS:" << Md5Hex("alice:SorvikWS:right") << "\n";
    recorder_ = std::make_unique<ChildProcess>(BinPath("sorvikrec-standin"), RecorderOptions());
    ASSERT_TRUE(recorder_->WaitForLine("ok ready").has_value());
    ApiServiceFixture::SetUp();
  }
  std::vector<std::string> ServiceArguments() const override { return {"-h" + digestFile_}; }

  // GET of `target` with `authorization` (none when empty).
  HttpResponse Get(const std::string& target, const std::string& authorization = "") {
    std::vector<std::string> headers;
    if (!authorization.empty()) headers.push_back("Authorization: " + authorization);
    const auto r = HttpGet("http://127.0.0.1:" + std::to_string(port_) + target, headers);
    EXPECT_TRUE(r.has_value()) << target;
    return r.value_or(HttpResponse{});
  }
  // A login for `target` with the nonce of a fresh challenge.
  DigestLogin LoginFor(const std::string& target) {
    const HttpResponse challenge = Get(target);
    EXPECT_EQ(challenge.status, 401);
    DigestLogin login;
    login.nonce = ChallengeField(challenge.Header("WWW-Authenticate").value_or(""), "nonce");
    login.uri = target;
    return login;
  }
  int Shown(int page) { return LoggedRequests("SORVIKShowConfigWindow AttributeInt=\"" + std::to_string(page) + "\""); }

  std::string digestFile_;
};

TEST_F(DigestLogins, AHeaderServesOneRequestOnly) {
  const std::string status = "/Sorvik?method=QxGetDllVersion";
  DigestLogin login = LoginFor(status);
  const std::string captured = login.Header();
  const HttpResponse first = Get(status, captured);
  EXPECT_EQ(first.status, 200);
  EXPECT_NE(first.body.find("\"result\":"), std::string::npos);

  struct Case {
    std::string what;
    std::string target;
    std::string authorization;
    bool stale;
  };
  DigestLogin next = login;
  next.nc = "00000002";
  next.uri = ShowConfig(7);
  DigestLogin foreignNonce = next;
  foreignNonce.nonce = "1765771200";  // the packaged server's form
  DigestLogin wrongPassword = LoginFor(ShowConfig(8));
  wrongPassword.password = "wrong";
  const std::vector<Case> refused = {
      {"replayed", status, captured, true},
      {"replayed on another request", ShowConfig(5), captured, false},
      {"its uri names another request", ShowConfig(6), next.Header(), false},
      {"a nonce the service did not issue", ShowConfig(7), foreignNonce.Header(), true},
      {"a wrong password", ShowConfig(8), wrongPassword.Header(), false},
  };
  for (const Case& c : refused) {
    const HttpResponse r = Get(c.target, c.authorization);
    EXPECT_EQ(r.status, 401) << c.what;
    const std::string challenge = r.Header("WWW-Authenticate").value_or("");
    EXPECT_EQ(challenge.rfind("Digest realm=\"SorvikWS\", qop=\"auth\", nonce=\"", 0), 0u) << c.what << challenge;
    EXPECT_NE(ChallengeField(challenge, "nonce"), login.nonce) << c.what;
    EXPECT_EQ(IsStale(challenge), c.stale) << c.what << ": " << challenge;
  }
  // The next count of the nonce, made for the request, is granted once.
  EXPECT_EQ(Get(ShowConfig(7), next.Header()).status, 200);
  // The recorder logs a request once it took it; the next one waits for that.
  ASSERT_TRUE(WaitFor([&] { return Shown(7) == 1; }));
  const HttpResponse again = Get(ShowConfig(7), next.Header());
  EXPECT_EQ(again.status, 401);
  EXPECT_TRUE(IsStale(again.Header("WWW-Authenticate").value_or("")));
  // The fresh nonce of a stale answer logs in without asking the user again.
  DigestLogin retried = next;
  retried.nonce = ChallengeField(again.Header("WWW-Authenticate").value_or(""), "nonce");
  retried.nc = "00000001";
  retried.uri = ShowConfig(9);
  EXPECT_EQ(Get(ShowConfig(9), retried.Header()).status, 200);

  ASSERT_TRUE(WaitFor([&] { return Shown(9) == 1; }));
  EXPECT_EQ(Shown(7), 1);
  for (const int page : {5, 6, 8}) EXPECT_EQ(Shown(page), 0) << page;
}

TEST_F(DigestLogins, PagesFilesAndTheWebSocketUpgradeNeedOne) {
  std::ofstream(documentRoot_ + "/a b.html") << "page";
  const std::string upgrade =
      "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
      "Sec-WebSocket-Version: 13\r\n";
  struct Case {
    std::string target;
    std::string extra;
    int granted;
  };
  const Case cases[] = {
      {"/", upgrade, 101},      {"/WebSocketStatus", "", 200}, {"/Directories", "", 200},
      {"/a%20b.html", "", 200}, {"/Sorvik", "", 200},
  };
  for (const Case& c : cases) {
    const auto refused = RawRequest(port_, Request("GET", c.target, c.extra));
    ASSERT_TRUE(refused.has_value()) << c.target;
    EXPECT_EQ(refused->status, 401) << c.target;
    DigestLogin login;
    login.nonce = ChallengeField(refused->Header("WWW-Authenticate").value_or(""), "nonce");
    login.uri = c.target;
    RawConnection connection;
    ASSERT_TRUE(connection.Connect(port_));
    ASSERT_TRUE(connection.Send(Request("GET", c.target, c.extra + "Authorization: " + login.Header() + "\r\n")));
    // An upgraded connection stays open: its head is all there is to read.
    const auto granted = connection.ReadReply(c.granted == 101 ? std::chrono::seconds(1) : std::chrono::seconds(20));
    ASSERT_TRUE(granted.has_value()) << c.target;
    EXPECT_EQ(granted->status, c.granted) << c.target;
  }
}

}  // namespace
}  // namespace sorvik::test
