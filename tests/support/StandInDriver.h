// A stand-in program (the recorder's, a power supply's) in its own process,
// driven through its command lines.
//
// The stand-ins answer every command with one line "ok <word> ..." or
// "err <word> ...", <word> being the command's first word, after any lines
// the command lists (a log, timers). Their start is answered like a command
// named "ready". Lines between answers that belong to no command (a
// "released" notice) come with the next listing.
//
// Not thread-safe: one test thread drives one stand-in.
#ifndef SORVIK_TESTS_STAND_IN_DRIVER_H_
#define SORVIK_TESTS_STAND_IN_DRIVER_H_

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "TestSupport.h"

namespace sorvik::test {

class StandInDriver {
 public:
  struct Reply {
    std::vector<std::string> listing;  // the lines before the answer
    std::string answer;                // "ok <word> ..." or "err <word> ..."
    bool ok() const { return answer.rfind("ok ", 0) == 0; }
  };

  // Starts `program` with `args` (and `env` over the inherited environment).
  // SIGPIPE is ignored from then on, so a stand-in that ended cannot end the
  // test that writes to it.
  StandInDriver(const std::string& program, const std::vector<std::string>& args,
                const std::vector<std::string>& env = {});
  StandInDriver(const StandInDriver&) = delete;
  StandInDriver& operator=(const StandInDriver&) = delete;

  // Waits for the next answer to a command of `word` after the lines read so
  // far; nullopt after the deadline or once the program's output ended.
  std::optional<Reply> Await(const std::string& word, std::chrono::milliseconds deadline = kMustComeWait);
  // Sends `command` and waits for its answer.
  std::optional<Reply> Exchange(const std::string& command);
  // Sends `command` without waiting (a later wait skips its answer).
  bool Send(const std::string& command) { return child_.WriteLine(command); }

  // The text after "ok <word>" of the command's answer; nullopt on "err" or
  // after the deadline.
  std::optional<std::string> Do(const std::string& command);
  // The lines the command listed before its "ok"; nullopt on "err" or after
  // the deadline.
  std::optional<std::vector<std::string>> Listing(const std::string& command);

  ChildProcess& child() { return child_; }

  static std::string FirstWord(const std::string& command);

 private:
  ChildProcess child_;
  size_t read_ = 0;  // output lines up to the last answer
};

}  // namespace sorvik::test

#endif  // SORVIK_TESTS_STAND_IN_DRIVER_H_
