/*
 * Serves the "r" ports of the -p list by answering plain requests on them with a 308 to the first
 * TLS port. ParseListeners turns the list into ListenerSpec entries. SetRedirectListeners stores
 * them in a mutex-guarded global, and SetBoundPorts then replaces the given port numbers with the
 * bound ones, matched by position. RedirectPlainRequest copies out what it needs under that lock,
 * then builds the Location from a checked Host (or a fallback host) plus the re-encoded path and
 * query.
 */
#include "guards/HttpsRedirect.h"

#include <civetweb.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <mutex>
#include <utility>

#include "replies/ReplyBody.h"
#include "text/SplitString.h"

namespace sorvik::ws {
namespace {

constexpr const char* kHex = "0123456789ABCDEF";

struct RedirectConfig {
  std::mutex mu;
  std::vector<ListenerSpec> listeners;
};

// The object is created on first use and never destroyed, so worker threads can still lock it
// while the process exits.
RedirectConfig& Config() {
  static RedirectConfig* config = new RedirectConfig();  // outlives the server's threads
  return *config;
}

bool IsDigits(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool IsHostName(std::string_view name) {
  if (name.empty() || name.size() > 253) return false;
  size_t start = 0;
  // Runs up to and including the end, so the last label is checked. For "a.b", start goes 0, 2,
  // then 4, which ends the loop.
  while (start <= name.size()) {
    size_t end = name.find('.', start);
    if (end == std::string_view::npos) end = name.size();
    const std::string_view label = name.substr(start, end - start);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    for (const char c : label) {
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') return false;
    }
    start = end + 1;
  }
  return true;
}

bool IsBracketedIpv6(std::string_view text) {
  // "[::]" is the shortest text accepted, and at most 45 characters may stand between the
  // brackets.
  if (text.size() < 4 || text.size() > 47 || text.front() != '[' || text.back() != ']') return false;
  const std::string_view inner = text.substr(1, text.size() - 2);
  if (inner.find(':') == std::string_view::npos) return false;
  for (const char c : inner) {
    if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.') return false;
  }
  return true;
}

// A listener on every address names no single host to redirect to.
bool IsWildcard(std::string_view address) { return address == "0.0.0.0" || address == "[::]" || address == "::"; }

// Upper-case percent encoding: byte 0x0A becomes "%0A".
void AppendEncoded(std::string& out, unsigned char byte) {
  out.push_back('%');
  out.push_back(kHex[byte >> 4]);
  out.push_back(kHex[byte & 0xF]);
}

// The host a redirect from `listener` names when the request's Host cannot
// be used.
std::string FallbackHost(const ListenerSpec& listener) {
  if (!listener.address.empty() && !IsWildcard(listener.address)) {
    std::string host = HostOfHeader(listener.address);
    if (!host.empty()) return host;
  }
  char name[HOST_NAME_MAX + 1] = {};
  // Passing one byte less than the zeroed buffer keeps the name NUL-terminated even if it is cut
  // off. A name that fails IsHostName falls back to "localhost".
  if (gethostname(name, sizeof name - 1) == 0 && IsHostName(name)) return name;
  return "localhost";
}

}  // namespace

std::vector<ListenerSpec> ParseListeners(std::string_view ports) {
  std::vector<ListenerSpec> listeners;
  for (const std::string& entry : SplitString(std::string(ports), ",")) {
    ListenerSpec spec;
    std::string_view text = entry;
    // At most one suffix letter is taken: 's' marks TLS and 'r' marks a redirect port.
    if (!text.empty() && (text.back() == 's' || text.back() == 'r')) {
      spec.tls = text.back() == 's';
      spec.redirect = text.back() == 'r';
      text.remove_suffix(1);
    }
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    const size_t colon = text.rfind(':');
    const size_t bracket = text.rfind(']');
    if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket)) {
      spec.address = std::string(text.substr(0, colon));
      text.remove_prefix(colon + 1);
    }
    // Only up to five digits go to stoi, so it cannot throw. Anything else becomes 0.
    spec.port = IsDigits(text) && text.size() <= 5 ? std::stoi(std::string(text)) : 0;
    listeners.push_back(std::move(spec));
  }
  return listeners;
}

// Keeps entry order and the 's' markers: "80r,443s" becomes "80,443s". The positions therefore
// match ParseListeners, which SetBoundPorts relies on.
std::string ServerListeningPorts(std::string_view ports) {
  std::string out;
  for (const std::string& entry : SplitString(std::string(ports), ",")) {
    if (!out.empty()) out += ',';
    out += !entry.empty() && entry.back() == 'r' ? entry.substr(0, entry.size() - 1) : entry;
  }
  return out;
}

