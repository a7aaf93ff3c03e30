// The plain ports of the -p list marked "r", which send every request on to
// the first TLS port.
//
// The web server's own redirect would name its authentication domain (or a
// made-up one) as the host. SorvikWS gives the server those ports as plain
// ports and answers their requests itself, before any handler: a 308 to
// "https://" + the host the client asked for (the Host header's host part,
// used only when it is a valid host name, IPv4 address or bracketed IPv6
// address; else the listener's own address, else this computer's name) +
// ":" + the first TLS port + the path and query of the request.
//
// Thread-safety: the configuration is set by the main thread (before the
// server starts, and once it runs); RedirectPlainRequest runs on any worker.
#ifndef SORVIK_WEBSERVICE_HTTPS_REDIRECT_H_
#define SORVIK_WEBSERVICE_HTTPS_REDIRECT_H_

#include <string>
#include <string_view>
#include <vector>

#include "server/WebServer.h"

struct mg_connection;

namespace sorvik::ws {

// One entry of the -p list: "[address:]port[s|r]" or "+port".
struct ListenerSpec {
  std::string address;    // before the port; "" when none was given
  int port = 0;           // as given (0: any free port)
  bool tls = false;       // "s"
  bool redirect = false;  // "r"
};

std::vector<ListenerSpec> ParseListeners(std::string_view ports);

// The -p value as the web server gets it: every entry without its "r".
std::string ServerListeningPorts(std::string_view ports);

// The host part of a Host header value ("name", "name:port", "[v6]:port")
// when it is a valid host name (dot-separated labels of letters, digits and
// inner hyphens), IPv4 address or bracketed IPv6 address; else "".
std::string HostOfHeader(std::string_view header);

// "https://<host>:<tlsPort><path>[?<query>]", the decoded `path` encoded
// again and any byte of `query` outside printable ASCII encoded.
std::string RedirectLocation(const std::string& host, int tlsPort, std::string_view path, std::string_view query);

// The listeners of the -p list; set before the server starts.
void SetRedirectListeners(std::vector<ListenerSpec> listeners);
// The ports the running server reports, in the order of the list: ports
// given as 0 take their bound numbers.
void SetBoundPorts(const std::vector<ListeningPort>& ports);

// The web server's begin_request step: a plain request on a redirect port is
// answered with the redirect (308; 503 when there is no TLS port) and that
// status is returned; any other request gives 0 and goes on.
int RedirectPlainRequest(mg_connection* conn);

}  // namespace sorvik::ws

#endif  // SORVIK_WEBSERVICE_HTTPS_REDIRECT_H_
