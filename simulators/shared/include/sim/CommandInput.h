// Standard input as the command source of a stand-in program.
//
// A stand-in started in the background of an interactive shell (`cmd &`)
// shares the terminal with the shell: a read of it would stop the
// stand-in ("Stopped (tty input)") until it is brought to the foreground.
// So the input is read only while it is the stand-in's own: not a
// terminal, or not the stand-in's controlling terminal, or one whose
// foreground process group is the stand-in's (after `fg`). Meanwhile the
// stand-in serves as before and ends on its signals (`kill %1`).
//
// Usage, in a loop that also polls the stand-in's own descriptors:
//   CommandInput input;
//   pollfd fd{input.PollFd(), POLLIN, 0};
//   poll(&fd, 1, input.PollTimeout(-1));
//   if (fd.revents != 0 && input.Read(&lines) == CommandInput::Result::kEnd) ...
//
// Thread-safety: one thread uses an object.
#ifndef SORVIK_SIMULATORS_SHARED_SIM_COMMAND_INPUT_H_
#define SORVIK_SIMULATORS_SHARED_SIM_COMMAND_INPUT_H_

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

namespace sorvik::sim {

class CommandInput {
 public:
  // How often a poll looks again whether the input became the stand-in's.
  static constexpr int kForegroundCheckMs = 200;

  enum class Result { kLines, kNone, kEnd };

  // A read that races a move to the background then fails with EIO
  // instead of stopping the whole process.
  CommandInput() { signal(SIGTTIN, SIG_IGN); }
  CommandInput(const CommandInput&) = delete;
  CommandInput& operator=(const CommandInput&) = delete;

  // The descriptor to poll for input now: standard input while it is the
  // stand-in's, else -1 (poll passes over it).
  int PollFd() const { return Ours() ? STDIN_FILENO : -1; }

  // `wanted` (-1: no limit), shortened while the input is not the
  // stand-in's, so that a move to the foreground is seen.
  int PollTimeout(int wanted) const {
    if (Ours()) return wanted;
    return wanted < 0 || wanted > kForegroundCheckMs ? kForegroundCheckMs : wanted;
  }

  // Reads once from standard input and appends the complete lines that
  // came (without their "\n") to *lines. kEnd when the input ended or
  // failed; kNone when nothing could be read now.
  Result Read(std::vector<std::string>* lines) {
    if (!Ours()) return Result::kNone;
    char buf[4096];
    const ssize_t got = read(STDIN_FILENO, buf, sizeof buf);
    if (got < 0 && (errno == EINTR || errno == EAGAIN || (errno == EIO && !Ours()))) return Result::kNone;
    if (got <= 0) return Result::kEnd;
    pending_.append(buf, static_cast<size_t>(got));
    for (size_t end; (end = pending_.find('\n')) != std::string::npos;) {
      lines->push_back(pending_.substr(0, end));
      pending_.erase(0, end + 1);
    }
    return Result::kLines;
  }

 private:
  // Reading a terminal stops only a process in the background of the
  // session the terminal controls.
  static bool Ours() {
    if (isatty(STDIN_FILENO) != 1) return true;
    const pid_t foreground = tcgetpgrp(STDIN_FILENO);
    return foreground < 0 || foreground == getpgrp();
  }

  std::string pending_;
};

}  // namespace sorvik::sim

#endif  // SORVIK_SIMULATORS_SHARED_SIM_COMMAND_INPUT_H_
