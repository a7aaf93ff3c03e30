// Which requests count as made by a page of another origin: the service's
// own address from the connection's scheme and the Host header, compared
// with the Origin, Referer and Sec-Fetch-Site headers browsers send.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "auth/OriginCheck.h"

namespace sorvik::test {
namespace {

// The normal form is a lower-case host and a port with leading zeros dropped. When the port is
// absent it is filled in from the scheme, 80 for http and 443 for https. A port named explicitly
// is kept, even if it is the other scheme's default.
TEST(OriginCheck, AddressesAreComparedInTheirNormalForm) {
  struct Case {
    const char* value;
    std::optional<std::string> origin;   // OriginAddress
    std::optional<std::string> referer;  // RefererAddress
  };
  const Case cases[] = {
      {"http://127.0.0.1:8080", "127.0.0.1:8080", "127.0.0.1:8080"},
      {"http://127.0.0.1", "127.0.0.1:80", "127.0.0.1:80"},
      {"https://Example.COM", "example.com:443", "example.com:443"},
      {"HTTPS://example.com:80", "example.com:80", "example.com:80"},
      {"http://[::1]:8080", "[::1]:8080", "[::1]:8080"},
      {"http://host:08080", "host:8080", "host:8080"},
      {"http://127.0.0.1:8080/", std::nullopt, "127.0.0.1:8080"},
      {"http://lab-pc:8080/own.html?x=http://other:1/", std::nullopt, "lab-pc:8080"},
      {"http://lab-pc:8080?q", std::nullopt, "lab-pc:8080"},
      {"https://lab-pc#top", std::nullopt, "lab-pc:443"},
      {"null", std::nullopt, std::nullopt},
      {"file:///home/a.html", std::nullopt, std::nullopt},
      {"ws://127.0.0.1:8080", std::nullopt, std::nullopt},
      {"http://user@127.0.0.1", std::nullopt, std::nullopt},
      {"http://127.0.0.1:0", std::nullopt, std::nullopt},
      {"http://127.0.0.1:65536/", std::nullopt, std::nullopt},
      {"http://127.0.0.1:80a", std::nullopt, std::nullopt},
      {"http://[::1", std::nullopt, std::nullopt},
      {"http://[]", std::nullopt, std::nullopt},
      {"http:///path", std::nullopt, std::nullopt},
      {"http://a b/", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
  };
  // An origin must be scheme and authority only, so any path, query or fragment, even a lone "/",
  // makes OriginAddress fail, while RefererAddress keeps the authority. Both refuse schemes other
  // than http and https, "null", user info, ports of 0, above 65535 or with non-digits, unclosed
  // or empty brackets, an empty host, and a space.
  for (const Case& c : cases) {
    EXPECT_EQ(ws::OriginAddress(c.value), c.origin) << c.value;
    EXPECT_EQ(ws::RefererAddress(c.value), c.referer) << c.value;
  }

  // HostAddress takes the default port from the connection's TLS flag, and an empty port after ':'
  // also gets that default.
  EXPECT_EQ(ws::HostAddress(false, "127.0.0.1:8080"), "127.0.0.1:8080");
  EXPECT_EQ(ws::HostAddress(false, "LocalHost"), "localhost:80");
  EXPECT_EQ(ws::HostAddress(true, "lab-pc"), "lab-pc:443");
  EXPECT_EQ(ws::HostAddress(true, "lab-pc:80"), "lab-pc:80");
  EXPECT_EQ(ws::HostAddress(false, "127.0.0.1:"), "127.0.0.1:80");
  // An empty Host, or one containing '/', yields no address.
  EXPECT_EQ(ws::HostAddress(false, ""), std::nullopt);
  EXPECT_EQ(ws::HostAddress(false, "a/b"), std::nullopt);
}

// A request with no Origin, Referer or Sec-Fetch-Site is not from another origin, even without a
// Host. Any Origin or Referer present must equal the Host's address in normal form. A
// Sec-Fetch-Site present must be exactly "same-origin" or "none".
TEST(OriginCheck, BrowsersMarksOfAnotherPageAreRefusedAndNoMarksAreNot) {
  struct Case {
    bool tls;
    ws::RequestMarks marks;  // host, origin, referer, site
    bool other;
    const char* what;
  };
  // own is the Host header for most cases.
  const char* own = "127.0.0.1:8080";
  const Case cases[] = {
      {false, {own, nullptr, nullptr, nullptr}, false, "curl, scripts"},
      {false, {nullptr, nullptr, nullptr, nullptr}, false, "HTTP/1.0 without Host"},
      {false, {own, "http://127.0.0.1:8080", nullptr, nullptr}, false, "own page's WebSocket"},
      {false, {own, "http://127.0.0.1:8080", "http://127.0.0.1:8080/", "same-origin"}, false, "own page's fetch"},
      {false, {own, nullptr, "http://127.0.0.1:8080/a.html", "same-origin"}, false, "own page's <img>"},
      {false, {"lab-pc:8080", nullptr, "http://lab-pc:8080/a.html", nullptr}, false, "own page by name, plain HTTP"},
      {false, {own, nullptr, nullptr, "none"}, false, "typed into the address bar"},
      {false, {"127.0.0.1", "http://127.0.0.1:80", nullptr, nullptr}, false, "default port named once"},
      {true, {"lab-pc:443", "https://lab-pc", "https://lab-pc/", "same-origin"}, false, "TLS, default port"},
      {true, {"127.0.0.1:8443", "http://127.0.0.1:8443", nullptr, nullptr}, false, "websocket-client over wss"},
      {false, {own, "https://127.0.0.1:8080", nullptr, nullptr}, false, "https named for the plain port"},
      {false, {own, "http://127.0.0.1:9090", nullptr, nullptr}, true, "another port's WebSocket"},
      {false, {own, nullptr, nullptr, "same-site"}, true, "another port's <img>"},
      {false, {own, nullptr, nullptr, "cross-site"}, true, "another site's <img>"},
      {false, {own, "http://127.0.0.1:9090", nullptr, "same-site"}, true, "another port's fetch"},
      {false, {own, "http://localhost:8080", nullptr, nullptr}, true, "another host name"},
      {true, {"lab-pc:443", "http://lab-pc", nullptr, nullptr}, true, "a plain page of port 80 on the TLS port"},
      {false, {own, "null", nullptr, nullptr}, true, "sandboxed or file page"},
      {false, {nullptr, "http://127.0.0.1:8080", nullptr, nullptr}, true, "an origin but no Host"},
      {false, {own, "http://127.0.0.1:8080", nullptr, "same-site"}, true, "marks that disagree"},
      {false, {own, nullptr, nullptr, "Same-Origin"}, true, "not a value browsers send"},
      {false, {"lab-pc:8080", nullptr, "http://lab-pc:9090/", nullptr}, true, "another port's page, plain HTTP"},
      {false, {"lab-pc:8080", nullptr, "http://elsewhere.example/x", nullptr}, true, "another site's link"},
      {false,
       {"lab-pc:8080", "http://lab-pc:8080", "http://lab-pc:9090/", nullptr},
       true,
       "origin and referer disagree"},
      {false, {own, nullptr, "about:blank", nullptr}, true, "a referer that names no origin"},
      {false, {nullptr, nullptr, "http://127.0.0.1:8080/", nullptr}, true, "a referer but no Host"},
  };
  for (const Case& c : cases) EXPECT_EQ(ws::FromOtherOrigin(c.tls, c.marks), c.other) << c.what;
}

}  // namespace
}  // namespace sorvik::test
