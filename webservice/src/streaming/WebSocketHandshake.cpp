/*
 * Decides whether a WebSocket upgrade request is refused, and answers the refusal itself.
 * CheckWebSocketHandshake copies the method, HTTP version and four headers into a
 * HandshakeRequest. HandshakeRefusal judges it, and a nonzero status is written back to the
 * client.
 */
#include "streaming/WebSocketHandshake.h"

#include <civetweb.h>

#include <cctype>
#include <cstdio>
#include <ctime>
#include <string>

#include "replies/ReplyBody.h"
#include "replies/ReplyHead.h"
#include "server/CallbackGuard.h"

namespace sorvik::ws {
namespace {

constexpr const char* kOrigin = "SorvikWS::WebSocketHandshake";

// True when `text` holds `word` in any case.
bool ContainsWord(const char* text, std::string_view word) {
  if (text == nullptr) return false;
  std::string lower(text);
  // Each byte is lowered, so "WebSocket" matches. The test is a substring search, so "keep-alive,
  // Upgrade" passes.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower.find(word) != std::string::npos;
}

bool IsBase64Character(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '+' || c == '/';
}

// HTTP/1.1 or a later version.
bool AtLeastHttp11(std::string_view version) {
  int major = 0;
  int minor = 0;
  const std::string text(version);
  // sscanf returns how many numbers it read. For "2", minor stays 0 and major 2 passes; "1.0"
  // fails and "1.1" passes.
  if (std::sscanf(text.c_str(), "%d.%d", &major, &minor) < 1) return false;
  return major > 1 || (major == 1 && minor >= 1);
}

}  // namespace

bool IsWebSocketKey(std::string_view key) {
  // 16 bytes in base64 take 24 characters: 22 of data and two '=' of padding.
  if (key.size() != 24 || key.substr(22) != "==") return false;
  for (size_t i = 0; i < 22; ++i) {
    if (!IsBase64Character(key[i])) return false;
  }
  return true;
}

int HandshakeRefusal(const HandshakeRequest& request) {
  // A request that asks for no upgrade yields 0. The 400 checks come before the version check, so
  // a bad key with version 8 gets 400.
  if (!ContainsWord(request.upgrade, "websocket") || !ContainsWord(request.connection, "upgrade")) return 0;
  if (request.method != "GET" || !AtLeastHttp11(request.httpVersion) || request.key == nullptr ||
      !IsWebSocketKey(request.key)) {
    return 400;
  }
  if (request.version == nullptr || std::string_view(request.version) != "13") return 426;
  return 0;
}

int CheckWebSocketHandshake(mg_connection* conn) {
  // A check that fails refuses rather than lets the request through.
  return GuardedRequest(kOrigin, conn, [&] {
    const mg_request_info* info = mg_get_request_info(conn);
    // Without request info the request is passed on to the server.
    if (info == nullptr) return 0;
    HandshakeRequest request;
    request.method = info->request_method != nullptr ? info->request_method : "";
    request.httpVersion = info->http_version != nullptr ? info->http_version : "";
    request.upgrade = mg_get_header(conn, "Upgrade");
    request.connection = mg_get_header(conn, "Connection");
    request.key = mg_get_header(conn, "Sec-WebSocket-Key");
    request.version = mg_get_header(conn, "Sec-WebSocket-Version");
    const int refusal = HandshakeRefusal(request);
    // A 426 is answered with UpgradeRequiredHeader's head, stamped with the current time, instead
    // of SendRefusal's reply.
    if (refusal == 426) {
      const std::string head = UpgradeRequiredHeader(std::time(nullptr));
      mg_write(conn, head.data(), head.size());
      return 426;
    }
    return refusal == 0 ? 0 : SendRefusal(conn, refusal, "Bad Request");
  });
}

}  // namespace sorvik::ws
