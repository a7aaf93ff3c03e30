// Transport faults of a power-supply stand-in: per-path delays, HTTP
// status codes and dropped requests, and a count of requests to fail.
//
// A knob is keyed by a path ("/cgi-bin/readsdo") or by a path and the
// start of a query ("/fcgi-bin/VMUClient.fcgi?set"); a trailing "?" with
// nothing after it is the same as the bare path. A request takes, per kind
// of knob, the longest key that matches it.
//
// Thread-safety: every member may be called from any thread. Wait blocks
// its caller; Interrupt (at shutdown) ends every wait at once, so delays
// never hold up a stop.
#ifndef SORVIK_SIMULATORS_POWERSUPPLY_REQUEST_KNOBS_H_
#define SORVIK_SIMULATORS_POWERSUPPLY_REQUEST_KNOBS_H_

#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace sorvik::sim::vmu {

// What the server does with one request.
struct RequestFate {
  int delayMs = 0;    // wait this long before answering
  bool drop = false;  // close the connection without a reply (after the delay)
  int status = 0;     // HTTP status to answer with instead of the usual one (0: usual)
};

class RequestKnobs {
 public:
  RequestKnobs() = default;
  RequestKnobs(const RequestKnobs&) = delete;
  RequestKnobs& operator=(const RequestKnobs&) = delete;

  // ms 0 removes the delay of `key`.
  void SetDelay(std::string_view key, int ms);
  // code 0 (or 200) puts back the usual status of `key`.
  void SetStatus(std::string_view key, int code);
  void SetDrop(std::string_view key, bool on);
  // The next `count` requests, whatever their path, are dropped.
  void FailNext(int count);
  // The next `count` requests that `key` matches are dropped (0 removes the
  // knob); requests of other paths are served.
  void FailNext(std::string_view key, int count);

  // The fate of a request for `path` with `query` (nullopt: no "?"); a
  // request that uses up a FailNext count (of any path, else of the longest
  // key that matches it) is dropped.
  RequestFate Take(std::string_view path, const std::optional<std::string>& query);

  // Sleeps `ms`; returns false at once, or as soon as Interrupt is called.
  bool Wait(int ms);
  void Interrupt();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::string, int> delays_;
  std::map<std::string, int> statuses_;
  std::map<std::string, bool> drops_;
  int failCount_ = 0;
  std::map<std::string, int> failCounts_;  // by key
  bool interrupted_ = false;
};

}  // namespace sorvik::sim::vmu

#endif  // SORVIK_SIMULATORS_POWERSUPPLY_REQUEST_KNOBS_H_
