// A small WebSocket client over a plain TCP socket, for the streaming tests
// and the streaming benchmark: handshake with a chosen key and headers,
// masked frames of any opcode, frame reads with a deadline, graceful close
// and abort (reset). Header-only so that the benchmark can use it too.
//
// Not thread-safe: one thread per client.
#ifndef SORVIK_TESTS_WEBSERVICE_STREAMING_WS_TEST_CLIENT_H_
#define SORVIK_TESTS_WEBSERVICE_STREAMING_WS_TEST_CLIENT_H_

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>
#include "TestSupport.h"

namespace sorvik::test {

struct WsFrame {
  int opcode = 0;
  bool fin = true;
  std::string payload;
};

class WsTestClient {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr const char* kDefaultKey = "dGhlIHNhbXBsZSBub25jZQ==";

  WsTestClient() = default;
  virtual ~WsTestClient() { Disconnect(); }
  WsTestClient(const WsTestClient&) = delete;
  WsTestClient& operator=(const WsTestClient&) = delete;

  // Opens a TCP connection to 127.0.0.1:`port` (with a receive buffer of
  // `receiveBuffer` bytes when not 0). False when it could not connect.
  bool Open(int port, int receiveBuffer = 0) {
    Disconnect();
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return false;
    if (receiveBuffer > 0) setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    int one = 1;
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      Disconnect();
      return false;
    }
    return true;
  }

  // Opens a TCP connection from `localAddress`:`localPort` to
  // `serverAddress`:`port`, sharing the local address and port with other
  // sockets of this process (SO_REUSEADDR and SO_REUSEPORT). False when it
  // could not bind or connect.
  bool OpenFrom(const std::string& localAddress, int localPort, const std::string& serverAddress, int port) {
    Disconnect();
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return false;
    int one = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    setsockopt(fd_, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(static_cast<uint16_t>(localPort));
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(static_cast<uint16_t>(port));
    if (inet_pton(AF_INET, localAddress.c_str(), &local.sin_addr) != 1 ||
        inet_pton(AF_INET, serverAddress.c_str(), &server.sin_addr) != 1 ||
        bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        connect(fd_, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0) {
      Disconnect();
      return false;
    }
    return true;
  }

  // The local port of the open connection; 0 when none.
  int LocalPort() const {
    sockaddr_in local{};
    socklen_t length = sizeof local;
    if (fd_ < 0 || getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length) != 0) return 0;
    return ntohs(local.sin_port);
  }

  // Sends `data` as it is (no frame around it).
  bool SendRaw(const std::string& data) { return SendAll(data); }

  // Everything that arrives until the server closes or `deadline` passes.
  std::string ReadAll(std::chrono::milliseconds deadline = std::chrono::seconds(10)) {
    const auto until = Clock::now() + deadline;
    while (Fill(until)) {
    }
    std::string all;
    all.swap(buffer_);
    return all;
  }

  // Sends the upgrade request for `path` and reads the response head.
  // Returns the HTTP status (101 when accepted), or 0 when the server closed
  // or said nothing before `deadline`.
  int Handshake(const std::string& path = "/", const std::string& key = kDefaultKey,
                const std::vector<std::string>& headers = {},
                std::chrono::milliseconds deadline = std::chrono::seconds(10)) {
    std::string request = "GET " + path +
                          " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                          "Sec-WebSocket-Key: " +
                          key + "\r\nSec-WebSocket-Version: 13\r\n";
    for (const auto& h : headers) request += h + "\r\n";
    request += "\r\n";
    return SendRequest(request, deadline);
  }

  // Sends `request` as it is and reads the response head, as Handshake.
  int SendRequest(const std::string& request, std::chrono::milliseconds deadline = std::chrono::seconds(10)) {
    if (!SendAll(request)) return 0;
    const auto until = Clock::now() + deadline;
    size_t end;
    while ((end = buffer_.find("\r\n\r\n")) == std::string::npos) {
      if (!Fill(until)) return 0;
    }
    responseHead_ = buffer_.substr(0, end + 4);
    buffer_.erase(0, end + 4);
    int status = 0;
    if (std::sscanf(responseHead_.c_str(), "HTTP/1.1 %d", &status) != 1) return 0;
    return status;
  }

  // Open and Handshake in one; true when the server accepted.
  bool Connect(int port, const std::vector<std::string>& headers = {}) {
    return Open(port) && Handshake("/", kDefaultKey, headers) == 101;
  }

  const std::string& ResponseHead() const { return responseHead_; }

  bool SendFrame(int opcode, const std::string& payload, bool fin = true) {
    std::string frame;
    frame.push_back(static_cast<char>((fin ? 0x80 : 0x00) | (opcode & 0x0F)));
    const size_t n = payload.size();
    if (n < 126) {
      frame.push_back(static_cast<char>(0x80 | n));
    } else if (n <= 0xFFFF) {
      frame.push_back(static_cast<char>(0x80 | 126));
      frame.push_back(static_cast<char>(n >> 8));
      frame.push_back(static_cast<char>(n & 0xFF));
    } else {
      frame.push_back(static_cast<char>(0x80 | 127));
      for (int shift = 56; shift >= 0; shift -= 8) frame.push_back(static_cast<char>((uint64_t{n} >> shift) & 0xFF));
    }
    uint8_t mask[4];
    for (auto& m : mask) m = static_cast<uint8_t>(rng_());
    frame.append(reinterpret_cast<const char*>(mask), 4);
    for (size_t i = 0; i < n; ++i) frame.push_back(static_cast<char>(payload[i] ^ mask[i & 3]));
    return SendAll(frame);
  }
  bool SendText(const std::string& text) { return SendFrame(1, text); }

  // The next frame, or nullopt when none arrived before `deadline` or the
  // connection ended (Closed() tells which).
  std::optional<WsFrame> ReadFrame(std::chrono::milliseconds deadline = kMustComeWait) {
    const auto until = Clock::now() + deadline;
    while (true) {
      if (auto frame = ParseFrame()) return frame;
      if (!Fill(until)) return std::nullopt;
    }
  }

  // The next frame that is not a ping; pings are answered with a pong when
  // `answerPings` (counted in PingsSeen()).
  std::optional<WsFrame> ReadDataFrame(std::chrono::milliseconds deadline = kMustComeWait,
                                       bool answerPings = true) {
    const auto until = Clock::now() + deadline;
    while (true) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
      auto frame = ReadFrame(std::max(left, std::chrono::milliseconds(0)));
      if (!frame) return std::nullopt;
      if (frame->opcode != 9) return frame;
      ++pingsSeen_;
      if (answerPings) SendFrame(10, frame->payload);
    }
  }

