// The heads of the replies SorvikWS writes itself, byte for byte: each
// says its status, whether a body follows, and Connection: close, and ends
// with the Date line.
#include <gtest/gtest.h>

#include <string>

#include "replies/ReplyHead.h"

namespace sorvik::ws {
namespace {

// 2021-01-03 09:05:07 UTC.
constexpr std::time_t kNow = 1609664707;
// Every head ends with this tail: the Connection: close line, the Date line for kNow in GMT, then
// the blank line that ends the head.
constexpr const char* kTail = "Connection: close\r\nDate: Sun, 3 Jan 2021 09:05:07 GMT\r\n\r\n";

TEST(ReplyHead, EveryKindOfHead) {
  // The options cases show that an empty third argument leaves out the
  // Access-Control-Allow-Headers line, and the reset content head carries no Content-Length line
  // at all.
  const struct {
    const char* name;
    std::string head;
    std::string expected;
  } cases[] = {
      {"content", ContentHeader(kHtmlContentType, 42, kNow),
       "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: 42\r\n"},
      {"refusal", RefusalHeader(413, "Payload Too Large", kNow),
       "HTTP/1.1 413 Payload Too Large\r\nContent-Length: 0\r\n"},
      {"method not allowed", MethodNotAllowedHeader("GET, OPTIONS", kNow),
       "HTTP/1.1 405 Method Not Allowed\r\nAllow: GET, OPTIONS\r\nContent-Length: 0\r\n"},
      {"challenge", ChallengeHeader("Digest realm=\"r\", nonce=\"n\"", kNow),
       "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"r\", nonce=\"n\"\r\nContent-Length: 0\r\n"},
      {"options", OptionsHeader("POST", "POST", "", kNow),
       "HTTP/1.1 204 No Content\r\nAllow: POST\r\nAccess-Control-Allow-Origin: *\r\n"
       "Access-Control-Allow-Methods: POST\r\n"},
      {"options with headers", OptionsHeader("GET, OPTIONS", "GET", "X-A, X-B", kNow),
       "HTTP/1.1 204 No Content\r\nAllow: GET, OPTIONS\r\nAccess-Control-Allow-Origin: *\r\n"
       "Access-Control-Allow-Methods: GET\r\nAccess-Control-Allow-Headers: X-A, X-B\r\n"},
      {"reset content", ResetContentHeader(kNow), "HTTP/1.1 205 Reset Content\r\n"},
  };
  // Comparing whole strings checks every byte and the order of the lines, so a reordered header or
  // a missing CRLF fails the named case.
  for (const auto& c : cases) EXPECT_EQ(c.head, c.expected + kTail) << c.name;
}

}  // namespace
}  // namespace sorvik::ws
