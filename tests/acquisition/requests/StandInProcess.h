// The recorder stand-in as a separate process, driven through its command
// lines, for the request tests.
#ifndef SORVIK_TESTS_ACQUISITION_REQUESTS_STAND_IN_PROCESS_H_
#define SORVIK_TESTS_ACQUISITION_REQUESTS_STAND_IN_PROCESS_H_

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "StandInDriver.h"
#include "TestSupport.h"
#include "recorder/RequestLog.h"

namespace sorvik::test {

struct TimerLine {
  std::string timer;
  int64_t dueTime100ns = 0;
  uint64_t setCount = 0;
};

class StandInProcess {
 public:
  // Starts sorvikrec-standin with --rate=0 (buffers only on "publish")
  // plus `args`, and waits until it is ready.
  explicit StandInProcess(std::vector<std::string> args = {});
  StandInProcess(const StandInProcess&) = delete;
  StandInProcess& operator=(const StandInProcess&) = delete;
  ~StandInProcess();

  bool ready() const { return ready_; }

  // Sends `command` and waits for its "ok" line. Returns the text after
  // "ok <word>", or nullopt on "err" or after the deadline.
  std::optional<std::string> Do(const std::string& command) { return driver_.Do(command); }
  // Do() that must succeed (a gtest failure otherwise).
  void Must(const std::string& command);

  // The stand-in's request log, in order.
  std::vector<sim::RequestRecord> Log();
  // Log() restricted to `event`.
  std::vector<sim::RequestRecord> LogOf(const std::string& event);
  // The waitable timer sets the stand-in observed, in order.
  std::vector<TimerLine> Timers();

  // Waits for the process to end (after a close request).
  bool WaitExit(std::chrono::milliseconds deadline = kMustComeWait);
  // Waits until the program, restarted by its "restart" knob, is ready
  // again.
  bool AwaitRestart(std::chrono::milliseconds deadline = kMustComeWait);
  ChildProcess& child() { return driver_.child(); }

 private:
  // The lines `command` listed that begin with `prefix` (a gtest failure
  // when it did not answer "ok").
  std::vector<std::string> Listed(const std::string& command, const std::string& prefix);

  StandInDriver driver_;
  bool ready_ = false;
};

}  // namespace sorvik::test

#endif  // SORVIK_TESTS_ACQUISITION_REQUESTS_STAND_IN_PROCESS_H_
