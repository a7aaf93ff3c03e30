/*
 * Tells whether a request was made by a page of another origin and refuses such a request with 403
 * while digest login is on. The Sec-Fetch-Site header is checked first. After that, the Host
 * header and any Origin or Referer are each reduced to a lower-case "host:port" string by SchemeOf
 * and HostAndPort and compared as plain strings. RefuseOtherOrigin reads the headers through
 * CivetWeb and is the only function that sends anything.
 */
#include "auth/OriginCheck.h"

#include <civetweb.h>

#include <cstring>
#include <utility>

#include "auth/DigestAuthenticator.h"
#include "replies/ReplyBody.h"
#include "server/ServerLogs.h"

namespace sorvik::ws {
namespace {

constexpr unsigned kMaxPort = 65535;

// ASCII-only lowering, independent of the locale.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Only lower-case letters are accepted because the text is lowered first. '@' is not a name
// character, so "user@host" stops the host at the '@' and is then refused.
bool IsNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_' || c == '~';
}

// Hex digits, colons and dots inside brackets, which also covers an embedded IPv4 tail.
bool IsAddressChar(char c) { return (c >= 'a' && c <= 'f') || (c >= '0' && c <= '9') || c == ':' || c == '.'; }

// "host:port" in lower case for `text` of the form host[:port], the port
// `defaultPort` when none is written. Nullopt for any other text.
std::optional<std::string> HostAndPort(std::string_view text, unsigned defaultPort) {
  std::string lowered(text.size(), '\0');
  for (size_t i = 0; i < text.size(); ++i) lowered[i] = Lower(text[i]);
  size_t hostEnd = 0;
  if (!lowered.empty() && lowered[0] == '[') {
    hostEnd = lowered.find(']');
    // A missing ']' or an empty "[]" is refused.
    if (hostEnd == std::string::npos || hostEnd == 1) return std::nullopt;
    for (size_t i = 1; i < hostEnd; ++i) {
      if (!IsAddressChar(lowered[i])) return std::nullopt;
    }
    // Keeps the ']' in the host, so "[::1]:8080" stays "[::1]:8080".
    ++hostEnd;
  } else {
    while (hostEnd < lowered.size() && IsNameChar(lowered[hostEnd])) ++hostEnd;
    if (hostEnd == 0) return std::nullopt;
  }
  const std::string host = lowered.substr(0, hostEnd);
  unsigned port = defaultPort;
  if (hostEnd < lowered.size()) {
    if (lowered[hostEnd] != ':') return std::nullopt;
    const std::string_view digits = std::string_view(lowered).substr(hostEnd + 1);
    // "host:" with no digits keeps the default port: "localhost:" with default 80 gives
    // "localhost:80".
    if (!digits.empty()) {
      port = 0;
      for (const char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        port = port * 10 + static_cast<unsigned>(c - '0');
        // Checking after every digit keeps the value from overflowing. "65536" fails at its last
        // digit, while "08080" gives 8080.
        if (port > kMaxPort) return std::nullopt;
      }
      if (port == 0) return std::nullopt;
    }
  }
  // "Example.COM" with default 443 gives "example.com:443".
  return host + ":" + std::to_string(port);
}

// The default port of "http" or "https" (any case) before "://" in
// `value`, and where the host begins; nullopt for another scheme.
std::optional<std::pair<unsigned, size_t>> SchemeOf(std::string_view value) {
  const size_t mark = value.find("://");
  if (mark == std::string_view::npos) return std::nullopt;
  std::string scheme(value.substr(0, mark));
  for (char& c : scheme) c = Lower(c);
  if (scheme == "http") return std::make_pair(80u, mark + 3);
  if (scheme == "https") return std::make_pair(443u, mark + 3);
  return std::nullopt;
}

// True when `value` (an Origin or Referer) is given and does not name
// `own`; `address` reads the value's address.
bool NamesOther(const char* value, const std::optional<std::string>& own,
                std::optional<std::string> (*address)(std::string_view)) {
  if (value == nullptr) return false;
  const std::optional<std::string> theirs = address(value);
  // An unreadable value or an unreadable own address counts as another origin. So an Origin of
  // "null" is refused, and so is any Origin when the request has no usable Host.
  return !own || !theirs || *own != *theirs;
}

}  // namespace

std::optional<std::string> OriginAddress(std::string_view value) {
  const auto scheme = SchemeOf(value);
  if (!scheme) return std::nullopt;
  return HostAndPort(value.substr(scheme->second), scheme->first);
}

std::optional<std::string> RefererAddress(std::string_view url) {
  const auto scheme = SchemeOf(url);
  if (!scheme) return std::nullopt;
  const size_t end = url.find_first_of("/?#", scheme->second);
  return HostAndPort(url.substr(scheme->second, end == std::string_view::npos ? end : end - scheme->second),
                     scheme->first);
}

std::optional<std::string> HostAddress(bool tls, std::string_view host) { return HostAndPort(host, tls ? 443 : 80); }

bool FromOtherOrigin(bool tls, const RequestMarks& marks) {
  // "same-site" and "cross-site" are refused. "same-origin" and "none" go on to the Origin and
  // Referer checks.
  if (marks.secFetchSite != nullptr && std::strcmp(marks.secFetchSite, "same-origin") != 0 &&
      std::strcmp(marks.secFetchSite, "none") != 0) {
    return true;
  }
  const std::optional<std::string> own = marks.host != nullptr ? HostAddress(tls, marks.host) : std::nullopt;
  return NamesOther(marks.origin, own, OriginAddress) || NamesOther(marks.referer, own, RefererAddress);
}

int RefuseOtherOrigin(mg_connection* conn) {
  // Without a login nothing is refused.
  if (!DigestAuthenticationOn()) return 0;
  const mg_request_info* request = mg_get_request_info(conn);
  // TLS decides which default port the Host header gets when it names none.
  const bool tls = request != nullptr && request->is_ssl != 0;
  const RequestMarks marks{mg_get_header(conn, "Host"), mg_get_header(conn, "Origin"), mg_get_header(conn, "Referer"),
                           mg_get_header(conn, "Sec-Fetch-Site")};
  if (!FromOtherOrigin(tls, marks)) return 0;
  // Written whole here: the server sends no head of its own error reply
  // from a WebSocket handler.
  NoteStatusSent(conn, 403);
  return SendRefusal(conn, 403, "Forbidden");
}

}  // namespace sorvik::ws
