#include "ProgramRun.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "ChildProcess.h"
#include "TestSupport.h"

namespace sorvik::test {
namespace {

// Waits for `pid` until `deadline`; its exit code (128 + signal when it was
// killed), or nullopt.
std::optional<int> Reap(pid_t pid, std::chrono::milliseconds deadline) {
  int status = 0;
  bool ended = WaitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }, deadline);
  if (!ended) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return std::nullopt;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

ProgramRun RunIn(const std::string& cwd, const std::string& program, const std::vector<std::string>& args,
                 const std::vector<std::string>& extraEnv, std::chrono::milliseconds deadline) {
  // The captures lie beside the working folder, so they are never among
  // the files a program leaves in it.
  static int runs = 0;
  const std::string capture = TempDir() + "/run-" + std::to_string(++runs);
  const std::string outPath = capture + ".out";
  const std::string errPath = capture + ".err";
  SpawnVectors vectors(program, args, extraEnv);
  int error = 0;
  const pid_t pid = SpawnTied(program,
                              {{SpawnAction::kOpen, 0, -1, "/dev/null", O_RDONLY, 0},
                               {SpawnAction::kOpen, 1, -1, outPath, O_WRONLY | O_CREAT | O_TRUNC, 0600},
                               {SpawnAction::kOpen, 2, -1, errPath, O_WRONLY | O_CREAT | O_TRUNC, 0600},
                               {SpawnAction::kChdir, -1, -1, cwd, 0, 0}},
                              vectors.argv(), vectors.envp(), &error);
  ProgramRun run;
  if (pid < 0) {
    run.err = "cannot start " + program;
    return run;
  }
  run.exitCode = Reap(pid, deadline);
  run.out = ReadFile(outPath);
  run.err = ReadFile(errPath);
  std::filesystem::remove(outPath);
  std::filesystem::remove(errPath);
  return run;
}

}  // namespace sorvik::test
