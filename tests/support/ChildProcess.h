// A child process with pipes on its standard input and output.
//
// Spawned by SpawnTied, so a test killed by CTest's time-out takes its
// children with it. The child inherits the environment, so it shares the
// test's namespace. Lines the child prints are collected by a reader
// thread; tests wait for them with a deadline. The destructor kills a child
// that is still running.
#ifndef SORVIK_TESTS_CHILD_PROCESS_H_
#define SORVIK_TESTS_CHILD_PROCESS_H_

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>
#include "TestSupport.h"

namespace sorvik::test {

// The argument and environment vectors of a spawn: `program`
// then `args`; the inherited environment, with entries of `extraEnv`
// replacing inherited ones of the same name. Owns the texts it points into.
class SpawnVectors {
 public:
  SpawnVectors(const std::string& program, const std::vector<std::string>& args,
               const std::vector<std::string>& extraEnv);
  SpawnVectors(const SpawnVectors&) = delete;
  SpawnVectors& operator=(const SpawnVectors&) = delete;

  char* const* argv() { return argv_.data(); }
  char* const* envp() { return envp_.data(); }

 private:
  std::vector<std::string> argStore_;
  std::vector<std::string> envStore_;
  std::vector<char*> argv_;
  std::vector<char*> envp_;
};

// What the child does to its descriptors and folder before it runs the
// program, in order.
// kSession makes the child the leader of a new session whose controlling
// terminal is `fd` (a terminal), as a login shell's is.
struct SpawnAction {
  enum Kind { kDup2, kOpen, kChdir, kSession } kind;
  int fd = -1;          // kDup2: the source; kOpen: the target; kSession: the terminal
  int target = -1;      // kDup2: the target
  std::string path;     // kOpen, kChdir
  int flags = 0;        // kOpen
  mode_t mode = 0;      // kOpen
};

// Starts `path` as posix_spawn would, but the child gets SIGKILL when the
// test process ends, however it ends (CTest kills only the test process at
// its time-out). The fork happens on one thread that lives as long as the
// process, since the kernel sends the signal when the forking thread ends.
// Returns the pid, or -1 with `*error` set.
pid_t SpawnTied(const std::string& path, const std::vector<SpawnAction>& actions, char* const* argv,
                char* const* envp, int* error);

class ChildProcess {
 public:
  // Starts `program` with `args` (without argv[0]). Check Running() after.
  ChildProcess(const std::string& program, const std::vector<std::string>& args,
               const std::vector<std::string>& extraEnv = {});
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool Started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  // Writes `line` plus "\n" to the child's standard input.
  bool WriteLine(const std::string& line);
  // Closes the child's standard input.
  void CloseInput();

  // Waits for an output line containing `part` that was not yet consumed by
  // an earlier wait; returns it, or nullopt after the deadline.
  std::optional<std::string> WaitForLine(const std::string& part,
                                         std::chrono::milliseconds deadline = kMustComeWait);
  // Writes `command` and waits for a line containing `ack`.
  std::optional<std::string> Command(const std::string& command, const std::string& ack,
                                     std::chrono::milliseconds deadline = kMustComeWait);
  std::vector<std::string> OutputLines() const;
  // True once the child's standard output has ended (no line comes after).
  bool OutputEnded() const;

  // Waits for the child to end; returns its exit code (128 + signal when it
  // was killed), or nullopt after the deadline.
  std::optional<int> Wait(std::chrono::milliseconds deadline = kMustComeWait);
  void Kill(int signal);

 private:
  void ReadLoop();

  pid_t pid_ = -1;
  int stdinFd_ = -1;
  int stdoutFd_ = -1;
  std::thread reader_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> lines_;
  size_t consumed_ = 0;
  bool eof_ = false;
  std::optional<int> exitCode_;
};

}  // namespace sorvik::test

#endif  // SORVIK_TESTS_CHILD_PROCESS_H_