  int PingsSeen() const { return pingsSeen_; }
  // True once the server closed the TCP connection.
  bool Closed() const { return closed_; }

  // Sends a close frame and waits for the server's (skipping other frames).
  // True when the echo came.
  bool CloseGracefully(std::chrono::milliseconds deadline = kMustComeWait) {
    if (!SendFrame(8, std::string("\x03\xe8", 2))) return false;
    const auto until = Clock::now() + deadline;
    while (true) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
      auto frame = ReadFrame(std::max(left, std::chrono::milliseconds(0)));
      if (!frame) return false;
      if (frame->opcode == 8) return true;
    }
  }

  // Drops the connection with a reset, without a close frame.
  void Abort() {
    if (fd_ < 0) return;
    linger l{1, 0};
    setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    Disconnect();
  }

  void Disconnect() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    buffer_.clear();
    closed_ = false;
  }

  int fd() const { return fd_; }

 protected:
  // The byte stream under the frames: the plain socket here; a TLS client
  // puts its session there.
  virtual ssize_t Transmit(const char* data, size_t size) { return send(fd_, data, size, MSG_NOSIGNAL); }
  virtual ssize_t Receive(char* data, size_t size) { return recv(fd_, data, size, 0); }
  // Bytes already received below the frames that poll cannot see.
  virtual bool Pending() const { return false; }

 private:
  bool SendAll(const std::string& data) {
    size_t sent = 0;
    while (sent < data.size()) {
      const ssize_t n = Transmit(data.data() + sent, data.size() - sent);
      if (n <= 0) return false;
      sent += static_cast<size_t>(n);
    }
    return true;
  }

  // Reads what is available into buffer_; false on end, error or deadline.
  bool Fill(Clock::time_point until) {
    if (fd_ < 0 || closed_) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd_, POLLIN, 0};
    if (!Pending() && poll(&p, 1, static_cast<int>(left)) <= 0) return false;
    char chunk[65536];
    const ssize_t n = Receive(chunk, sizeof chunk);
    if (n <= 0) {
      closed_ = true;
      return false;
    }
    buffer_.append(chunk, static_cast<size_t>(n));
    return true;
  }

  std::optional<WsFrame> ParseFrame() {
    if (buffer_.size() < 2) return std::nullopt;
    const auto* b = reinterpret_cast<const uint8_t*>(buffer_.data());
    uint64_t length = b[1] & 0x7F;
    size_t header = 2;
    if (length == 126) {
      if (buffer_.size() < 4) return std::nullopt;
      length = (uint64_t{b[2]} << 8) | b[3];
      header = 4;
    } else if (length == 127) {
      if (buffer_.size() < 10) return std::nullopt;
      length = 0;
      for (int i = 0; i < 8; ++i) length = (length << 8) | b[2 + i];
      header = 10;
    }
    const bool masked = (b[1] & 0x80) != 0;
    if (masked) header += 4;
    if (buffer_.size() < header + length) return std::nullopt;
    WsFrame frame;
    frame.opcode = b[0] & 0x0F;
    frame.fin = (b[0] & 0x80) != 0;
    frame.payload = buffer_.substr(header, length);
    if (masked) {
      for (size_t i = 0; i < frame.payload.size(); ++i) frame.payload[i] ^= static_cast<char>(b[header - 4 + (i & 3)]);
    }
    buffer_.erase(0, header + length);
    return frame;
  }

  int fd_ = -1;
  bool closed_ = false;
  std::string buffer_;
  std::string responseHead_;
  int pingsSeen_ = 0;
  std::mt19937 rng_{std::random_device{}()};
};

}  // namespace sorvik::test

#endif  // SORVIK_TESTS_WEBSERVICE_STREAMING_WS_TEST_CLIENT_H_
