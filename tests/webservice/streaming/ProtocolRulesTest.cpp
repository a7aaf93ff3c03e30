// What the WebSocket standard requires of a server, as a table of raw
// opening handshakes and raw client frames with the outcome each must get
// (an HTTP status, or the status of the close frame that fails the
// connection, or the close echoed), over plain TCP and over TLS.
#include <string>
#include <vector>

#include "StreamingFixture.h"
#include "support/ServiceFixture.h"
#include "support/WssTestClient.h"

namespace sorvik::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A client frame: first byte `first` (FIN, reserved bits, opcode) and
// `payload`, masked unless `masked` is false.
std::string RawFrame(int first, const std::string& payload, bool masked = true) {
  std::string frame{static_cast<char>(first)};
  const size_t n = payload.size();
  const char maskBit = masked ? '\x80' : '\0';
  if (n < 126) {
    frame.push_back(static_cast<char>(maskBit | static_cast<char>(n)));
  } else {
    frame.push_back(static_cast<char>(maskBit | 126));
    frame.push_back(static_cast<char>(n >> 8));
    frame.push_back(static_cast<char>(n & 0xFF));
  }
  const char mask[4] = {'\x37', '\xFA', '\x21', '\x3D'};
  if (masked) frame.append(mask, 4);
  for (size_t i = 0; i < n; ++i) frame.push_back(masked ? static_cast<char>(payload[i] ^ mask[i & 3]) : payload[i]);
  return frame;
}

std::string CloseFrame(int status, const std::string& reason = "") {
  return RawFrame(0x88, std::string{static_cast<char>(status >> 8), static_cast<char>(status & 0xFF)} + reason);
}

std::string Status(int status) { return std::string{static_cast<char>(status >> 8), static_cast<char>(status & 0xFF)}; }

constexpr char kKey[] = "dGhlIHNhbXBsZSBub25jZQ==";

std::string Upgrade(const std::string& requestLine, const std::string& headers) {
  return requestLine + "\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n" + headers + "\r\n";
}

class ProtocolRules : public Streaming, public ::testing::WithParamInterface<bool> {
 protected:
  // A slot for every case: a closed connection gives its slot back only
  // when its push thread's wait for data has ended.
  static constexpr int kSlots = 64;

  void SetUp() override {
    Streaming::SetUp();
    StartRecorder();
    if (GetParam()) {
      const std::string pem = MakeSelfSignedPem(TempDir());
      ASSERT_FALSE(pem.empty());
      StartService(kSlots, {"-p0s", "-s" + pem});
    } else {
      StartService(kSlots);
    }
  }

  // A new connection, TLS set up when the service speaks it.
  std::unique_ptr<WsTestClient> Open() {
    if (GetParam()) {
      auto c = std::make_unique<WssTestClient>();
      EXPECT_TRUE(c->OpenTls(port_));
      return c;
    }
    auto c = std::make_unique<WsTestClient>();
    EXPECT_TRUE(c->Open(port_));
    return c;
  }

  // The close frame that comes within `deadline`, skipping data frames.
  static std::optional<WsFrame> NextClose(WsTestClient& c, std::chrono::milliseconds deadline = 10s) {
    const Clock::time_point until = Clock::now() + deadline;
    std::optional<WsFrame> frame;
    while ((frame = c.ReadDataFrame(std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()))) &&
           frame->opcode != 8) {
    }
    return frame;
  }
};

TEST_P(ProtocolRules, OpeningHandshakesGetTheStatusTheStandardAsks) {
  const std::string good = std::string("Sec-WebSocket-Key: ") + kKey + "\r\nSec-WebSocket-Version: 13\r\n";
  struct Case {
    const char* what;
    std::string request;
    int status;
    const char* header;  // a header line the answer must hold, or null
  };
  const Case cases[] = {
      {"a sound handshake", Upgrade("GET / HTTP/1.1", good), 101, nullptr},
      {"POST", Upgrade("POST / HTTP/1.1", good), 400, nullptr},
      {"HTTP/1.0", Upgrade("GET / HTTP/1.0", good), 400, nullptr},
      {"a key of 3 characters", Upgrade("GET / HTTP/1.1", "Sec-WebSocket-Key: abc\r\nSec-WebSocket-Version: 13\r\n"),
       400, nullptr},
      {"a key of 15 bytes",
       Upgrade("GET / HTTP/1.1", "Sec-WebSocket-Key: AAAAAAAAAAAAAAAAAAAA\r\nSec-WebSocket-Version: 13\r\n"), 400,
       nullptr},
      {"no key", Upgrade("GET / HTTP/1.1", "Sec-WebSocket-Version: 13\r\n"), 400, nullptr},
      {"version 12", Upgrade("GET / HTTP/1.1", std::string("Sec-WebSocket-Key: ") + kKey + "\r\nSec-WebSocket-Version: 12\r\n"),
       426, "\r\nSec-WebSocket-Version: 13\r\n"},
      {"no version", Upgrade("GET / HTTP/1.1", std::string("Sec-WebSocket-Key: ") + kKey + "\r\n"), 426,
       "\r\nSec-WebSocket-Version: 13\r\n"},
      {"data sent before the answer", Upgrade("GET / HTTP/1.1", good) + std::string(20000, 'x'), 400, nullptr},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    auto c = Open();
    // Sent in one segment: what follows the request is there when the
    // server has read the request.
    int cork = 1;
    setsockopt(c->fd(), IPPROTO_TCP, TCP_CORK, &cork, sizeof cork);
    EXPECT_EQ(c->SendRequest(k.request), k.status) << c->ResponseHead();
    if (k.header != nullptr) {
      EXPECT_NE(c->ResponseHead().find(k.header), std::string::npos) << c->ResponseHead();
    }
  }

  // A subprotocol the service does not speak is not named in the answer.
  auto c = Open();
  ASSERT_EQ(c->SendRequest(Upgrade("GET / HTTP/1.1", good + "Sec-WebSocket-Protocol: chat, superchat\r\n")), 101);
  EXPECT_EQ(c->ResponseHead().find("Sec-WebSocket-Protocol"), std::string::npos) << c->ResponseHead();
  // The status page is read over plain HTTP.
  if (!GetParam()) {
    EXPECT_TRUE(WaitFor([&] { return StatusPage().find(InUse(1, kSlots)) != std::string::npos; }));
  }
}

