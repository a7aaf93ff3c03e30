#include "StandInProcess.h"

#include <gtest/gtest.h>

#include <sstream>

#include "TestSupport.h"

namespace sorvik::test {
namespace {

std::vector<std::string> WithRate(std::vector<std::string> args) {
  // Put first, so the caller's arguments follow it.
  args.insert(args.begin(), "--rate=0");
  return args;
}

}  // namespace

StandInProcess::StandInProcess(std::vector<std::string> args)
    : driver_(BinPath("sorvikrec-standin"), WithRate(std::move(args))) {
  // When the child did not start, no "ready" is awaited and ready_ stays false.
  const auto reply = driver_.child().Started() ? driver_.Await("ready") : std::nullopt;
  ready_ = reply && reply->ok();
}

StandInProcess::~StandInProcess() {
  ChildProcess& child = driver_.child();
  // A zero wait only checks for an exit already made; "quit" goes to a running child, and the 5 s
  // wait follows only when that write succeeded.
  if (!child.Wait(std::chrono::milliseconds(0)) && child.WriteLine("quit")) child.Wait(std::chrono::seconds(5));
}

void StandInProcess::Must(const std::string& command) {
  EXPECT_TRUE(Do(command).has_value()) << "stand-in refused: " << command;
}

std::vector<std::string> StandInProcess::Listed(const std::string& command, const std::string& prefix) {
  std::vector<std::string> out;
  const auto listing = driver_.Listing(command);
  if (!listing) {
    ADD_FAILURE() << "no " << command << " from the stand-in";
    return out;
  }
  for (const std::string& line : *listing) {
    // rfind(prefix, 0) == 0 is a starts-with test.
    if (line.rfind(prefix, 0) == 0) out.push_back(line);
  }
  return out;
}

std::vector<sim::RequestRecord> StandInProcess::Log() {
  std::vector<sim::RequestRecord> out;
  for (const std::string& line : Listed("log", "req ")) {
    // Lines that ParseRequestLine rejects are dropped.
    if (auto r = sim::ParseRequestLine(line)) out.push_back(std::move(*r));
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
  std::vector<TimerLine> out;
  for (const std::string& line : Listed("timers", "timer ")) {
    // Skips the six characters of "timer "; a field the line lacks keeps its default.
    std::istringstream in(line.substr(6));
    TimerLine t;
    in >> t.timer >> t.dueTime100ns >> t.setCount;
    out.push_back(t);
  }
  return out;
}

bool StandInProcess::AwaitRestart(std::chrono::milliseconds deadline) {
  const auto reply = driver_.Await("ready", deadline);
  return reply && reply->ok();
}

bool StandInProcess::WaitExit(std::chrono::milliseconds deadline) { return driver_.child().Wait(deadline).has_value(); }

}  // namespace sorvik::test
