// Header texts of the replies on "/Sorvik".
//
// Thread-safety: pure functions.
#ifndef SORVIK_WEBSERVICE_HTTP_HEADERS_H_
#define SORVIK_WEBSERVICE_HTTP_HEADERS_H_

#include <cstddef>
#include <ctime>
#include <string>

#include "ReplyCompression.h"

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
// X-zlib-Time and X-zlib-Ratio, then X-JSON-Time, X-API-Time and
// Access-Control-Allow-Origin. Times print with %g.
std::string ApiReplyHeader(const ApiReplyInfo& info, std::time_t now);

inline constexpr const char* kHtmlContentType = "text/html; charset=utf-8";

// The header of a 200 reply whose body is `length` bytes of `contentType`.
std::string ContentHeader(const char* contentType, size_t length, std::time_t now);

// The header of a refusal without a body; the connection closes after it.
std::string RefusalHeader(int status, const char* reason, std::time_t now);

}  // namespace sorvik::ws

#endif  // SORVIK_WEBSERVICE_HTTP_HEADERS_H_
