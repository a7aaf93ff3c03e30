// SorvikWS over TLS with a self-signed certificate made here; clients are
// the curl and openssl programs.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "support/Md5Hex.h"
#include "support/ServiceFixture.h"

namespace sorvik::test {
namespace {

class ServiceTlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    signal(SIGPIPE, SIG_IGN);
    ASSERT_FALSE(FindProgram("curl").empty());
    ASSERT_FALSE(FindProgram("openssl").empty());
    const std::string folder = EnterTestFolder();
    ASSERT_FALSE(folder.empty());
    pem_ = MakeSelfSignedPem(folder);
    ASSERT_FALSE(pem_.empty());
  }

  std::string pem_;
};

TEST_F(ServiceTlsTest, HttpsServesWithTheContextSettings) {
  ServiceProcess service({"-p0s", "-s" + pem_});
  ASSERT_TRUE(service.WaitUntilRunning());
  EXPECT_NE(service.Output().find("Web service running on port " + std::to_string(service.port()) + "(https)\n"),
            std::string::npos)
      << service.Output();
  const std::string url = service.Url("/Sorvik", true);
  auto status = [&](std::vector<std::string> args) {
    args.insert(args.begin(), "-k");
    args.push_back(url);
    return CurlStatus(args);
  };
  EXPECT_EQ(status({}), "200");
  EXPECT_EQ(status({"--tlsv1.2", "--tls-max", "1.2", "--ciphers", "ECDHE-RSA-AES128-GCM-SHA256"}), "200");
  EXPECT_EQ(status({"--tlsv1.2", "--tls-max", "1.2", "--ciphers", "DHE-RSA-AES256-GCM-SHA384"}), "200");
  // Old or not forward-secret: refused by the server (the client offers
  // them, at the lowest security level).
  EXPECT_EQ(status({"--tlsv1.2", "--tls-max", "1.2", "--ciphers", "AES128-SHA:@SECLEVEL=0"}), "000");
  EXPECT_EQ(status({"--tlsv1.2", "--tls-max", "1.2", "--ciphers", "DES-CBC3-SHA:@SECLEVEL=0"}), "000");
  EXPECT_EQ(status({"--tlsv1", "--tls-max", "1.1", "--ciphers", "ECDHE-RSA-AES128-SHA:@SECLEVEL=0"}), "000");
  // A plain request to the TLS port gets no page.
  EXPECT_NE(CurlStatus({service.Url("/Sorvik")}), "200");

  // The DHE suites use the fixed 4096-bit group.
  const RunResult hello =
      RunProgram(FindProgram("openssl"), {"s_client", "-connect", "127.0.0.1:" + std::to_string(service.port()),
                                          "-tls1_2", "-cipher", "DHE-RSA-AES128-GCM-SHA256"});
  EXPECT_NE(hello.output.find("Server Temp Key: DH, 4096 bits"), std::string::npos) << hello.output;

  service.child().Kill(SIGTERM);
  EXPECT_EQ(service.child().Wait(), 0);
}

// A plain "r" port sends each request to the first TLS port of the host the
// client asked for; a Host that is no host name gives the listener's own
// address instead (never the authentication domain), and the path and query
// go along.
TEST_F(ServiceTlsTest, RedirectPortNamesTheRequestedHost) {
  std::ofstream("htdigest") << "user:SorvikWS:0123456789abcdef0123456789abcdef\n";
  ServiceProcess service({"-p127.0.0.1:0r,0s", "-s" + pem_, "-hhtdigest"});
  ASSERT_TRUE(service.WaitUntilRunning());
  int plain = 0;
  int tls = 0;
  const std::string output = service.Output();
  const size_t at = output.find("Web service running on ports ");
  ASSERT_NE(at, std::string::npos) << output;
  ASSERT_EQ(std::sscanf(output.c_str() + at, "Web service running on ports %d(http) and %d(https)", &plain, &tls), 2)
      << output;
  auto location = [&](const std::string& host) {
    const RunResult run = RunProgram(
        FindProgram("curl"), {"-s", "-o", "/dev/null", "-w", "%{http_code} %{redirect_url}", "-H", "Host: " + host,
                              "http://127.0.0.1:" + std::to_string(plain) + "/Sorvik?method=QxGetDllVersion&p1=a%20b"});
    return run.output;  // one line
  };
  const std::string tail = ":" + std::to_string(tls) + "/Sorvik?method=QxGetDllVersion&p1=a%20b\n";
  EXPECT_EQ(location("lab-pc.example:" + std::to_string(plain)), "308 https://lab-pc.example" + tail);
  EXPECT_EQ(location("[::1]:" + std::to_string(plain)), "308 https://[::1]" + tail);
  EXPECT_EQ(location("bad_host!"), "308 https://127.0.0.1" + tail);
  // The TLS port asks for the digest: the server's authentication domain is
  // set, which its own redirect would have named as the host.
  EXPECT_EQ(CurlStatus({"-k", "https://127.0.0.1:" + std::to_string(tls) + "/Sorvik"}), "401");

  service.child().Kill(SIGTERM);
  EXPECT_EQ(service.child().Wait(), 0);
}

