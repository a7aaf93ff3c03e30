// The checks of a WebSocket opening handshake that SorvikWS makes before
// the web server looks at it.
//
// The packaged server takes any method and HTTP/1.0 for an upgrade, any
// Sec-WebSocket-Key, and answers a missing key or another version than 13
// itself with a bare error text (no status line, no Sec-WebSocket-Version).
// So every request that asks for a WebSocket upgrade (the server's test:
// Upgrade names "websocket" and Connection names "upgrade") is checked
// here first:
//   400  a method other than GET, an HTTP version below 1.1, or a
//        Sec-WebSocket-Key that is not the base64 form of 16 bytes
//   426  a Sec-WebSocket-Version other than 13 (with
//        "Sec-WebSocket-Version: 13")
//
// Thread-safety: pure functions; the callback runs on any worker thread.
#ifndef SORVIK_WEBSERVICE_WEB_SOCKET_HANDSHAKE_H_
#define SORVIK_WEBSERVICE_WEB_SOCKET_HANDSHAKE_H_

#include <string_view>

struct mg_connection;

namespace sorvik::ws {

// What a handshake check looks at; a missing header is null.
struct HandshakeRequest {
  std::string_view method;
  std::string_view httpVersion;  // "1.1"
  const char* upgrade = nullptr;
  const char* connection = nullptr;
  const char* key = nullptr;
  const char* version = nullptr;
};

// 0 when `request` is no upgrade request or a sound one; else the status
// it is refused with (400 or 426).
int HandshakeRefusal(const HandshakeRequest& request);

// True when `key` is the base64 form of 16 bytes (22 characters of the
// base64 alphabet and "==").
bool IsWebSocketKey(std::string_view key);

// The web server's begin_request step: answers a refused handshake
// (HandshakeRefusal) and returns its status; returns 0 for every other
// request.
int CheckWebSocketHandshake(mg_connection* conn);

}  // namespace sorvik::ws

#endif  // SORVIK_WEBSERVICE_WEB_SOCKET_HANDSHAKE_H_
