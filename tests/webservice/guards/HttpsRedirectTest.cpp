// The pieces of the redirect of "r" ports: the -p list, the host a redirect
// may name, and the location it sends.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "guards/HttpsRedirect.h"

namespace sorvik::ws {
namespace {

TEST(HttpsRedirect, ListenersOfThePortList) {
  const std::vector<ListenerSpec> listeners = ParseListeners("80r,443s,127.0.0.1:8080r,[::1]:8443s,+9000,0");
  ASSERT_EQ(listeners.size(), 6u);
  const struct {
    const char* address;
    int port;
    bool tls;
    bool redirect;
  } expected[] = {{"", 80, false, true},        {"", 443, true, false},   {"127.0.0.1", 8080, false, true},
                  {"[::1]", 8443, true, false}, {"", 9000, false, false}, {"", 0, false, false}};
  for (size_t i = 0; i < listeners.size(); ++i) {
    EXPECT_EQ(listeners[i].address, expected[i].address) << i;
    EXPECT_EQ(listeners[i].port, expected[i].port) << i;
    EXPECT_EQ(listeners[i].tls, expected[i].tls) << i;
    EXPECT_EQ(listeners[i].redirect, expected[i].redirect) << i;
  }
  // The server gets the same list without the redirect marks.
  EXPECT_EQ(ServerListeningPorts("80r,443s,127.0.0.1:8080r,[::1]:8443s,+9000"),
            "80,443s,127.0.0.1:8080,[::1]:8443s,+9000");
}

TEST(HttpsRedirect, OnlyHostNamesAndAddressesAreTakenFromHost) {
  const std::pair<const char*, const char*> cases[] = {
      {"example.org", "example.org"},
      {"example.org:8080", "example.org"},
      {"Sorvik-Lab.local:80", "Sorvik-Lab.local"},
      {"192.168.1.20:80", "192.168.1.20"},
      {"[::1]:8080", "[::1]"},
      {"[fe80::1%eth0]", ""},
      {"", ""},
      {"evil.com\r\nSet-Cookie: a=b", ""},
      {"a b", ""},
      {"host/path", ""},
      {"user@host", ""},
      {"-bad.example", ""},
      {"bad-.example", ""},
      {"double..dot", ""},
      {"host:80x", ""},
      {"host:", ""},
      {"[::1", ""},
      {"[::1]x", ""},
      {"[zz::1]", ""},
  };
  for (const auto& [header, host] : cases) EXPECT_EQ(HostOfHeader(header), host) << header;
}

TEST(HttpsRedirect, LocationKeepsPathAndQuery) {
  EXPECT_EQ(RedirectLocation("example.org", 8443, "/Sorvik", "method=QxGetDllVersion&p1=a%20b"),
            "https://example.org:8443/Sorvik?method=QxGetDllVersion&p1=a%20b");
  EXPECT_EQ(RedirectLocation("[::1]", 443, "", ""), "https://[::1]:443/");
  // The path comes decoded and is encoded again; no byte can break the header.
  EXPECT_EQ(RedirectLocation("h", 1, "/a b/\xC3\xA9\r\n", "x=\x01y"), "https://h:1/a%20b/%C3%A9%0D%0A?x=%01y");
}

}  // namespace
}  // namespace sorvik::ws
