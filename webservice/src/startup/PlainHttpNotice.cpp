/*
 * Builds the start-up warning for plain HTTP listeners reachable from other hosts. Each -p entry
 * that is neither TLS, redirecting nor loopback contributes its port number, and the numbers are
 * joined into one list inside a fixed explanatory text.
 */
#include "startup/PlainHttpNotice.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>
#include <string>

namespace sorvik::ws {
namespace {

constexpr unsigned char kLoopbackNet = 127;

// "8080", "8080 and 8081", "80, 8080 and 8081".
std::string PortList(const std::vector<int>& ports) {
  std::string text;
  for (size_t i = 0; i < ports.size(); ++i) {
    if (i > 0) text += i + 1 == ports.size() ? " and " : ", ";
    text += std::to_string(ports[i]);
  }
  return text;
}

}  // namespace

bool IsLoopbackListener(std::string_view address) {
  const std::string text(address);
  in_addr v4{};
  if (inet_pton(AF_INET, text.c_str(), &v4) == 1) {
    return reinterpret_cast<const unsigned char*>(&v4.s_addr)[0] == kLoopbackNet;
  }
  // IPv6 entries must be bracketed, and the brackets are stripped before parsing; an empty address
  // fails here.
  if (text.size() < 2 || text.front() != '[' || text.back() != ']') return false;
  in6_addr v6{};
  if (inet_pton(AF_INET6, text.substr(1, text.size() - 2).c_str(), &v6) != 1) return false;
  return IN6_IS_ADDR_LOOPBACK(&v6) || (IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == kLoopbackNet);
}

std::string PlainHttpNotice(const std::vector<ListenerSpec>& listeners, const std::vector<ListeningPort>& bound) {
  std::vector<int> open;
  for (size_t i = 0; i < listeners.size(); ++i) {
    const ListenerSpec& l = listeners[i];
    if (l.tls || l.redirect || IsLoopbackListener(l.address)) continue;
    // A port given as 0 takes the number bound at the same index: -p0 with bound {54321} names
    // 54321. With no such entry it stays 0.
    open.push_back(l.port != 0 || i >= bound.size() ? l.port : bound[i].port);
  }
  if (open.empty()) return {};
  const bool one = open.size() == 1;
  return std::string("Note: plain HTTP port") + (one ? " " : "s ") + PortList(open) + (one ? " is" : " are") +
         " reachable from other computers, and a login is asked for.\n"
         "Browsers mark the requests that pages of other sites make only over HTTPS or when the service\n"
         "is reached on this computer itself (localhost, 127.0.0.1). Over plain HTTP from other computers,\n"
         "a page of another site that sends no Referer can run methods with a user's login.\n"
         "To serve HTTPS, give a TLS port and its certificate (-p8443s -s<certificate file>) and let plain\n"
         "ports send browsers on to it (-p8080r); or listen on this computer only (-p127.0.0.1:8080).\n\n";
}

}  // namespace sorvik::ws
