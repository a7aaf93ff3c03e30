// Frames a client announces far longer than a command may be: the length in
// the frame header is enough to refuse a text frame, so the connection
// closes with 1009 at once, whether the payload follows or never comes,
// and SorvikWS's memory does not grow with what a client sends (its peak
// resident size read from /proc). Binary frames are passed over as they
// arrive, never kept.
#include <sys/socket.h>

#include <fstream>
#include <string>

#include "StreamingFixture.h"

namespace sorvik::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr uint64_t kOneGiB = uint64_t{1} << 30;

// The masked header of a final frame of `opcode` announcing `length` bytes.
std::string FrameHeader(int opcode, uint64_t length) {
  std::string header{static_cast<char>(0x80 | opcode), static_cast<char>(0x80 | 127)};
  for (int shift = 56; shift >= 0; shift -= 8) header.push_back(static_cast<char>((length >> shift) & 0xFF));
  header.append(4, '\0');  // a zero mask leaves the payload as sent
  return header;
}

// A frame with the first byte `first` and `payload` (zero mask).
std::string RawFrame(int first, const std::string& payload) {
  std::string frame = FrameHeader(0, payload.size()) + payload;
  frame[0] = static_cast<char>(first);
  return frame;
}

// Sends up to `bytes` of payload in 1 MB pieces until the server stops
// taking them; returns what it took.
uint64_t Flood(int fd, uint64_t bytes) {
  const std::string piece(1 << 20, 'x');
  uint64_t sent = 0;
  while (sent < bytes) {
    const ssize_t n = send(fd, piece.data(), piece.size(), MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<uint64_t>(n);
  }
  return sent;
}

// The close frame that must come within `deadline` (progress frames may
// come first).
std::optional<WsFrame> CloseFrame(WsTestClient& c, std::chrono::milliseconds deadline) {
  const Clock::time_point until = Clock::now() + deadline;
  std::optional<WsFrame> frame;
  while ((frame = c.ReadDataFrame(std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()))) &&
         frame->opcode != 8) {
  }
  return frame;
}

class HostileFrames : public Streaming {
 protected:
  // SorvikWS's peak resident size in kB (VmHWM).
  int64_t PeakResidentKb() const {
    std::ifstream status("/proc/" + std::to_string(service_->pid()) + "/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("VmHWM:", 0) == 0) return std::stoll(line.substr(6));
    }
    return -1;
  }
};

TEST_F(HostileFrames, AFrameAnnouncedTooLongClosesAtOnceSentOrNot) {
  StartRecorder();
  StartService();
  struct Case {
    const char* what;
    uint64_t payloadSent;
  };
  for (const Case& k : {Case{"announced, never sent", 0}, Case{"announced, 1 MB of it sent", 1 << 20}}) {
    SCOPED_TRACE(k.what);
    WsTestClient c;
    ASSERT_TRUE(c.Connect(port_));
    ASSERT_EQ(send(c.fd(), FrameHeader(1, kOneGiB).data(), 14, MSG_NOSIGNAL), 14);
    Flood(c.fd(), k.payloadSent);
    // About a second after the header, not when a time-out passes.
    const auto frame = CloseFrame(c, 2s);
    ASSERT_TRUE(frame.has_value()) << "no close frame";
    EXPECT_EQ(frame->payload.substr(0, 2), std::string("\x03\xF1", 2));
  }
  EXPECT_TRUE(WaitFor([&] { return StatusPage().find(InUse(0, 4)) != std::string::npos; }));
}

// Control frames are short and whole; a frame that breaks that, or sets a
// reserved bit, closes with 1002 (protocol error).
TEST_F(HostileFrames, FramesThatBreakTheProtocolCloseWith1002) {
  StartRecorder();
  StartService();
  // First byte (FIN, reserved bits, opcode) and payload.
  const std::pair<const char*, std::string> cases[] = {
      {"a ping of 200 bytes", RawFrame(0x89, std::string(200, 'p'))},
      {"a fragmented ping", RawFrame(0x09, "p")},
      {"a reserved bit", RawFrame(0xC1, "progress on")},
  };
  for (const auto& [what, raw] : cases) {
    SCOPED_TRACE(what);
    WsTestClient c;
    ASSERT_TRUE(c.Connect(port_));
    ASSERT_EQ(send(c.fd(), raw.data(), raw.size(), MSG_NOSIGNAL), static_cast<ssize_t>(raw.size()));
    const auto frame = CloseFrame(c, 2s);
    ASSERT_TRUE(frame.has_value()) << "no close frame";
    EXPECT_EQ(frame->payload.substr(0, 2), std::string("\x03\xEA", 2));
  }
}

TEST_F(HostileFrames, MemoryDoesNotGrowWithTheFrameSent) {
  StartRecorder();
  StartService();
  const int64_t before = PeakResidentKb();
  ASSERT_GT(before, 0);
  constexpr uint64_t kSent = uint64_t{256} << 20;
  {
    WsTestClient c;
    ASSERT_TRUE(c.Connect(port_));
    ASSERT_EQ(send(c.fd(), FrameHeader(1, kOneGiB).data(), 14, MSG_NOSIGNAL), 14);
    EXPECT_LT(Flood(c.fd(), kSent), kSent) << "the server took the whole text frame";
  }
  {
    // Passed over as it comes: the connection stays, and so does the
    // memory.
    WsTestClient c;
    ASSERT_TRUE(c.Connect(port_));
    ASSERT_EQ(send(c.fd(), FrameHeader(2, kSent).data(), 14, MSG_NOSIGNAL), 14);
    EXPECT_EQ(Flood(c.fd(), kSent), kSent);
    Command(c, {"progress on"});
    EXPECT_TRUE(WaitFor([&] {
      return DebugLog().find("Received " + std::to_string(kSent) + " bytes of binary data from 127.0.0.1") !=
             std::string::npos;
    }));
  }
  const int64_t grown = PeakResidentKb() - before;
  EXPECT_LT(grown, 32 * 1024) << "peak resident size grew by " << grown << " kB";
}

}  // namespace
}  // namespace sorvik::test
