// QxHTTP over https against the stand-in's TLS mode: verification against
// the CA file of the settings, never switched off.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <string>

#include "TestCertificates.h"
#include "TestSupport.h"
#include "VmuStandIn.h"
#include "http/QxHTTP.h"
#include "settings/DllSettings.h"

namespace sorvik::powersupply {
namespace {

class QxHttpsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = test::MakeTestCertificate("device");
    ASSERT_FALSE(server_.certFile.empty());
    standIn_.emplace(std::vector<std::string>{"--https", "--cert=" + server_.certFile, "--key=" + server_.keyFile});
    ASSERT_TRUE(standIn_->ready());
  }

  test::TestCertificate server_;
  std::optional<test::VmuStandIn> standIn_;
};

TEST_F(QxHttpsTest, TrustedThroughTheSettingsFile) {
  const std::string ini = test::TempDir() + "/sorvikdll.ini";
  // The settings file names the server's own certificate as CaFile, so verification can succeed
  // only through the settings.
  std::ofstream(ini) << "[Vmu]\nCaFile=" << server_.certFile << "\n";
  // The variable is set before the client is built and used; the final 1 overwrites any value left
  // by an earlier test.
  setenv("SORVIKDLL_CONFIG", ini.c_str(), 1);
  QxHTTP http;
  http.InitSecure("127.0.0.1", static_cast<uint32_t>(standIn_->port()));
  test::DebugCapture capture;
  std::string reply;
  EXPECT_TRUE(http.Get("/vmu.cfg", reply));
  EXPECT_FALSE(reply.empty());
  // A verified transfer writes no diagnostic line at all.
  EXPECT_TRUE(capture.Lines().empty());
  const auto log = standIn_->Log();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back().scheme, "https");
  EXPECT_EQ(log.back().text, "/vmu.cfg");
}

TEST_F(QxHttpsTest, AnotherAuthorityFailsWithOneLine) {
  const test::TestCertificate other = test::MakeTestCertificate("other");
  ASSERT_FALSE(other.certFile.empty());
  // Verification against another authority fails both for an address and for a name.
  for (const std::string& host : {std::string("127.0.0.1"), std::string("localhost")}) {
    QxHTTP http(other.certFile);
    http.InitSecure(host, static_cast<uint32_t>(standIn_->port()));
    test::DebugCapture capture;
    std::string reply;
    EXPECT_FALSE(http.Get("/vmu.cfg", reply));
    ASSERT_EQ(capture.Lines().size(), 1u);
    // rfind with position 0 is a starts-with check; the line continues with the port after the
    // host.
    EXPECT_EQ(capture.Lines()[0].rfind("QxHTTP: curl_easy_perform failed for: https://" + host + ":", 0), 0u);
  }
}

}  // namespace
}  // namespace sorvik::powersupply
