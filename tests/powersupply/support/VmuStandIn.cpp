#include "VmuStandIn.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <sstream>

#include "TestSupport.h"

namespace sorvik::test {
namespace {

std::vector<std::string> WithPort(std::vector<std::string> args) {
  // A stand-in that ended must not end the test with SIGPIPE.
  signal(SIGPIPE, SIG_IGN);
  args.insert(args.begin(), "--port=0");
  return args;
}

bool StartsWith(const std::string& line, const std::string& prefix) { return line.rfind(prefix, 0) == 0; }

bool IsAnswer(const std::string& line, const std::string& word) {
  for (const std::string& prefix : {"ok " + word, "err " + word}) {
    if (line == prefix || StartsWith(line, prefix + " ")) return true;
  }
  return false;
}

}  // namespace

VmuStandIn::VmuStandIn(std::vector<std::string> args)
    : child_(BinPath("sorvikvmu-standin"), WithPort(std::move(args))) {
  if (!child_.Started()) return;
  const auto answer = Answer("ready");
  if (!answer || !StartsWith(answer->back(), "ok ready port=")) return;
  port_ = std::stoi(answer->back().substr(std::string("ok ready port=").size()));
}

// The child is killed rather than asked to quit: a stand-in that served
// connections takes seconds to stop, and it leaves nothing behind.
VmuStandIn::~VmuStandIn() = default;

std::string VmuStandIn::Address() const { return "127.0.0.1:" + std::to_string(port_); }

std::optional<std::vector<std::string>> VmuStandIn::Answer(const std::string& word) {
  std::optional<std::vector<std::string>> out;
  const size_t from = read_;
  WaitFor([&] {
    const auto lines = child_.OutputLines();
    for (size_t i = from; i < lines.size(); ++i) {
      if (IsAnswer(lines[i], word)) {
        out.emplace(lines.begin() + static_cast<ptrdiff_t>(from), lines.begin() + static_cast<ptrdiff_t>(i) + 1);
        read_ = i + 1;
        return true;
      }
    }
    return false;
  });
  return out;
}

std::optional<std::string> VmuStandIn::Do(const std::string& command) {
  if (!child_.WriteLine(command)) return std::nullopt;
  const std::string word = command.substr(0, command.find(' '));
  const auto answer = Answer(word);
  if (!answer || !StartsWith(answer->back(), "ok ")) return std::nullopt;
  const std::string& line = answer->back();
  const size_t prefix = 3 + word.size();
  return line.size() > prefix ? line.substr(prefix + 1) : std::string();
}

std::optional<std::vector<std::string>> VmuStandIn::Listing(const std::string& command) {
  if (!child_.WriteLine(command)) return std::nullopt;
  auto answer = Answer(command.substr(0, command.find(' ')));
  if (!answer || !StartsWith(answer->back(), "ok ")) return std::nullopt;
  answer->pop_back();
  return answer;
}

bool VmuStandIn::Send(const std::string& command) { return child_.WriteLine(command); }

void VmuStandIn::Must(const std::string& command) {
  EXPECT_TRUE(Do(command).has_value()) << "stand-in refused: " << command;
}

std::vector<VmuLogLine> VmuStandIn::Log() {
  std::vector<VmuLogLine> out;
  if (!child_.WriteLine("log")) return out;
  const auto answer = Answer("log");
  if (!answer) {
    ADD_FAILURE() << "no log from the stand-in";
    return out;
  }
  for (const std::string& line : *answer) {
    if (!StartsWith(line, "req ")) continue;
    std::istringstream in(line.substr(4));
    VmuLogLine entry;
    in >> entry.n >> entry.scheme;
    std::getline(in >> std::ws, entry.text);
    out.push_back(std::move(entry));
  }
  return out;
}

std::vector<VmuLogLine> VmuStandIn::LogSince(size_t from) {
  auto all = Log();
  if (from >= all.size()) return {};
  return std::vector<VmuLogLine>(all.begin() + static_cast<ptrdiff_t>(from), all.end());
}

}  // namespace sorvik::test
