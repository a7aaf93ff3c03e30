// Handlers that throw, on a real server: each failure stays with its own
// request or connection, and the server keeps serving.
#include <civetweb.h>
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "TestSupport.h"
#include "server/WebServer.h"
#include "support/HttpClient.h"
#include "support/WsTestClient.h"

namespace sorvik::ws {
namespace {

using test::DebugCapture;
using test::HttpGet;
using test::WsTestClient;

// Fails every request to /throw, so the test can see a 500 answer and one log line per request.
int Throwing(mg_connection*, void*) { throw std::runtime_error("handler failed"); }

// Writes a whole reply itself and returns its status; /ok shows the server still serves after a
// failure.
int Answering(mg_connection* conn, void*) {
  mg_printf(conn, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
  return 200;
}

// Returning 0 accepts the connection; Refuse throws at the same stage, and the test then expects
// the handshake to end without 101.
int Accept(const mg_connection*, void*) { return 0; }
int Refuse(const mg_connection*, void*) { throw std::runtime_error("connect failed"); }
void Ready(mg_connection*, void*) {}
void ReadyThrows(mg_connection*, void*) { throw std::runtime_error("ready failed"); }
// Echoes text frames, except "throw".
int DataThrows(mg_connection* conn, int flags, char* data, size_t length, void*) {
  // The low four bits of the flags are the frame's opcode; frames other than text are ignored and
  // the connection kept by returning 1.
  if ((flags & 0x0F) != MG_WEBSOCKET_OPCODE_TEXT) return 1;
  if (std::string(data, length) == "throw") throw std::runtime_error("data failed");
  mg_websocket_write(conn, MG_WEBSOCKET_OPCODE_TEXT, data, length);
  return 1;
}
// Throws on every close of a /ws connection, so each one that ends logs "close failed".
void CloseThrows(const mg_connection*, void*) { throw std::runtime_error("close failed"); }

class CallbackGuardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    // Port 0 lets the system choose a free port, read back from Ports() once the server runs.
    server_ = WebServer::Start({{"listening_ports", "127.0.0.1:0"}, {"num_threads", "4"}}, &error);
    ASSERT_NE(server_, nullptr) << error;
    server_->AddHandler("/throw", Throwing);
    server_->AddHandler("/ok", Answering);
    // Each WebSocket path throws at a different stage: connect on /refuse, ready on /ready, data
    // and close on /ws.
    server_->AddWebSocketHandler("/refuse", Refuse, Ready, DataThrows, nullptr, nullptr);
    server_->AddWebSocketHandler("/ready", Accept, ReadyThrows, DataThrows, nullptr, nullptr);
    server_->AddWebSocketHandler("/ws", Accept, Ready, DataThrows, CloseThrows, nullptr);
    port_ = server_->Ports().at(0).port;
  }

  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

  // A connection to /ws that the server accepts and serves.
  void ExpectWebSocketServed() {
    WsTestClient client;
    ASSERT_TRUE(client.Open(port_));
    ASSERT_EQ(client.Handshake("/ws"), 101);
    ASSERT_TRUE(client.SendText("hello"));
    const auto echo = client.ReadFrame();
    ASSERT_TRUE(echo.has_value());
    EXPECT_EQ(echo->payload, "hello");
  }

  // Count and WaitForContaining read the server's log lines from here; declared before server_, it
  // is destroyed after it.
  DebugCapture capture_;
  std::unique_ptr<WebServer> server_;
  int port_ = 0;
};

TEST_F(CallbackGuardTest, RequestHandlerThatThrowsAnswers500) {
  // Two rounds show a failure leaves no lasting harm, and the log count of 2 shows one line per
  // failed request.
  for (int round = 0; round < 2; ++round) {
    const auto failed = HttpGet(Url("/throw"));
    ASSERT_TRUE(failed.has_value());
    EXPECT_EQ(failed->status, 500);
    const auto served = HttpGet(Url("/ok"));
    ASSERT_TRUE(served.has_value());
    EXPECT_EQ(served->status, 200);
    EXPECT_EQ(served->body, "ok");
  }
  EXPECT_EQ(capture_.Count("SorvikWS::WebServer: handler of /throw: exception: handler failed\n"), 2);
}

TEST_F(CallbackGuardTest, WebSocketHandlersThatThrowEndOnlyTheirConnection) {
  {
    WsTestClient refused;
    ASSERT_TRUE(refused.Open(port_));
    EXPECT_NE(refused.Handshake("/refuse"), 101);
  }
  EXPECT_EQ(capture_.Count("SorvikWS::WebServer: WebSocket handler of /refuse: exception: connect failed\n"), 1);
  // After each failing stage a fresh /ws connection must still be accepted and echoed.
  ExpectWebSocketServed();

  {
    // 1011: the server's internal error.
    WsTestClient notReady;
    ASSERT_TRUE(notReady.Open(port_));
    ASSERT_EQ(notReady.Handshake("/ready"), 101);
    const auto frame = notReady.ReadFrame();
    ASSERT_TRUE(frame.has_value());
    EXPECT_EQ(frame->opcode, MG_WEBSOCKET_OPCODE_CONNECTION_CLOSE);
    EXPECT_EQ(frame->payload, std::string("\x03\xF3", 2));
  }
  EXPECT_EQ(capture_.Count("SorvikWS::WebServer: WebSocket handler of /ready: exception: ready failed\n"), 1);
  ExpectWebSocketServed();

  {
    WsTestClient dataFails;
    ASSERT_TRUE(dataFails.Open(port_));
    ASSERT_EQ(dataFails.Handshake("/ws"), 101);
    ASSERT_TRUE(dataFails.SendText("throw"));
    // The server ends the connection (with or without a close frame first).
    bool ended = false;
    // Reads until a close frame comes or ReadFrame yields nothing.
    while (auto frame = dataFails.ReadFrame()) {
      if (frame->opcode == MG_WEBSOCKET_OPCODE_CONNECTION_CLOSE) {
        ended = true;
        break;
      }
    }
    EXPECT_TRUE(ended || dataFails.Closed());
  }
  // Waited for rather than counted at once, since the line may be logged after the client saw the
  // connection end.
  EXPECT_TRUE(capture_.WaitForContaining("WebSocket handler of /ws: exception: data failed"));
  ExpectWebSocketServed();
  // Every close of a /ws connection ran the throwing close handler.
  EXPECT_TRUE(capture_.WaitForContaining("WebSocket handler of /ws: exception: close failed"));
}

}  // namespace
}  // namespace sorvik::ws
