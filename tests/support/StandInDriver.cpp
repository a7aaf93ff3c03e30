#include "StandInDriver.h"

#include <signal.h>

#include "TestSupport.h"

namespace sorvik::test {
namespace {

// Matches the word exactly, so "ok get" and "ok get 5" answer "get", but "ok getall" does not.
bool IsAnswer(const std::string& line, const std::string& word) {
  for (const std::string& prefix : {"ok " + word, "err " + word}) {
    if (line == prefix || line.rfind(prefix + " ", 0) == 0) return true;
  }
  return false;
}

const std::vector<std::string>& IgnoringSigpipe(const std::vector<std::string>& args) {
  signal(SIGPIPE, SIG_IGN);
  return args;
}

}  // namespace

StandInDriver::StandInDriver(const std::string& program, const std::vector<std::string>& args,
                             const std::vector<std::string>& env)
    : child_(program, IgnoringSigpipe(args), env) {}

std::string StandInDriver::FirstWord(const std::string& command) {
  const size_t start = command.find_first_not_of(' ');
  if (start == std::string::npos) return {};
  // Leading blanks are skipped: "  get x" gives "get", and a command with no blank after the word
  // gives the rest of the string.
  return command.substr(start, command.find(' ', start) - start);
}

std::optional<StandInDriver::Reply> StandInDriver::Await(const std::string& word, std::chrono::milliseconds deadline) {
  std::optional<Reply> reply;
  WaitFor(
      [&] {
        // Read before the lines: an end seen first means every line is in.
        const bool ended = child_.OutputEnded();
        const std::vector<std::string> lines = child_.OutputLines();
        for (size_t i = read_; i < lines.size(); ++i) {
          if (!IsAnswer(lines[i], word)) continue;
          reply.emplace();
          reply->listing.assign(lines.begin() + static_cast<ptrdiff_t>(read_),
                                lines.begin() + static_cast<ptrdiff_t>(i));
          reply->answer = lines[i];
          read_ = i + 1;
          return true;
        }
        return ended;
      },
      deadline);
  return reply;
}

std::optional<StandInDriver::Reply> StandInDriver::Exchange(const std::string& command) {
  if (!child_.WriteLine(command)) return std::nullopt;
  return Await(FirstWord(command));
}

std::optional<std::string> StandInDriver::Do(const std::string& command) {
  const auto reply = Exchange(command);
  if (!reply || !reply->ok()) return std::nullopt;
  // Strips "ok ", the word and one blank: "ok get 42" has a prefix of 6, so the result is "42". A
  // bare "ok get" gives an empty string.
  const size_t prefix = 3 + FirstWord(command).size();
  return reply->answer.size() > prefix ? reply->answer.substr(prefix + 1) : std::string();
}

std::optional<std::vector<std::string>> StandInDriver::Listing(const std::string& command) {
  auto reply = Exchange(command);
  if (!reply || !reply->ok()) return std::nullopt;
  return std::move(reply->listing);
}

}  // namespace sorvik::test
