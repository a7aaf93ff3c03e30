// Nothing is written to a WebSocket connection after its close handler has
// returned, even when the client drops the connection in the middle of a
// push cycle. The web server runs in this process with the slots'
// handlers; every write of SorvikWS's code to a socket goes through a
// wrapper (linked with --wrap=send) that counts writes to connections whose
// close handler has already returned (known by the client's port). The recorder stand-in fills big buffers
// quickly, so drops often land inside a cycle.
#include <arpa/inet.h>
#include <civetweb.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "ChildProcess.h"
#include "SorvikDll.h"
#include "TestSupport.h"
#include "streaming/WebSocketSlots.h"
#include "support/WsTestClient.h"

namespace {

std::mutex g_mu;
std::set<int> g_open;    // client ports of connections being served
std::set<int> g_closed;  // client ports of connections whose close handler returned
std::atomic<int> g_lateWrites{0};
std::atomic<int> g_writes{0};

int PeerPort(int fd) {
  sockaddr_in peer{};
  socklen_t length = sizeof peer;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0 || peer.sin_family != AF_INET) return -1;
  return ntohs(peer.sin_port);
}

}  // namespace

extern "C" ssize_t __real_send(int fd, const void* data, size_t length, int flags);
extern "C" ssize_t __wrap_send(int fd, const void* data, size_t length, int flags) {
  const int port = PeerPort(fd);
  {
    std::lock_guard<std::mutex> lock(g_mu);
    if (g_closed.count(port) != 0) ++g_lateWrites;
    if (g_open.count(port) != 0) ++g_writes;
  }
  return __real_send(fd, data, length, flags);
}

namespace sorvik::test {
namespace {

using namespace std::chrono_literals;

int Connect(const mg_connection* conn, void* cbdata) {
  {
    // A later client may get the port of an earlier one.
    std::lock_guard<std::mutex> lock(g_mu);
    g_closed.erase(mg_get_request_info(conn)->remote_port);
    g_open.insert(mg_get_request_info(conn)->remote_port);
  }
  return ws::WebSocketSlots::OnWebSocketConnect(conn, cbdata);
}

void Close(const mg_connection* conn, void* cbdata) {
  ws::WebSocketSlots::OnWebSocketClose(conn, cbdata);
  std::lock_guard<std::mutex> lock(g_mu);
  g_open.erase(mg_get_request_info(conn)->remote_port);
  g_closed.insert(mg_get_request_info(conn)->remote_port);
}

TEST(WebSocketCloseOrder, NoWriteAfterTheCloseHandlerReturned) {
  signal(SIGPIPE, SIG_IGN);
  ChildProcess recorder(BinPath("sorvikrec-standin"),
                        {"--NbrSamples=20000", "--NbrSegments=8", "--rate=200", "--start"});
  ASSERT_TRUE(recorder.WaitForLine("ok ready").has_value());
  ASSERT_TRUE(WaitFor([] { return _QxDaqActive(); }));

  {
    ws::WebSocketSlots slots(4);
    const char* options[] = {"listening_ports", "127.0.0.1:0", "num_threads", "8", nullptr};
    mg_callbacks callbacks{};
    callbacks.connection_close = ws::WebSocketSlots::OnConnectionClosed;
    mg_context* ctx = mg_start(&callbacks, nullptr, options);
    ASSERT_NE(ctx, nullptr);
    mg_set_websocket_handler(ctx, ws::kWebSocketUri, Connect, ws::WebSocketSlots::OnWebSocketReady,
                             ws::WebSocketSlots::OnWebSocketData, Close, &slots);
    mg_server_port port{};
    ASSERT_EQ(mg_get_server_ports(ctx, 1, &port), 1);

    for (int round = 0; round < 60; ++round) {
      WsTestClient c;
      ASSERT_TRUE(WaitFor([&] { return c.Connect(port.port); })) << round;
      // All segments as rows: 8 x 80 kB per spectrum frame.
      ASSERT_TRUE(c.SendText("tofSpectrum spectrumType=3"));
      ASSERT_TRUE(c.SendText("tofSpectrum segEndIndex=-1"));
      ASSERT_TRUE(c.SendText("sumSpectrum on"));
      ASSERT_TRUE(c.SendText("tofSpectrum on"));
      for (int frames = 0; frames < 2 + round % 5; ++frames) ASSERT_TRUE(c.ReadDataFrame().has_value()) << round;
      if (round % 2 == 0) {
        c.Abort();
      } else {
        ASSERT_TRUE(c.SendFrame(8, ""));
        c.Disconnect();
      }
    }
    ASSERT_TRUE(WaitFor([&] { return !slots.AnyInUse(); }));
    mg_stop(ctx);
  }
  EXPECT_GT(g_writes.load(), 0);
  EXPECT_EQ(g_lateWrites.load(), 0);
  recorder.WriteLine("quit");
  recorder.CloseInput();
  recorder.Wait();
}

}  // namespace
}  // namespace sorvik::test
