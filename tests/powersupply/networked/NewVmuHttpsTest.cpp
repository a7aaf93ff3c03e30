// CNewVmu against the stand-in's https mode. A test program of its own: the
// CA file comes from the settings, which a process reads once.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <string>

#include "TestCertificates.h"
#include "TestSupport.h"
#include "VmuStandIn.h"
#include "networked/NewVmu.h"

namespace sorvik::powersupply {
namespace {

TEST(NewVmuHttpsTest, HttpsWhenTheDeviceAsksWithThePlainUpdateStream) {
  const test::TestCertificate cert = test::MakeTestCertificate("device");
  ASSERT_FALSE(cert.certFile.empty());
  const std::string ini = test::TempDir() + "/sorvikdll.ini";
  std::ofstream(ini) << "[Vmu]\nCaFile=" << cert.certFile << "\n";
  setenv("SORVIKDLL_CONFIG", ini.c_str(), 1);
  test::VmuStandIn standIn({"--https", "--cert=" + cert.certFile, "--key=" + cert.keyFile});
  ASSERT_TRUE(standIn.ready());
  test::DebugCapture capture;
  CNewVmu vmu;
  ASSERT_TRUE(vmu.Connect(standIn.Address(), 0));
  EXPECT_TRUE(vmu.webSocketUp());
  EXPECT_TRUE(vmu.useHttps());
  EXPECT_EQ(capture.Count("CNewVmu::Connect: server mentions HTTPS, reconnecting using HTTPS\n"), 1);
  // Polled values show that requests after the connect stay on https. The
  // polls are not timed here: a starved machine gets a minute.
  standIn.Must("err 2A30010104 on");
  ASSERT_TRUE(test::WaitFor([&] { return vmu.Modules().at("PRESSURE").monitorErr; }, std::chrono::seconds(60)));
  const auto log = standIn.Log();
  ASSERT_GE(log.size(), 7u);
  EXPECT_EQ(log[0].scheme + " " + log[0].text, "http /vmu.cfg");
  for (size_t i = 1; i < log.size(); ++i) {
    const bool stream = log[i].text == "/v1/updates_ws";
    EXPECT_EQ(log[i].scheme, stream ? "ws" : "https") << log[i].text;
  }
  EXPECT_EQ(log[1].scheme + " " + log[1].text, "https /vmu.cfg");
}

}  // namespace
}  // namespace sorvik::powersupply