TEST_F(ServiceTlsTest, ShutdownUrlOverHttps) {
  ServiceProcess service({"-p0s", "-s" + pem_, "-Sx"});
  ASSERT_TRUE(service.WaitUntilRunning());
  EXPECT_EQ(CurlStatus({"-k", service.Url("/ShutdownWebServicey", true)}), "404");
  EXPECT_EQ(CurlStatus({"-k", service.Url("/ShutdownWebServicex", true)}), "205");
  EXPECT_EQ(service.child().Wait(), 0);
}

// Debian's websocket-client (python3-websocket) with a digest login and its
// own headers: it sends "Origin: http://host:port" for a wss URL too. It
// prints "open", or the status that refused the upgrade.
constexpr const char* kWebSocketClient = R"py(
import hashlib, http.client, re, ssl, sys, websocket
port, origin = int(sys.argv[1]), (sys.argv[2] if len(sys.argv) > 2 else None)
md5 = lambda text: hashlib.md5(text.encode()).hexdigest()
plain = http.client.HTTPSConnection('127.0.0.1', port, context=ssl._create_unverified_context(), timeout=30)
plain.request('GET', '/')
challenge = plain.getresponse()
nonce = re.search('nonce="([^"]*)"', challenge.getheader('WWW-Authenticate')).group(1)
answer = md5(md5('alice:SorvikWS:right') + ':' + nonce + ':00000001:0a4f113b:auth:' + md5('GET:/'))
login = ('Authorization: Digest username="alice", realm="SorvikWS", nonce="%s", uri="/", algorithm=MD5, '
         'response="%s", qop=auth, nc=00000001, cnonce="0a4f113b"' % (nonce, answer))
options = {'origin': origin} if origin else {}
try:
    ws = websocket.create_connection('wss://127.0.0.1:%d/' % port, header=[login], timeout=30,
                                     sslopt={'cert_reqs': ssl.CERT_NONE, 'check_hostname': False}, **options)
    ws.close()
    print('open')
except websocket.WebSocketBadStatusException as refused:
    print(refused.status_code)
)py";

TEST_F(ServiceTlsTest, WebSocketClientOverWssWithALoginAndItsOwnHeaders) {
  const std::string python = "/usr/bin/python3";
  if (RunProgram(python, {"-c", "import websocket"}).exitCode != 0) {
    GTEST_SKIP() << "Debian's python3-websocket is not installed";
  }
  std::ofstream("htdigest") << "alice:SorvikWS:" << Md5Hex("alice:SorvikWS:right") << "\n";
  std::ofstream("client.py") << kWebSocketClient;
  ServiceProcess service({"-p0s", "-s" + pem_, "-hhtdigest"});
  ASSERT_TRUE(service.WaitUntilRunning());
  const std::string port = std::to_string(service.port());
  const std::string other = std::to_string(service.port() == 65535 ? 1 : service.port() + 1);
  const struct {
    const char* what;
    std::vector<std::string> origin;
    const char* outcome;
  } cases[] = {
      {"its own headers", {}, "open\n"},
      {"a page of another port", {"http://127.0.0.1:" + other}, "403\n"},
      {"a page of another host name", {"https://localhost:" + port}, "403\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"client.py", port};
    args.insert(args.end(), c.origin.begin(), c.origin.end());
    EXPECT_EQ(RunProgram(python, args).output, c.outcome) << c.what;
  }
  service.child().Kill(SIGTERM);
  EXPECT_EQ(service.child().Wait(), 0);
}

}  // namespace
}  // namespace sorvik::test
