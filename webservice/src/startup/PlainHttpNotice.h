// What the console says at start when a login is served over plain HTTP
// beyond this computer.
//
// Browsers mark the requests that pages of other sites make (the
// Sec-Fetch-Site header) only over HTTPS and to the computer itself
// (localhost, 127.0.0.0/8), and a GET of an <img>, a form or a navigation
// carries no Origin. Over plain HTTP reached by a host name or a network
// address, a page of another site that also sends no Referer cannot be told
// from the operator's own requests, so it can run methods with the
// browser's login. Only HTTPS closes that; the notice says so and how.
//
// Thread-safety: pure functions.
#ifndef SORVIK_WEBSERVICE_PLAIN_HTTP_NOTICE_H_
#define SORVIK_WEBSERVICE_PLAIN_HTTP_NOTICE_H_

#include <string>
#include <string_view>
#include <vector>

#include "guards/HttpsRedirect.h"
#include "server/WebServer.h"

namespace sorvik::ws {

// True when the address of a -p entry reaches this computer only: an IPv4
// address of 127.0.0.0/8 or the bracketed IPv6 loopback address ("[::1]",
// also as an IPv4-mapped 127 address). An empty address (every interface)
// and anything else are false.
bool IsLoopbackListener(std::string_view address);

// The notice for the plain ports of `listeners` (not TLS, not redirecting)
// whose address is not IsLoopbackListener, each named by its number (a
// port given as 0 by its entry of `bound`, the ports the running server
// reports in the order of the list); "" when there is none. It ends with
// an empty line.
std::string PlainHttpNotice(const std::vector<ListenerSpec>& listeners, const std::vector<ListeningPort>& bound);

}  // namespace sorvik::ws

#endif  // SORVIK_WEBSERVICE_PLAIN_HTTP_NOTICE_H_
