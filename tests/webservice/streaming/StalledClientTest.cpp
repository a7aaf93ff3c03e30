// A client that stops reading while spectra stream to it cannot hold up
// the shutdown beyond its bound (sits through that bound: slow).
#include <signal.h>

#include <thread>

#include "StreamingFixture.h"

namespace sorvik::test {
namespace {

using namespace std::chrono_literals;

TEST_F(Streaming, AStalledClientCannotHoldUpShutdown) {
  StartRecorder(20, 100000);
  StartService(2);
  WsTestClient stalled;
  ASSERT_TRUE(stalled.Open(port_, 4096));
  ASSERT_EQ(stalled.Handshake(), 101);
  ASSERT_TRUE(stalled.SendText("tofSpectrum on"));
  // The spectra (400 kB each) fill the socket buffers; the push thread then
  // blocks in a write and its count of bytes sent stops growing (the
  // recorder fills 20 buffers a second).
  std::string lastSent;
  int unchangedPolls = 0;
  ASSERT_TRUE(WaitFor(
      [&] {
        const std::string page = StatusPage();
        const size_t row = page.find("<tr><td>1</td>");
        const size_t end = page.find("</tr>", row);
        if (row == std::string::npos || end == std::string::npos) return false;
        const std::string sent = page.substr(page.rfind("<td>", end), end - page.rfind("<td>", end));
        unchangedPolls = (sent == lastSent && sent != "<td>0 B</td>") ? unchangedPolls + 1 : 0;
        lastSent = sent;
        std::this_thread::sleep_for(100ms);
        return unchangedPolls >= 20;
      },
      60s));
  WsTestClient& other = NewClient();
  ASSERT_TRUE(other.ReadDataFrame().has_value());

  service_->Kill(SIGTERM);
  std::optional<WsFrame> frame;
  while ((frame = other.ReadDataFrame(20s)) && frame->opcode != 8) {
  }
  EXPECT_TRUE(frame.has_value()) << "no close frame for the reading client";
  // The stalled connection holds its slot until the shutdown stops waiting.
  EXPECT_TRUE(service_->WaitForLine("stopped waiting after", 30s).has_value());
  EXPECT_EQ(service_->Wait(30s), 0);
  service_.reset();
}

}  // namespace
}  // namespace sorvik::test
