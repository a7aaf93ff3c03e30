// What a power-supply stand-in received, in order.
//
// One entry per HTTP request (at arrival, before any delay or drop), per
// WebSocket connection and per WebSocket frame a client sent. Each entry
// prints as one line:
//   req <n> <scheme> <text>
// where <scheme> is "http", "https", "ws" or "wss", and <text> is the path
// with "?" and the query as received (the "?" only when the request had
// one), or for a frame its kind and payload ("pong abc", "close"). Bytes
// outside printable ASCII and the backslash print as \xHH.
//
// RequestLog is safe to use from several threads at once.
#ifndef SORVIK_SIMULATORS_POWERSUPPLY_REQUEST_LOG_H_
#define SORVIK_SIMULATORS_POWERSUPPLY_REQUEST_LOG_H_

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace sorvik::sim::vmu {

struct LoggedRequest {
  uint64_t seq = 0;
  std::string scheme;
  std::string text;
};

// "req <seq> <scheme> <text>" with <text> escaped as above.
std::string FormatLogLine(const LoggedRequest& entry);

class RequestLog {
 public:
  RequestLog() = default;
  RequestLog(const RequestLog&) = delete;
  RequestLog& operator=(const RequestLog&) = delete;

  // Appends an entry, numbering it (1, 2, ...); returns the number.
  uint64_t Append(std::string_view scheme, std::string_view text);
  std::vector<LoggedRequest> Entries() const;
  // Every entry formatted by FormatLogLine, in order.
  std::vector<std::string> Lines() const;

 private:
  mutable std::mutex mu_;
  std::vector<LoggedRequest> entries_;
};

}  // namespace sorvik::sim::vmu

#endif  // SORVIK_SIMULATORS_POWERSUPPLY_REQUEST_LOG_H_
