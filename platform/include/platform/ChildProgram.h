// Starting another program and seeing it end.
//
// A program is started by its path with an argument vector, never through a
// shell, so no text of the path or the arguments is interpreted. It inherits
// the environment; its standard input, output and error are /dev/null (a
// program that outlives its caller must not hold the caller's pipes open),
// and no other descriptor is handed on. It starts a process group of its
// own, so Stop() also reaches the processes it starts.
//
// Every started program is reaped: a ChildProgram destroyed while its
// program still runs hands the process to a background reaper, which
// collects it when it ends, so no program stays behind as a zombie. The
// program is stopped only by Stop().
//
// Thread-safety: one ChildProgram is used by one thread at a time; any
// number of them may live in several threads.
#ifndef SORVIK_PLATFORM_CHILD_PROGRAM_H_
#define SORVIK_PLATFORM_CHILD_PROGRAM_H_

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace sorvik::platform {

class ChildProgram {
 public:
  // Starts the program at `path` with the argument vector path, args...
  // Returns null when it cannot be started (missing, not executable, no
  // resources) and leaves the reason in errno.
  static std::unique_ptr<ChildProgram> Start(const std::string& path, const std::vector<std::string>& args);

  ChildProgram(const ChildProgram&) = delete;
  ChildProgram& operator=(const ChildProgram&) = delete;
  // A program still running goes to the background reaper.
  ~ChildProgram();

  pid_t pid() const { return pid_; }

  // Whether the program has ended (it is reaped then). Never blocks.
  bool Ended();

  // Ends the program and every process of its group: SIGTERM, then SIGKILL
  // to those still running after `graceMs`; reaps the program. Returns once
  // no process of the group can run any more (those it started count too,
  // reaped by whoever adopted them), true then; false when one was still
  // running `graceMs` after the SIGKILL.
  bool Stop(uint32_t graceMs);

 private:
  explicit ChildProgram(pid_t pid) : pid_(pid) {}

  pid_t pid_;
  bool ended_ = false;
};

}  // namespace sorvik::platform

#endif  // SORVIK_PLATFORM_CHILD_PROGRAM_H_
