// Requests that a page of another origin makes with the browser's login.
//
// A browser that holds a digest login for the service sends it with every
// request to the service, whichever page asks: an <img>, a no-cors fetch
// or a WebSocket of a page from another port of the same host runs methods
// and streams data with the operator's login, though the page can read no
// reply. Browsers mark such requests: a WebSocket handshake always carries
// the page's Origin, other requests the Sec-Fetch-Site header (and Origin
// for scripted calls). So while a login is asked for, a request marked as
// coming from elsewhere is refused before it runs anything; one without
// these headers (curl, scripts, older browsers) is served as before.
//
// The service's own origin is the one the request names: the connection's
// scheme and the Host header (host and port, the scheme's default port left
// out). Without a login nothing is refused, as any page may use the
// service then anyway.
//
// Thread-safety: pure functions; RefuseOtherOrigin from any worker thread.
#ifndef SORVIK_WEBSERVICE_ORIGIN_CHECK_H_
#define SORVIK_WEBSERVICE_ORIGIN_CHECK_H_

#include <optional>
#include <string>
#include <string_view>

struct mg_connection;

namespace sorvik::ws {

// "scheme://host[:port]" in lower case, the port left out when it is the
// scheme's default (80 for http, 443 for https), for an Origin header
// `value` of that form; nullopt for anything else ("null", a path, another
// scheme, a malformed host or port).
std::optional<std::string> NormalOrigin(std::string_view value);

// The origin a request names: http, or https when `tls`, with the Host
// header `host` (host[:port]), normalised as NormalOrigin; nullopt when
// `host` is not a host with an optional port.
std::optional<std::string> OwnOrigin(bool tls, std::string_view host);

// True when the browser marks the request as made by a page of another
// origin: `secFetchSite` is given and is neither "same-origin" nor "none",
// or `origin` is given and is not OwnOrigin(tls, host). Null means the
// header is absent; an absent `host` matches no origin.
bool FromOtherOrigin(bool tls, const char* host, const char* origin, const char* secFetchSite);

// For the handlers that run methods or open a stream: while digest
// authentication is on, answers a request FromOtherOrigin with "403
// Forbidden" (no body; the connection closes) and returns 403; otherwise
// returns 0 and sends nothing.
// REQUIRES: called before anything was sent on `conn`.
int RefuseOtherOrigin(mg_connection* conn);

}  // namespace sorvik::ws

#endif  // SORVIK_WEBSERVICE_ORIGIN_CHECK_H_
