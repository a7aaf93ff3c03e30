// A child process whose standard input, output and error are a
// pseudo-terminal, so that it sees a console: the test types keys into the
// terminal and reads what the program writes to it.
#ifndef SORVIK_TESTS_WEBSERVICE_STARTUP_PTY_PROCESS_H_
#define SORVIK_TESTS_WEBSERVICE_STARTUP_PTY_PROCESS_H_

#include <sys/types.h>
#include <termios.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>
#include "TestSupport.h"

namespace sorvik::test {

class PtyProcess {
 public:
  // Starts `program` with `args` (without argv[0]) and `extraEnv` entries
  // replacing inherited ones. With `ownSession` the child leads a session
  // whose controlling terminal is the pseudo-terminal, as a login shell
  // does, so a shell there has job control. Check Started() after.
  PtyProcess(const std::string& program, const std::vector<std::string>& args,
             const std::vector<std::string>& extraEnv = {}, bool ownSession = false);
  // Kills a child that still runs.
  ~PtyProcess();
  PtyProcess(const PtyProcess&) = delete;
  PtyProcess& operator=(const PtyProcess&) = delete;

  bool Started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  // Types `bytes` into the terminal.
  bool Type(const std::string& bytes);
  // Waits until the text written since the last successful wait contains
  // `part`; returns the text up to and including it.
  std::optional<std::string> WaitForText(const std::string& part,
                                         std::chrono::milliseconds deadline = kMustComeWait);
  // Everything the program wrote so far.
  std::string Text() const;
  // The terminal's current settings.
  termios Settings() const;
  // The terminal's foreground process group; -1 when it cannot be read.
  pid_t ForegroundGroup() const;

  // Exit code (128 + signal when killed), or nullopt after the deadline.
  std::optional<int> Wait(std::chrono::milliseconds deadline = kMustComeWait);
  void Kill(int signal);

 private:
  void ReadLoop();

  pid_t pid_ = -1;
  int master_ = -1;
  int slave_ = -1;
  std::thread reader_;
  std::atomic<bool> stop_{false};
  mutable std::mutex mu_;
  std::string text_;
  size_t consumed_ = 0;
  std::optional<int> exitCode_;
};

}  // namespace sorvik::test

#endif  // SORVIK_TESTS_WEBSERVICE_STARTUP_PTY_PROCESS_H_