TEST_P(ProtocolRules, FramesGetTheCloseTheStandardAsks) {
  struct Case {
    const char* what;
    std::string frames;
    std::string close;  // the payload of the server's close frame (its first bytes)
  };
  const std::string p1002 = Status(1002);
  const std::string p1007 = Status(1007);
  const Case cases[] = {
      {"an unmasked frame", RawFrame(0x81, "progress on", false), p1002},
      {"opcode 3", RawFrame(0x83, "x"), p1002},
      {"opcode 7", RawFrame(0x87, ""), p1002},
      {"opcode 11", RawFrame(0x8B, ""), p1002},
      {"opcode 15", RawFrame(0x8F, "x"), p1002},
      {"a continuation with no message open", RawFrame(0x80, "progress on"), p1002},
      {"a text frame inside a text message", RawFrame(0x01, "progress") + RawFrame(0x81, "progress on"), p1002},
      {"a text frame inside a binary message", RawFrame(0x02, "ab") + RawFrame(0x81, "progress on"), p1002},
      {"a binary frame inside a binary message", RawFrame(0x02, "ab") + RawFrame(0x82, "cd"), p1002},
      {"invalid UTF-8", RawFrame(0x81, "progress \xC0\xAF"), p1007},
      {"a surrogate", RawFrame(0x81, "\xED\xA0\x80"), p1007},
      {"invalid UTF-8 across fragments", RawFrame(0x01, "progress \xE2\x82") + RawFrame(0x80, "("), p1007},
      {"a close of 1 byte", RawFrame(0x88, "\x03"), p1002},
      {"close 999", CloseFrame(999), p1002},
      {"close 1004", CloseFrame(1004), p1002},
      {"close 1005", CloseFrame(1005), p1002},
      {"close 1006", CloseFrame(1006), p1002},
      {"close 1015", CloseFrame(1015), p1002},
      {"close 1016", CloseFrame(1016), p1002},
      {"close 2999", CloseFrame(2999), p1002},
      {"close 5000", CloseFrame(5000), p1002},
      {"a close reason that is not UTF-8", CloseFrame(1000, "\xFF"), p1007},
      // Sound closes are echoed.
      {"close 1000 with a reason", CloseFrame(1000, "bye"), Status(1000) + "bye"},
      {"close 1001", CloseFrame(1001), Status(1001)},
      {"close 1012", CloseFrame(1012), Status(1012)},
      {"close 3000", CloseFrame(3000), Status(3000)},
      {"close 4999", CloseFrame(4999), Status(4999)},
      {"an empty close", RawFrame(0x88, ""), ""},
      {"a ping between fragments, then a close",
       RawFrame(0x01, "a") + RawFrame(0x89, "p") + RawFrame(0x80, "\xE2\x82\xAC") + CloseFrame(1000), Status(1000)},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    auto c = Open();
    ASSERT_EQ(c->Handshake(), 101);
    ASSERT_TRUE(c->SendRaw(k.frames));
    const auto close = NextClose(*c);
    ASSERT_TRUE(close.has_value()) << "no close frame";
    EXPECT_EQ(close->payload, k.close);
    // Failed or closed: the server ends the connection.
    EXPECT_FALSE(c->ReadFrame(5s).has_value());
    EXPECT_TRUE(c->Closed());
  }
  if (!GetParam()) {
    EXPECT_TRUE(WaitFor([&] { return StatusPage().find(InUse(0, kSlots)) != std::string::npos; }));
  }
}

// Text split inside a character is whole again when the message ends.
TEST_P(ProtocolRules, ACharacterSplitAcrossFragmentsIsText) {
  auto c = Open();
  ASSERT_EQ(c->Handshake(), 101);
  ASSERT_TRUE(c->SendRaw(RawFrame(0x01, "\xE2\x82") + RawFrame(0x80, "\xAC")));
  // Progress frames may come first.
  std::optional<WsFrame> frame;
  while ((frame = c->ReadDataFrame()) && frame->opcode == 1 && frame->payload != "Invalid command") {
  }
  ASSERT_TRUE(frame.has_value()) << "no answer";
  EXPECT_EQ(frame->opcode, 1);
  EXPECT_EQ(frame->payload, "Invalid command");
}

INSTANTIATE_TEST_SUITE_P(PlainAndTls, ProtocolRules, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& param) { return param.param ? "Tls" : "Plain"; });

}  // namespace
}  // namespace sorvik::test
