/*
 * Builds the status line and headers of each reply as a string. Every builder ends with
 * "Connection: close" and then DateLine, whose extra CRLF closes the head, so the body follows
 * straight after. The time comes in as an argument rather than being read here. Format prints into
 * a 256-byte line and cuts off anything longer.
 */
#include "replies/ReplyHead.h"

#include <cstdio>

namespace sorvik::ws {
namespace {

constexpr const char* kWeekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// printf into a std::string; the lines here are short.
template <typename... Args>
std::string Format(const char* format, Args... args) {
  char line[256];
  const int n = std::snprintf(line, sizeof line, format, args...);
  // n is the length snprintf wanted. From 256 up, only the 255 bytes written are kept, so a
  // 300-byte line yields 255. A negative n yields "". Texts joined with + outside Format are never
  // cut.
  return std::string(line, n < 0 ? 0 : (static_cast<size_t>(n) < sizeof line ? n : sizeof line - 1));
}

constexpr const char* kConnectionClose = "Connection: close\r\n";

}  // namespace

std::string DateLine(std::time_t now) {
  std::tm utc{};
  // If gmtime_r fails the tm stays zeroed and prints "Sun, 0 Jan 1900 00:00:00 GMT".
  if (gmtime_r(&now, &utc) == nullptr) utc = std::tm{};
  // Hour, minute and second are padded to two digits, the day is not. % 7 and % 12 keep the table
  // index in range. The second CRLF ends the head, so this line must always come last.
  return Format("Date: %s, %i %s %i %02i:%02i:%02i GMT\r\n\r\n", kWeekdays[utc.tm_wday % 7], utc.tm_mday,
                kMonths[utc.tm_mon % 12], utc.tm_year + 1900, utc.tm_hour, utc.tm_min, utc.tm_sec);
}

std::string ApiReplyHeader(const ApiReplyInfo& info, std::time_t now) {
  std::string header = "HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=utf-8\r\n";
  header += Format("Content-Length: %zu\r\n", info.contentLength);
  // The zlib lines appear only for a compressed body. %g prints up to six significant digits:
  // 12.3456789 becomes 12.3457.
  if (info.encoding != ReplyEncoding::kNone) {
    header += Format("Content-Encoding: %s\r\n", EncodingName(info.encoding));
    header += Format("X-zlib-Time: %g ms\r\n", info.zlibMs);
    header += Format("X-zlib-Ratio: %g %%\r\n", info.ratioPercent);
  }
  header += Format("X-JSON-Time: %g ms\r\n", info.jsonMs);
  header += Format("X-API-Time: %g ms\r\n", info.apiMs);
  header += "Access-Control-Allow-Origin: *\r\n";
  header += kConnectionClose;
  header += DateLine(now);
  return header;
}

std::string ContentHeader(const char* contentType, size_t length, std::time_t now) {
  // The content type is joined unchecked and without Format's length limit.
  std::string header = std::string("HTTP/1.1 200 OK\r\nContent-Type: ") + contentType + "\r\n";
  header += Format("Content-Length: %zu\r\n", length);
  header += kConnectionClose;
  header += DateLine(now);
  return header;
}

std::string RefusalHeader(int status, const char* reason, std::time_t now) {
  return Format("HTTP/1.1 %d %s\r\nContent-Length: 0\r\n", status, reason) + kConnectionClose + DateLine(now);
}

std::string UpgradeRequiredHeader(std::time_t now) {
  return std::string("HTTP/1.1 426 Upgrade Required\r\nSec-WebSocket-Version: 13\r\nContent-Length: 0\r\n") +
         kConnectionClose + DateLine(now);
}

std::string MethodNotAllowedHeader(const char* allow, std::time_t now) {
  return std::string("HTTP/1.1 405 Method Not Allowed\r\nAllow: ") + allow + "\r\nContent-Length: 0\r\n" +
         kConnectionClose + DateLine(now);
}

std::string ChallengeHeader(const std::string& challenge, std::time_t now) {
  return "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: " + challenge + "\r\nContent-Length: 0\r\n" +
         kConnectionClose + DateLine(now);
}

std::string OptionsHeader(const char* allow, const char* methods, const std::string& allowHeaders, std::time_t now) {
  std::string header = std::string("HTTP/1.1 204 No Content\r\nAllow: ") + allow + "\r\n";
  header += "Access-Control-Allow-Origin: *\r\n";
  header += std::string("Access-Control-Allow-Methods: ") + methods + "\r\n";
  // An empty list leaves the line out altogether rather than sending an empty header.
  if (!allowHeaders.empty()) header += "Access-Control-Allow-Headers: " + allowHeaders + "\r\n";
  header += kConnectionClose;
  header += DateLine(now);
  return header;
}

std::string ResetContentHeader(std::time_t now) {
  // No Content-Length line here, unlike the other bodiless heads.
  return std::string("HTTP/1.1 205 Reset Content\r\n") + kConnectionClose + DateLine(now);
}

}  // namespace sorvik::ws
