#include "BusStandIn.h"

#include "TestSupport.h"
#include "platform/MessageBus.h"

namespace sorvik::test {
namespace {

// rfind starting at position 0 can only match at the very start, so this is a prefix test.
bool StartsWith(const std::string& line, const std::string& prefix) { return line.rfind(prefix, 0) == 0; }

bool IsAnswer(const std::string& line, const std::string& word) {
  for (const std::string& prefix : {"ok " + word, "err " + word}) {
    // The word must be followed by a space or end the line, so "ok logs" is not taken as the
    // answer to "log".
    if (line == prefix || StartsWith(line, prefix + " ")) return true;
  }
  return false;
}

}  // namespace

BusStandIn::BusStandIn() : child_(BinPath("sorvikvmu-standin"), {"--variant=msgbus"}) {
  const auto answer = child_.Started() ? Answer("ready") : std::nullopt;
  ready_ = answer && answer->back() == "ok ready bus=" + platform::MessageBusFolder();
}

std::optional<std::vector<std::string>> BusStandIn::Answer(const std::string& word) {
  std::optional<std::vector<std::string>> out;
  const size_t from = read_;
  // If WaitFor gives up before a match, out stays empty and read_ does not move.
  WaitFor([&] {
    const auto lines = child_.OutputLines();
    for (size_t i = from; i < lines.size(); ++i) {
      if (IsAnswer(lines[i], word)) {
        // The answer also carries any other output lines printed after the previous answer.
        out.emplace(lines.begin() + static_cast<ptrdiff_t>(from), lines.begin() + static_cast<ptrdiff_t>(i) + 1);
        read_ = i + 1;
        return true;
      }
    }
    return false;
  });
  return out;
}

std::optional<std::string> BusStandIn::Do(const std::string& command) {
  if (!child_.WriteLine(command)) return std::nullopt;
  // With no space in the command, npos makes substr take the whole command as the word.
  const std::string word = command.substr(0, command.find(' '));
  const auto answer = Answer(word);
  if (!answer || !StartsWith(answer->back(), "ok ")) return std::nullopt;
  const std::string& line = answer->back();
  const size_t prefix = 3 + word.size();
  // For "push", an answer "ok push 1" gives prefix 7 and returns "1", while a bare "ok push"
  // returns an empty string.
  return line.size() > prefix ? line.substr(prefix + 1) : std::string();
}

std::vector<std::string> BusStandIn::Log() {
  std::vector<std::string> log;
  if (!child_.WriteLine("log")) return log;
  const auto answer = Answer("log");
  if (!answer) return log;
  for (const std::string& line : *answer) {
    if (StartsWith(line, "req ")) log.push_back(line);
  }
  return log;
}

std::vector<std::string> BusStandIn::Received() {
  std::vector<std::string> received;
  for (const std::string& line : Log()) {
    // Searching from 4 skips the "req " prefix, and the rest after the next space is kept; a line
    // with no further space is kept whole.
    const size_t afterNumber = line.find(' ', 4);
    received.push_back(afterNumber == std::string::npos ? line : line.substr(afterNumber + 1));
  }
  return received;
}

}  // namespace sorvik::test
