// Connections that never finish a request cannot take SorvikWS away from
// other clients: with 64 connections that send nothing and 32 that send a
// header one byte a second open at once, another client is answered at
// once, every time; over plain HTTP, with digest authentication on (which
// checks a request only once it is complete) and over TLS (where the
// handshake is what never ends).
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <string>
#include <vector>

#include "HostileClients.h"
#include "TestSupport.h"
#include "support/ServiceFixture.h"

namespace sorvik::test {
namespace {

using namespace std::chrono_literals;

// The answer comes in milliseconds; the bound leaves room for a loaded
// machine, and the fault it catches is a stall of the request time-out.
constexpr auto kProbeDeadline = 2s;

struct Setup {
  const char* name;
  bool digest;
  bool tls;
};

class HostileClientsTest : public ::testing::TestWithParam<Setup> {
 protected:
  void SetUp() override {
    signal(SIGPIPE, SIG_IGN);
    const std::string folder = EnterTestFolder();
    ASSERT_FALSE(folder.empty());
    args_ = {"-p0", "-w4"};
    if (GetParam().digest) {
      std::ofstream("htdigest") << "user:SorvikWS:0123456789abcdef0123456789abcdef\n";
      args_.push_back("-hhtdigest");
    }
    if (GetParam().tls) {
      args_[0] = "-p0s";
      args_.push_back("-s" + MakeSelfSignedPem(folder));
    }
  }

  std::vector<std::string> args_;
};

TEST_P(HostileClientsTest, AnotherClientIsAnsweredAtOnce) {
  const bool tls = GetParam().tls;
  ServiceProcess service(args_);
  ASSERT_TRUE(service.WaitUntilRunning());
  {
    HostileClients hostile(service.port(), 64, 32, tls);
    ASSERT_EQ(hostile.Opened(), 96);
    for (int round = 0; round < 3; ++round) {
      const auto answered = Probe(service.port(), tls, "/Sorvik?method=QxSorvikRunning", kProbeDeadline);
      EXPECT_TRUE(answered.has_value()) << "round " << round;
    }
  }
  service.child().Kill(SIGTERM);
  EXPECT_EQ(service.child().Wait(30s), 0);
}

INSTANTIATE_TEST_SUITE_P(Ports, HostileClientsTest,
                         ::testing::Values(Setup{"Plain", false, false}, Setup{"Digest", true, false},
                                           Setup{"Tls", false, true}),
                         [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace sorvik::test
