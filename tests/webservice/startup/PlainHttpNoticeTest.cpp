// Which plain ports reach beyond this computer, and the notice that names
// them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "guards/HttpsRedirect.h"
#include "startup/PlainHttpNotice.h"

namespace sorvik::ws {
namespace {

// Per the cases, any dotted 127.x.y.x address counts, and so do the bracketed IPv6 loopback and
// its bracketed IPv4-mapped form. Empty, wildcard, unbracketed "::1", host names, short dotted
// forms, a bracketed IPv4 address and an unclosed bracket do not.
TEST(PlainHttpNotice, LoopbackAddressesOnly) {
  const struct {
    const char* address;
    bool loopback;
  } cases[] = {
      {"127.0.0.1", true},  {"127.2.3.4", true},          {"[::1]", true}, {"[::ffff:127.0.0.1]", true},
      {"", false},          {"0.0.0.0", false},           {"[::]", false}, {"192.168.1.20", false},
      {"128.0.0.1", false}, {"[::ffff:10.0.0.1]", false}, {"::1", false},  {"localhost", false},
      {"127.0.0", false},   {"[127.0.0.1]", false},       {"[::1", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsLoopbackListener(c.address), c.loopback) << c.address;
}

TEST(PlainHttpNotice, NamesThePlainPortsOthersReach) {
  const struct {
    const char* ports;
    std::vector<ListeningPort> bound;
    const char* first;  // the notice's first line; "" for none
  } cases[] = {
      {"8080", {{8080, false}}, "Note: plain HTTP port 8080 is reachable from other computers"},
      {"0", {{41234, false}}, "Note: plain HTTP port 41234 is reachable"},
      {"127.0.0.1:8080,[::1]:8081", {{8080, false}, {8081, false}}, ""},
      {"8443s,8080r", {{8443, true}, {8080, false}}, ""},
      {"127.0.0.1:80,8443s,0.0.0.0:8080,+8081",
       {{80, false}, {8443, true}, {8080, false}, {8081, false}},
       "Note: plain HTTP ports 8080 and 8081 are reachable"},
  };
  for (const auto& c : cases) {
    const std::string notice = PlainHttpNotice(ParseListeners(c.ports), c.bound);
    // An empty expected prefix always matches here, so the empty case is checked on its own below.
    EXPECT_EQ(notice.rfind(c.first, 0), 0u) << c.ports << "\n" << notice;
    if (*c.first == '\0') {
      EXPECT_EQ(notice, "") << c.ports;
    } else {
      EXPECT_NE(notice.find("(-p8443s -s<certificate file>)"), std::string::npos) << c.ports;
      // Every notice ends with a blank line.
      EXPECT_EQ(notice.substr(notice.size() - 2), "\n\n") << c.ports;
    }
  }
}

}  // namespace
}  // namespace sorvik::ws
