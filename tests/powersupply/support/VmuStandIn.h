// The networked power supply's stand-in (sorvikvmu-standin) as a separate
// process, driven through its command lines, for the client tests.
#ifndef SORVIK_TESTS_POWERSUPPLY_SUPPORT_VMU_STAND_IN_H_
#define SORVIK_TESTS_POWERSUPPLY_SUPPORT_VMU_STAND_IN_H_

#include <optional>
#include <string>
#include <vector>

#include "StandInDriver.h"

namespace sorvik::test {

// One line of the stand-in's log: "req <n> <scheme> <text>".
struct VmuLogLine {
  int n = 0;
  std::string scheme;  // "http", "https", "ws"
  std::string text;    // path and query, or a frame ("pong abc")
};

// The texts of `log`'s entries from entry `from` on that begin with `prefix`.
std::vector<std::string> RequestsIn(const std::vector<VmuLogLine>& log, const std::string& prefix, size_t from = 0);

class VmuStandIn {
 public:
  // Starts the stand-in on a free port with `args` and waits until it is
  // ready.
  explicit VmuStandIn(std::vector<std::string> args = {});
  VmuStandIn(const VmuStandIn&) = delete;
  VmuStandIn& operator=(const VmuStandIn&) = delete;
  ~VmuStandIn();

  bool ready() const { return port_ > 0; }
  int port() const { return port_; }
  // "127.0.0.1:<port>"
  std::string Address() const;

  // Sends `command` and waits for its answer. Returns the text after
  // "ok <command word>", or nullopt on "err" or after the deadline.
  std::optional<std::string> Do(const std::string& command) { return driver_.Do(command); }
  // Sends `command` without waiting for its answer (which a later Do of
  // another command skips).
  bool Send(const std::string& command) { return driver_.Send(command); }
  // Do() that must succeed (a gtest failure otherwise).
  void Must(const std::string& command);
  // Sends `command` and returns the lines it printed before its "ok"
  // answer (a listing); nullopt on "err" or after the deadline.
  std::optional<std::vector<std::string>> Listing(const std::string& command) { return driver_.Listing(command); }

  // The stand-in's log, in order.
  std::vector<VmuLogLine> Log();
  // The log entries after the first `from`.
  std::vector<VmuLogLine> LogSince(size_t from);
  // The texts of the log entries from entry `from` on that begin with
  // `prefix` ("/cgi-bin/writesdo?").
  std::vector<std::string> Requests(const std::string& prefix, size_t from = 0) {
    return RequestsIn(Log(), prefix, from);
  }

 private:
  StandInDriver driver_;
  int port_ = 0;
};

}  // namespace sorvik::test

#endif  // SORVIK_TESTS_POWERSUPPLY_SUPPORT_VMU_STAND_IN_H_
