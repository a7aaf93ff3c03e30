// A client that stops reading while spectra stream to it is closed once a
// push to it cannot be written within a few seconds: its slot and its
// worker are freed together, the other clients stream on, and the
// shutdown then closes the rest in order (sits through the write time-out:
// slow).
#include <signal.h>

#include <thread>

#include "StreamingFixture.h"

namespace sorvik::test {
namespace {

using namespace std::chrono_literals;

TEST_F(Streaming, AClientThatStopsReadingIsClosedAndFreesItsSlot) {
  StartRecorder(20, 100000);
  StartService(2);
  WsTestClient stalled;
  ASSERT_TRUE(stalled.Open(port_, 4096));
  ASSERT_EQ(stalled.Handshake(), 101);
  ASSERT_TRUE(stalled.SendText("tofSpectrum on"));
  WsTestClient& other = NewClient();
  ASSERT_TRUE(other.ReadDataFrame().has_value());
  // The spectra (400 kB each) fill the socket buffers, and the push that
  // cannot be written ends the connection.
  EXPECT_TRUE(WaitFor([&] { return StatusPage().find(InUse(1, 2)) != std::string::npos; }, 30s));
  // The server closed it: what it holds ends at the end of the connection.
  while (stalled.ReadFrame(10s)) {
  }
  EXPECT_TRUE(stalled.Closed()) << "the connection of the slot given back is still open";
  WsTestClient& next = NewClient();
  EXPECT_TRUE(next.ReadDataFrame().has_value());
  ASSERT_TRUE(other.ReadDataFrame().has_value());

  service_->Kill(SIGTERM);
  for (WsTestClient* c : {&other, &next}) {
    std::optional<WsFrame> frame;
    while ((frame = c->ReadDataFrame(20s)) && frame->opcode != 8) {
    }
    EXPECT_TRUE(frame.has_value()) << "no close frame for a reading client";
    c->SendFrame(8, "");
  }
  EXPECT_TRUE(service_->WaitForLine(" all closed.", 30s).has_value());
  EXPECT_EQ(service_->Wait(30s), 0);
  service_.reset();
}

}  // namespace
}  // namespace sorvik::test
