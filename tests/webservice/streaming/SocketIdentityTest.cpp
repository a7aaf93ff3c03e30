// Each WebSocket is served on its own socket. A client address and port
// can hold two connections at once when they go to two addresses of this
// computer (a lab PC on an instrument network and an office network): a
// plain connection from 127.0.0.1:P to 127.0.0.2 that never upgrades, then
// a WebSocket from the same 127.0.0.1:P to 127.0.0.1. The WebSocket must
// get its own stream, and the plain connection none of it.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "StreamingFixture.h"

namespace sorvik::test {
namespace {

using namespace std::chrono_literals;

// "0100007F:1F90": an IPv4 address and port as /proc/net/tcp writes them.
std::string ProcTcpEndpoint(const std::string& address, int port) {
  unsigned a = 0, b = 0, c = 0, d = 0;
  std::sscanf(address.c_str(), "%u.%u.%u.%u", &a, &b, &c, &d);
  char text[32];
  std::snprintf(text, sizeof text, "%02X%02X%02X%02X:%04X", d, c, b, a, port);
  return text;
}

// True when process `pid` holds a descriptor of the TCP connection from
// its `local` endpoint to `remote` (the server has accepted it).
bool HoldsConnection(int pid, const std::string& local, const std::string& remote) {
  std::ifstream table("/proc/" + std::to_string(pid) + "/net/tcp");
  std::string line;
  std::string inode;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, l, r, state, queues, timer, retransmits, uid, timeout, node;
    fields >> slot >> l >> r >> state >> queues >> timer >> retransmits >> uid >> timeout >> node;
    if (l == local && r == remote) inode = node;
  }
  if (inode.empty()) return false;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    std::error_code linkError;
    if (std::filesystem::read_symlink(entry.path(), linkError).string() == "socket:[" + inode + "]") return true;
  }
  return false;
}

TEST_F(Streaming, AWebSocketIsServedOnItsOwnSocketWhenItsClientPortIsShared) {
  StartRecorder();
  StartService();

  // The plain connection: a request begun and held, so a worker keeps it.
  WsTestClient plain;
  ASSERT_TRUE(plain.OpenFrom("127.0.0.1", 0, "127.0.0.2", port_));
  const int clientPort = plain.LocalPort();
  ASSERT_GT(clientPort, 0);
  ASSERT_TRUE(plain.SendRaw("GET /WebSocketStatus HTTP/1.1\r\n"));
  ASSERT_TRUE(WaitFor([&] {
    return HoldsConnection(service_->pid(), ProcTcpEndpoint("127.0.0.2", port_),
                           ProcTcpEndpoint("127.0.0.1", clientPort));
  })) << "the service did not take up the plain connection";

  WsTestClient socket;
  ASSERT_TRUE(socket.OpenFrom("127.0.0.1", clientPort, "127.0.0.1", port_));
  ASSERT_EQ(socket.Handshake(), 101) << socket.ResponseHead();
  // The first push cycle pings; a command is answered on the same stream.
  ASSERT_TRUE(socket.ReadFrame(10s).has_value()) << "the WebSocket got nothing";
  Command(socket, {"progress on"});
  const auto progress = NextMessage(socket);
  ASSERT_TRUE(progress.has_value());
  EXPECT_EQ(progress->name, "progress");

  // Nothing of the stream reached the plain connection, which still gets
  // its page when it finishes its request.
  char byte;
  EXPECT_LT(recv(plain.fd(), &byte, 1, MSG_DONTWAIT), 0) << "the plain connection received stream data";
  ASSERT_TRUE(plain.SendRaw("Host: 127.0.0.2\r\n\r\n"));
  const std::string reply = plain.ReadAll();
  EXPECT_EQ(reply.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << reply.substr(0, 200);

  EXPECT_TRUE(socket.CloseGracefully());
  EXPECT_TRUE(WaitFor([&] { return StatusPage().find(InUse(0, 4)) != std::string::npos; }));
}

}  // namespace
}  // namespace sorvik::test
