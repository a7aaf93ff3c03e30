#include "auth/OriginCheck.h"

#include <civetweb.h>

#include <cstring>

#include "auth/DigestAuthenticator.h"
#include "replies/ReplyBody.h"
#include "server/ServerLogs.h"

namespace sorvik::ws {
namespace {

constexpr unsigned kMaxPort = 65535;

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool IsNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_' || c == '~';
}

bool IsAddressChar(char c) { return (c >= 'a' && c <= 'f') || (c >= '0' && c <= '9') || c == ':' || c == '.'; }

// host[:port] with `defaultPort` left out, in lower case; an empty port
// means the default one. Nullopt for any other text.
std::optional<std::string> NormalHostPort(std::string_view text, unsigned defaultPort) {
  std::string lowered(text.size(), '\0');
  for (size_t i = 0; i < text.size(); ++i) lowered[i] = Lower(text[i]);
  size_t hostEnd = 0;
  if (!lowered.empty() && lowered[0] == '[') {
    hostEnd = lowered.find(']');
    if (hostEnd == std::string::npos || hostEnd == 1) return std::nullopt;
    for (size_t i = 1; i < hostEnd; ++i) {
      if (!IsAddressChar(lowered[i])) return std::nullopt;
    }
    ++hostEnd;
  } else {
    while (hostEnd < lowered.size() && IsNameChar(lowered[hostEnd])) ++hostEnd;
    if (hostEnd == 0) return std::nullopt;
  }
  std::string host = lowered.substr(0, hostEnd);
  if (hostEnd == lowered.size()) return host;
  if (lowered[hostEnd] != ':') return std::nullopt;
  const std::string_view digits = std::string_view(lowered).substr(hostEnd + 1);
  if (digits.empty()) return host;
  unsigned port = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    port = port * 10 + static_cast<unsigned>(c - '0');
    if (port > kMaxPort) return std::nullopt;
  }
  if (port == 0) return std::nullopt;
  return port == defaultPort ? host : host + ":" + std::to_string(port);
}

}  // namespace

std::optional<std::string> NormalOrigin(std::string_view value) {
  const size_t mark = value.find("://");
  if (mark == std::string_view::npos) return std::nullopt;
  std::string scheme(value.substr(0, mark));
  for (char& c : scheme) c = Lower(c);
  unsigned defaultPort = 0;
  if (scheme == "http") {
    defaultPort = 80;
  } else if (scheme == "https") {
    defaultPort = 443;
  } else {
    return std::nullopt;
  }
  const std::optional<std::string> hostPort = NormalHostPort(value.substr(mark + 3), defaultPort);
  if (!hostPort) return std::nullopt;
  return scheme + "://" + *hostPort;
}

std::optional<std::string> OwnOrigin(bool tls, std::string_view host) {
  const std::optional<std::string> hostPort = NormalHostPort(host, tls ? 443 : 80);
  if (!hostPort) return std::nullopt;
  return std::string(tls ? "https://" : "http://") + *hostPort;
}

bool FromOtherOrigin(bool tls, const char* host, const char* origin, const char* secFetchSite) {
  if (secFetchSite != nullptr && std::strcmp(secFetchSite, "same-origin") != 0 &&
      std::strcmp(secFetchSite, "none") != 0) {
    return true;
  }
  if (origin == nullptr) return false;
  const std::optional<std::string> own = host != nullptr ? OwnOrigin(tls, host) : std::nullopt;
  const std::optional<std::string> theirs = NormalOrigin(origin);
  return !own || !theirs || *own != *theirs;
}

int RefuseOtherOrigin(mg_connection* conn) {
  if (!DigestAuthenticationOn()) return 0;
  const mg_request_info* request = mg_get_request_info(conn);
  const bool tls = request != nullptr && request->is_ssl != 0;
  if (!FromOtherOrigin(tls, mg_get_header(conn, "Host"), mg_get_header(conn, "Origin"),
                       mg_get_header(conn, "Sec-Fetch-Site"))) {
    return 0;
  }
  // Written whole here: the server sends no head of its own error reply
  // from a WebSocket handler.
  NoteStatusSent(conn, 403);
  return SendRefusal(conn, 403, "Forbidden");
}

}  // namespace sorvik::ws
