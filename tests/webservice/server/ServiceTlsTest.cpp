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
  EXPECT_EQ(service.child().Wait(std::chrono::seconds(20)), 0);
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
  EXPECT_EQ(service.child().Wait(std::chrono::seconds(20)), 0);
}

TEST_F(ServiceTlsTest, ShutdownUrlOverHttps) {
  ServiceProcess service({"-p0s", "-s" + pem_, "-Sx"});
  ASSERT_TRUE(service.WaitUntilRunning());
  EXPECT_EQ(CurlStatus({"-k", service.Url("/ShutdownWebServicey", true)}), "404");
  EXPECT_EQ(CurlStatus({"-k", service.Url("/ShutdownWebServicex", true)}), "205");
  EXPECT_EQ(service.child().Wait(std::chrono::seconds(10)), 0);
}

}  // namespace
}  // namespace sorvik::test