std::string HostOfHeader(std::string_view header) {
  std::string_view host = header;
  if (!host.empty() && host.front() == '[') {
    const size_t close = host.find(']');
    if (close == std::string_view::npos) return {};
    const std::string_view rest = host.substr(close + 1);
    // After ']' there may be nothing or ':' plus digits. "[::1]" alone passes; "[::1]:" fails.
    if (!rest.empty() && !(rest.front() == ':' && IsDigits(rest.substr(1)))) return {};
    host = host.substr(0, close + 1);
    return IsBracketedIpv6(host) ? std::string(host) : std::string();
  }
  // An unbracketed IPv6 address has more colons, so its rest fails IsDigits and yields "".
  // "Example.com:8080" gives "Example.com" with its case kept.
  const size_t colon = host.find(':');
  if (colon != std::string_view::npos) {
    if (!IsDigits(host.substr(colon + 1))) return {};
    host = host.substr(0, colon);
  }
  return IsHostName(host) ? std::string(host) : std::string();
}

std::string RedirectLocation(const std::string& host, int tlsPort, std::string_view path, std::string_view query) {
  std::string location = "https://" + host + ":" + std::to_string(tlsPort);
  if (path.empty()) path = "/";
  for (const char c : path) {
    const auto byte = static_cast<unsigned char>(c);
    // Unreserved characters, sub-delimiters, ':', '@' and '/' pass through. Anything else is
    // encoded, so a space becomes "%20" and '%' becomes "%25".
    if (std::isalnum(byte) || std::string_view("-._~/!$&'()*+,;=:@").find(c) != std::string_view::npos) {
      location.push_back(c);
    } else {
      AppendEncoded(location, byte);
    }
  }
  if (!query.empty()) {
    location.push_back('?');
    for (const char c : query) {
      const auto byte = static_cast<unsigned char>(c);
      // The query passes through except control bytes, space, DEL and non-ASCII bytes; byte 0xC3
      // becomes "%C3".
      if (byte > 0x20 && byte < 0x7F) {
        location.push_back(c);
      } else {
        AppendEncoded(location, byte);
      }
    }
  }
  return location;
}

void SetRedirectListeners(std::vector<ListenerSpec> listeners) {
  RedirectConfig& config = Config();
  std::lock_guard<std::mutex> lock(config.mu);
  config.listeners = std::move(listeners);
}

void SetBoundPorts(const std::vector<ListeningPort>& ports) {
  RedirectConfig& config = Config();
  std::lock_guard<std::mutex> lock(config.mu);
  // The server lists one port per entry, in order.
  if (ports.size() != config.listeners.size()) return;
  for (size_t i = 0; i < ports.size(); ++i) config.listeners[i].port = ports[i].port;
}

int RedirectPlainRequest(mg_connection* conn) {
  const mg_request_info* request = mg_get_request_info(conn);
  // TLS requests, and requests with no request info, go on untouched.
  if (request == nullptr || request->is_ssl != 0) return 0;
  ListenerSpec listener;
  int tlsPort = 0;
  {
    RedirectConfig& config = Config();
    std::lock_guard<std::mutex> lock(config.mu);
    bool found = false;
    for (const ListenerSpec& spec : config.listeners) {
      // The first redirect entry on the request's port wins. The loop still runs to the end to
      // find the first TLS entry of the list, which may come before or after the match.
      if (!found && spec.redirect && spec.port == request->server_port) {
        listener = spec;
        found = true;
      }
      if (tlsPort == 0 && spec.tls) tlsPort = spec.port;
    }
    if (!found) return 0;
  }
  if (tlsPort == 0) {
    // Also taken when the first TLS entry still has port 0.
    return SendServerError(conn, 503, "No TLS port to redirect to");
  }
  const char* hostHeader = mg_get_header(conn, "Host");
  std::string host = hostHeader != nullptr ? HostOfHeader(hostHeader) : std::string();
  // Used when the Host header is absent or fails HostOfHeader.
  if (host.empty()) host = FallbackHost(listener);
  const char* path = request->local_uri_raw != nullptr ? request->local_uri_raw : "/";
  const std::string location =
      RedirectLocation(host, tlsPort, path, request->query_string != nullptr ? request->query_string : "");
  // Permanent, and the method and body stay (an upload is sent on as it was).
  return SendRedirect(conn, location.c_str(), 308);
}

}  // namespace sorvik::ws
