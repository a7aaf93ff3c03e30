#include "BusStandIn.h"

#include <signal.h>

#include "TestSupport.h"
#include "platform/MessageBus.h"

namespace sorvik::test {

BusStandIn::BusStandIn() : driver_(BinPath("sorvikvmu-standin"), {"--variant=msgbus"}) {
  const auto reply = driver_.child().Started() ? driver_.Await("ready") : std::nullopt;
  // Ready only when the answer names this process's own message bus folder, so a program serving
  // another bus never counts as ready.
  ready_ = reply && reply->answer == "ok ready bus=" + platform::MessageBusFolder();
}

std::vector<std::string> BusStandIn::Log() {
  std::vector<std::string> log;
  const auto reply = driver_.Exchange("log");
  if (!reply) return log;
  for (const std::string& line : reply->listing) {
    if (line.rfind("req ", 0) == 0) log.push_back(line);
  }
  return log;
}

std::vector<std::string> BusStandIn::Received() {
  std::vector<std::string> received;
  for (const std::string& line : Log()) {
    // The number ends at the first space after "req ". For "req 3 RC_CONNECT 0 12345" that space
    // is at 5, leaving "RC_CONNECT 0 12345"; a line with no such space is kept whole.
    const size_t afterNumber = line.find(' ', 4);
    received.push_back(afterNumber == std::string::npos ? line : line.substr(afterNumber + 1));
  }
  return received;
}

bool BusStandIn::Kill() {
  driver_.child().Kill(SIGKILL);
  return driver_.child().Wait().has_value();
}

}  // namespace sorvik::test
