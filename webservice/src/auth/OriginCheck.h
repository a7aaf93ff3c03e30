// Requests that a page of another origin makes with the browser's login.
//
// A browser that holds a digest login for the service sends it with every
// request to the service, whichever page asks: an <img>, a no-cors fetch,
// a form, a navigation or a WebSocket of a page from another port of the
// same host runs methods, stores uploads, shuts the service down or
// streams data with the operator's login, though the page can read no
// reply. Browsers mark such requests: a WebSocket handshake and a scripted
// or POSTed request carry the page's Origin; over HTTPS and to the
// computer itself (localhost, 127.0.0.0/8) every request carries
// Sec-Fetch-Site; and most requests carry the page's address as Referer.
// So while a login is asked for, a request marked as coming from elsewhere
// is refused before it runs anything; one without these headers (curl,
// scripts, older browsers) is served as before.
//
// What stays open: over plain HTTP to a host name or a network address a
// browser sends no Sec-Fetch-Site, a GET of an <img>, a form or a
// navigation carries no Origin, and a page may ask for no Referer. Such a
// request is not told from one typed into the address bar; only HTTPS
// closes that.
//
// The service's own address is the host and port the request's Host header
// names (the port of the connection's scheme when none is written). An
// Origin or Referer names the service when its host and port are those,
// whatever its scheme: no page of the service's plain port is served over
// TLS, nor one of its TLS port over plain HTTP, and clients such as
// websocket-client send "http://host:port" for a wss URL. Without a login
// nothing is refused, as any page may use the service then anyway.
//
// Thread-safety: pure functions; RefuseOtherOrigin from any worker thread.
#ifndef SORVIK_WEBSERVICE_ORIGIN_CHECK_H_
#define SORVIK_WEBSERVICE_ORIGIN_CHECK_H_

#include <optional>
#include <string>
#include <string_view>

struct mg_connection;

namespace sorvik::ws {

// "host:port" in lower case, with the port always written (80 for http,
// 443 for https when none is given), for an Origin header `value` of the
// form "scheme://host[:port]"; nullopt for anything else ("null", a path,
// another scheme, user information, a malformed host or port).
std::optional<std::string> OriginAddress(std::string_view value);

// The same for the origin of the URL `url` (a Referer header): the part
// before its path, query or fragment.
std::optional<std::string> RefererAddress(std::string_view url);

// The address a request names: the Host header `host` (host[:port]) in the
// form of OriginAddress, the port 443 when `tls` and 80 otherwise when none
// is written; nullopt when `host` is not a host with an optional port.
std::optional<std::string> HostAddress(bool tls, std::string_view host);

// The headers that tell where a request comes from; null when absent.
struct RequestMarks {
  const char* host = nullptr;          // Host
  const char* origin = nullptr;        // Origin
  const char* referer = nullptr;       // Referer
  const char* secFetchSite = nullptr;  // Sec-Fetch-Site
};

// True when the browser marks the request as made by a page of another
// origin: Sec-Fetch-Site is given and is neither "same-origin" nor "none",
// or an Origin or a Referer is given and does not name HostAddress(tls,
// host). An absent host matches nothing.
bool FromOtherOrigin(bool tls, const RequestMarks& marks);

// The check every handler of the service makes first (the web server's
// routes, WebSocket upgrades included): while digest authentication is on,
// answers a request FromOtherOrigin with "403 Forbidden" (no body; the
// connection closes) and returns 403; otherwise returns 0 and sends
// nothing.
// REQUIRES: called before anything was sent on `conn`.
int RefuseOtherOrigin(mg_connection* conn);

}  // namespace sorvik::ws

#endif  // SORVIK_WEBSERVICE_ORIGIN_CHECK_H_
