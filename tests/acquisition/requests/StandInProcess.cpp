#include "StandInProcess.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <sstream>

#include "TestSupport.h"

namespace sorvik::test {
namespace {

std::vector<std::string> WithRate(std::vector<std::string> args) {
  // A stand-in that ended (close request) must not end the test with
  // SIGPIPE when the test writes to it.
  signal(SIGPIPE, SIG_IGN);
  args.insert(args.begin(), "--rate=0");
  return args;
}

bool StartsWith(const std::string& line, const std::string& prefix) { return line.rfind(prefix, 0) == 0; }

}  // namespace

StandInProcess::StandInProcess(std::vector<std::string> args)
    : child_(BinPath("sorvikrec-standin"), WithRate(std::move(args))) {
  ready_ = child_.Started() && WaitAck("ready").has_value() && StartsWith(child_.OutputLines()[read_ - 1], "ok ready");
}

StandInProcess::~StandInProcess() {
  if (!child_.Wait(std::chrono::milliseconds(0)) && child_.WriteLine("quit")) child_.Wait(std::chrono::seconds(5));
}

std::optional<size_t> StandInProcess::WaitAck(const std::string& word) {
  std::optional<size_t> found;
  WaitFor([&] {
    const auto lines = child_.OutputLines();
    for (size_t i = read_; i < lines.size(); ++i) {
      if (StartsWith(lines[i], "ok " + word) || StartsWith(lines[i], "err " + word)) {
        found = i;
        return true;
      }
    }
    return false;
  });
  if (found) read_ = *found + 1;
  return found;
}

std::optional<std::string> StandInProcess::Do(const std::string& command) {
  if (!child_.WriteLine(command)) return std::nullopt;
  const std::string word = command.substr(0, command.find(' '));
  const auto at = WaitAck(word);
  if (!at) return std::nullopt;
  const std::string line = child_.OutputLines()[*at];
  if (!StartsWith(line, "ok ")) return std::nullopt;
  const std::string prefix = "ok " + word;
  return line.size() > prefix.size() ? line.substr(prefix.size() + 1) : std::string();
}

void StandInProcess::Must(const std::string& command) {
  EXPECT_TRUE(Do(command).has_value()) << "stand-in refused: " << command;
}

std::vector<sim::RequestRecord> StandInProcess::Log() {
  const size_t from = read_;
  std::vector<sim::RequestRecord> out;
  if (!Do("log")) {
    ADD_FAILURE() << "no log from the stand-in";
    return out;
  }
  const auto lines = child_.OutputLines();
  for (size_t i = from; i + 1 < read_; ++i) {
    if (!StartsWith(lines[i], "req ")) continue;
    if (auto r = sim::ParseRequestLine(lines[i])) out.push_back(std::move(*r));
  }
  return out;
}

std::vector<sim::RequestRecord> StandInProcess::LogOf(const std::string& event) {
  std::vector<sim::RequestRecord> out;
  for (auto& r : Log()) {
    if (r.event == event) out.push_back(std::move(r));
  }
  return out;
}

std::vector<TimerLine> StandInProcess::Timers() {
  const size_t from = read_;
  std::vector<TimerLine> out;
  if (!Do("timers")) {
    ADD_FAILURE() << "no timers from the stand-in";
    return out;
  }
  const auto lines = child_.OutputLines();
  for (size_t i = from; i + 1 < read_; ++i) {
    if (!StartsWith(lines[i], "timer ")) continue;
    std::istringstream in(lines[i].substr(6));
    TimerLine t;
    in >> t.timer >> t.dueTime100ns >> t.setCount;
    out.push_back(t);
  }
  return out;
}

bool StandInProcess::WaitExit(std::chrono::milliseconds deadline) { return child_.Wait(deadline).has_value(); }

}  // namespace sorvik::test
