// A connection that has not completed its request (or its TLS handshake) a
// few seconds after the server took it up is closed by the server.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "HostileClients.h"
#include "TestSupport.h"
#include "support/ServiceFixture.h"

namespace sorvik::test {
namespace {

using namespace std::chrono_literals;

TEST(RequestTimeout, UnfinishedRequestsAreClosedWithinSeconds) {
  signal(SIGPIPE, SIG_IGN);
  const std::string folder = EnterTestFolder();
  ASSERT_FALSE(folder.empty());
  const std::string pem = MakeSelfSignedPem(folder);
  for (const bool tls : {false, true}) {
    ServiceProcess service({tls ? "-p0s" : "-p0", "-s" + pem});
    ASSERT_TRUE(service.WaitUntilRunning());
    {
      HostileClients hostile(service.port(), 8, 8, tls);
      ASSERT_EQ(hostile.Opened(), 16);
      // The server's own default would keep them for 30 s.
      EXPECT_TRUE(hostile.AllClosedByServer(15s)) << (tls ? "TLS" : "plain");
    }
    service.child().Kill(SIGTERM);
    EXPECT_EQ(service.child().Wait(30s), 0);
  }
}

}  // namespace
}  // namespace sorvik::test
