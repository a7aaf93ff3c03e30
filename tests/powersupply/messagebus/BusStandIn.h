// The older power supply's control program (sorvikvmu-standin
// --variant=msgbus) as a separate process in the test's namespace, driven
// through its command lines.
#ifndef SORVIK_TESTS_POWERSUPPLY_MSGBUS_BUS_STAND_IN_H_
#define SORVIK_TESTS_POWERSUPPLY_MSGBUS_BUS_STAND_IN_H_

#include <optional>
#include <string>
#include <vector>

#include "StandInDriver.h"

namespace sorvik::test {

class BusStandIn {
 public:
  // Starts the program and waits until it serves.
  BusStandIn();
  BusStandIn(const BusStandIn&) = delete;
  BusStandIn& operator=(const BusStandIn&) = delete;

  bool ready() const { return ready_; }

  // Sends `command` and waits for its answer. Returns the text after
  // "ok <command word>", or nullopt on "err" or after the deadline.
  std::optional<std::string> Do(const std::string& command) { return driver_.Do(command); }
  // The program's log: "req <n> <command> <action> <value>" lines.
  std::vector<std::string> Log();
  // The log entries without their numbers ("RC_CONNECT 0 12345").
  std::vector<std::string> Received();
  // Ends the program by SIGKILL, as a crash would (no goodbye, its
  // endpoint's name left behind); true once it is reaped.
  bool Kill();
  ChildProcess& child() { return driver_.child(); }

 private:
  StandInDriver driver_;
  bool ready_ = false;
};

}  // namespace sorvik::test

#endif  // SORVIK_TESTS_POWERSUPPLY_MSGBUS_BUS_STAND_IN_H_
