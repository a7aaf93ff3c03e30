// Starting another program and seeing it end.
//
// A program is started by its path with an argument vector, never through a
// shell, so no text of the path or the arguments is interpreted. It inherits
// the environment and the standard input, output and error of this process,
// and no other descriptor.
//
// Every started program is reaped: a ChildProgram destroyed while its
// program still runs hands the process to a background reaper, which
// collects it when it ends, so no program stays behind as a zombie. The
// program itself is never stopped by this class.
//
// Thread-safety: one ChildProgram is used by one thread at a time; any
// number of them may live in several threads.
#ifndef SORVIK_PLATFORM_CHILD_PROGRAM_H_
#define SORVIK_PLATFORM_CHILD_PROGRAM_H_

#include <sys/types.h>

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

 private:
  explicit ChildProgram(pid_t pid) : pid_(pid) {}

  pid_t pid_;
  bool ended_ = false;
};

}  // namespace sorvik::platform

#endif  // SORVIK_PLATFORM_CHILD_PROGRAM_H_
