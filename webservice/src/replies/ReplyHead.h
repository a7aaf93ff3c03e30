// The heads (status line and header block) of SorvikWS's own replies:
// every head SorvikWS writes is built here, and ReplyBody.h writes it
// before the body. The web server closes every connection after one
// request, and each head says so (Connection: close), so that HTTP/1.1
// clients open a new one for their next request.
//
// Thread-safety: pure functions.
#ifndef SORVIK_WEBSERVICE_REPLY_HEAD_H_
#define SORVIK_WEBSERVICE_REPLY_HEAD_H_

#include <cstddef>
#include <ctime>
#include <string>

#include "replies/ReplyCompression.h"

namespace sorvik::ws {

// "Date: Sun, 3 Jan 2021 09:05:07 GMT\r\n\r\n" for `now` in UTC (the day
// without a leading zero); the blank line ends the header.
std::string DateLine(std::time_t now);

// Timing of one API reply, in milliseconds, and the compression outcome.
struct ApiReplyInfo {
  size_t contentLength = 0;                       // bytes of the body as sent
  ReplyEncoding encoding = ReplyEncoding::kNone;  // kNone when sent uncompressed
  double zlibMs = 0.0;
  double ratioPercent = 0.0;  // compressed size * 100 / JSON size
  double jsonMs = 0.0;
  double apiMs = 0.0;
};

// The whole header of an API reply, ending with DateLine(now): status line
// and content type, Content-Length, when compressed Content-Encoding with
// X-zlib-Time and X-zlib-Ratio, then X-JSON-Time, X-API-Time,
// Access-Control-Allow-Origin and Connection. Times print with %g.
std::string ApiReplyHeader(const ApiReplyInfo& info, std::time_t now);

inline constexpr const char* kHtmlContentType = "text/html; charset=utf-8";

// The header of a 200 reply whose body is `length` bytes of `contentType`.
std::string ContentHeader(const char* contentType, size_t length, std::time_t now);

// The header of a refusal without a body; the connection closes after it.
std::string RefusalHeader(int status, const char* reason, std::time_t now);

// "426 Upgrade Required" without a body, naming the WebSocket version the
// service speaks ("Sec-WebSocket-Version: 13").
std::string UpgradeRequiredHeader(std::time_t now);

// "405 Method Not Allowed" without a body, with "Allow: " + `allow`.
std::string MethodNotAllowedHeader(const char* allow, std::time_t now);

// "401 Unauthorized" without a body, with "WWW-Authenticate: " +
// `challenge`.
std::string ChallengeHeader(const std::string& challenge, std::time_t now);

// "204 No Content" to OPTIONS: "Allow: " + `allow`, and for cross-origin
// scripts Access-Control-Allow-Origin "*", Access-Control-Allow-Methods
// `methods` and, when not empty, Access-Control-Allow-Headers
// `allowHeaders`.
std::string OptionsHeader(const char* allow, const char* methods, const std::string& allowHeaders, std::time_t now);

// "205 Reset Content" without a body or Content-Length.
std::string ResetContentHeader(std::time_t now);

}  // namespace sorvik::ws

#endif  // SORVIK_WEBSERVICE_REPLY_HEAD_H_
