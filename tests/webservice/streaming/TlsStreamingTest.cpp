// Streaming over TLS: the server reads the client's commands while its push
// thread writes frames on the same TLS session, and every announcement
// still comes whole with its data.
#include <string>

#include "StreamingFixture.h"
#include "support/ServiceFixture.h"
#include "support/WssTestClient.h"

namespace sorvik::test {
namespace {

TEST_F(Streaming, StreamsOverTlsWhileCommandsArrive) {
  StartRecorder(200);
  const std::string pem = MakeSelfSignedPem(TempDir());
  ASSERT_FALSE(pem.empty());
  StartService(4, {"-p0s", "-s" + pem});
  WssTestClient c;
  ASSERT_TRUE(c.ConnectTls(port_));
  Command(c, {"tofSpectrum spectrumType=3", "tofSpectrum segEndIndex=-1", "tofSpectrum on", "sumSpectrum on"});
  for (int i = 0; i < 400; ++i) {
    // A command with every message, so reads and writes meet.
    ASSERT_TRUE(c.SendText(i % 2 == 0 ? "sumSpectrum normalize=0" : "sumSpectrum normalize=1"));
    ASSERT_TRUE(NextMessage(c).has_value()) << "message " << i;
  }
  Command(c, {"progress on"});
  EXPECT_TRUE(c.CloseGracefully());
}

}  // namespace
}  // namespace sorvik::test
