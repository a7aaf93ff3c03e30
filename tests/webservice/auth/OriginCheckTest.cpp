// Which requests count as made by a page of another origin: the service's
// own origin from the connection's scheme and the Host header, compared
// with the Origin and Sec-Fetch-Site headers browsers send.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "auth/OriginCheck.h"

namespace sorvik::test {
namespace {

TEST(OriginCheck, OriginsAreComparedInTheirNormalForm) {
  struct Case {
    const char* value;
    std::optional<std::string> normal;
  };
  const Case cases[] = {
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
      {"http://127.0.0.1:80", "http://127.0.0.1"},
      {"https://Example.COM:443", "https://example.com"},
      {"HTTPS://example.com:80", "https://example.com:80"},
      {"http://[::1]:8080", "http://[::1]:8080"},
      {"http://[::1]", "http://[::1]"},
      {"http://host:08080", "http://host:8080"},
      {"null", std::nullopt},
      {"file://", std::nullopt},
      {"ws://127.0.0.1:8080", std::nullopt},
      {"http://127.0.0.1:8080/", std::nullopt},
      {"http://user@127.0.0.1", std::nullopt},
      {"http://127.0.0.1:0", std::nullopt},
      {"http://127.0.0.1:65536", std::nullopt},
      {"http://127.0.0.1:80a", std::nullopt},
      {"http://[::1", std::nullopt},
      {"http://[]", std::nullopt},
      {"http://", std::nullopt},
      {"http://a b", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ws::NormalOrigin(c.value), c.normal) << c.value;

  EXPECT_EQ(ws::OwnOrigin(false, "127.0.0.1:8080"), "http://127.0.0.1:8080");
  EXPECT_EQ(ws::OwnOrigin(false, "LocalHost:80"), "http://localhost");
  EXPECT_EQ(ws::OwnOrigin(true, "lab-pc:443"), "https://lab-pc");
  EXPECT_EQ(ws::OwnOrigin(true, "lab-pc:80"), "https://lab-pc:80");
  EXPECT_EQ(ws::OwnOrigin(false, "127.0.0.1:"), "http://127.0.0.1");
  EXPECT_EQ(ws::OwnOrigin(false, ""), std::nullopt);
  EXPECT_EQ(ws::OwnOrigin(false, "a/b"), std::nullopt);
}

TEST(OriginCheck, BrowsersMarksOfAnotherPageAreRefusedAndNoMarksAreNot) {
  struct Case {
    bool tls;
    const char* host;
    const char* origin;
    const char* site;
    bool other;
    const char* what;
  };
  const Case cases[] = {
      {false, "127.0.0.1:8080", nullptr, nullptr, false, "curl, scripts"},
      {false, nullptr, nullptr, nullptr, false, "HTTP/1.0 without Host"},
      {false, "127.0.0.1:8080", "http://127.0.0.1:8080", nullptr, false, "own page's WebSocket"},
      {false, "127.0.0.1:8080", "http://127.0.0.1:8080", "same-origin", false, "own page's fetch"},
      {false, "127.0.0.1:8080", nullptr, "same-origin", false, "own page's <img>"},
      {false, "127.0.0.1:8080", nullptr, "none", false, "typed into the address bar"},
      {false, "127.0.0.1", "http://127.0.0.1:80", nullptr, false, "default port named once"},
      {true, "lab-pc:443", "https://lab-pc", "same-origin", false, "TLS, default port"},
      {false, "127.0.0.1:8080", "http://127.0.0.1:9090", nullptr, true, "another port's WebSocket"},
      {false, "127.0.0.1:8080", nullptr, "same-site", true, "another port's <img>"},
      {false, "127.0.0.1:8080", nullptr, "cross-site", true, "another site's <img>"},
      {false, "127.0.0.1:8080", "http://127.0.0.1:9090", "same-site", true, "another port's fetch"},
      {false, "127.0.0.1:8080", "http://localhost:8080", nullptr, true, "another host name"},
      {true, "127.0.0.1:8443", "http://127.0.0.1:8443", nullptr, true, "plain page on the TLS port"},
      {false, "127.0.0.1:8080", "https://127.0.0.1:8080", nullptr, true, "TLS page on the plain port"},
      {false, "127.0.0.1:8080", "null", nullptr, true, "sandboxed or file page"},
      {false, nullptr, "http://127.0.0.1:8080", nullptr, true, "an origin but no Host"},
      {false, "127.0.0.1:8080", "http://127.0.0.1:8080", "same-site", true, "marks that disagree"},
      {false, "127.0.0.1:8080", nullptr, "Same-Origin", true, "not a value browsers send"},
  };
  for (const Case& c : cases) EXPECT_EQ(ws::FromOtherOrigin(c.tls, c.host, c.origin, c.site), c.other) << c.what;
}

}  // namespace
}  // namespace sorvik::test
