/*
 * Starts child programs that die with the test process, and talks to them over pipes. SpawnTied
 * hands each request to one long-lived Spawner thread, which forks. The child arms a parent-death
 * SIGKILL, applies the SpawnAction list in order, clears its signal mask and execs; if any step
 * fails, it writes errno back on a close-on-exec pipe. ChildProcess builds argv and envp with
 * SpawnVectors, puts pipes on the child's stdin and stdout, and runs a reader thread that splits
 * the output into lines under mu_. WaitForLine consumes those lines in order, while Wait polls
 * waitpid and caches the exit code that Kill and the destructor check.
 */
#include "ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace sorvik::test {

SpawnVectors::SpawnVectors(const std::string& program, const std::vector<std::string>& args,
                           const std::vector<std::string>& extraEnv) {
  argStore_.push_back(program);
  argStore_.insert(argStore_.end(), args.begin(), args.end());
  // An entry's key is the text before its first '='. An inherited entry whose key matches any
  // extraEnv entry is dropped, so "PATH=x" in extraEnv replaces the inherited PATH.
  auto keyOf = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    bool overridden = false;
    for (const auto& x : extraEnv) overridden = overridden || keyOf(x) == keyOf(entry);
    if (!overridden) envStore_.push_back(entry);
  }
  envStore_.insert(envStore_.end(), extraEnv.begin(), extraEnv.end());
  // The char* arrays point into the stored strings, so they are built only after both stores stop
  // growing, because reallocation would invalidate data() pointers. Each array ends with the null
  // that execve needs.
  for (auto& a : argStore_) argv_.push_back(a.data());
  argv_.push_back(nullptr);
  for (auto& e : envStore_) envp_.push_back(e.data());
  envp_.push_back(nullptr);
}

namespace {

// Runs in the forked child: only calls that are safe between fork and exec.
[[noreturn]] void RunChild(pid_t parent, int report, const std::string& path,
                           const std::vector<SpawnAction>& actions, char* const* argv, char* const* envp) {
  // Sends errno to the parent, retrying if interrupted, then leaves with 127 through _exit so no
  // parent atexit work runs in the child. The parent reports that errno as the spawn error.
  auto fail = [report] {
    const int e = errno;
    while (write(report, &e, sizeof e) < 0 && errno == EINTR) {
    }
    _exit(127);
  };
  // From here on, the kernel sends SIGKILL to this child when the forking thread ends.
  if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail();
  // The parent ended before the signal was armed.
  if (getppid() != parent) _exit(127);
  for (const SpawnAction& a : actions) {
    switch (a.kind) {
      case SpawnAction::kDup2:
        // dup2 onto the same descriptor does nothing, and the pipe ends are close-on-exec. When
        // source and target match, the flag is cleared instead, so the descriptor survives exec.
        if (a.fd == a.target) {
          const int flags = fcntl(a.fd, F_GETFD);
          if (flags < 0 || fcntl(a.fd, F_SETFD, flags & ~FD_CLOEXEC) != 0) fail();
        } else if (dup2(a.fd, a.target) < 0) {
          fail();
        }
        break;
      case SpawnAction::kOpen: {
        const int fd = open(a.path.c_str(), a.flags, a.mode);
        if (fd < 0) fail();
        // open returns the lowest free descriptor. If that is not the requested one, the
        // descriptor is moved there and the original is closed.
        if (fd != a.fd) {
          if (dup2(fd, a.fd) < 0) fail();
          close(fd);
        }
        break;
      }
      case SpawnAction::kChdir:
        if (chdir(a.path.c_str()) != 0) fail();
        break;
      case SpawnAction::kSession:
        // setsid must come first, because TIOCSCTTY only gives a controlling terminal to a session
        // leader.
        if (setsid() < 0 || ioctl(a.fd, TIOCSCTTY, 0) != 0) fail();
        break;
    }
  }
  // fork copies the spawner thread's fully blocked mask, so the mask is cleared before exec.
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  execve(path.c_str(), argv, envp);
  // execve returns only on failure.
  fail();
  _exit(127);
}

// The one thread that forks every child. It never ends, and its state is
// never destroyed, so no exit-time destructor meets it waiting.
class Spawner {
 public:
  static Spawner& Get() {
    static Spawner* spawner = new Spawner;
    return *spawner;
  }

  pid_t Spawn(const std::string& path, const std::vector<SpawnAction>& actions, char* const* argv,
              char* const* envp, int* error) {
    // The request lives on the caller's stack, and the caller stays here until done is set, so the
    // spawner's pointer to it stays valid.
    Request request{&path, &actions, argv, envp};
    std::unique_lock<std::mutex> lock(mu_);
    queue_.push_back(&request);
    cv_.notify_all();
    // Callers and the spawner share one condition variable, hence notify_all. done is set under
    // mu_, so this wait cannot miss it.
    cv_.wait(lock, [&] { return request.done; });
    *error = request.error;
    return request.pid;
  }

 private:
  struct Request {
    const std::string* path;
    const std::vector<SpawnAction>* actions;
    char* const* argv;
    char* const* envp;
    pid_t pid = -1;
    int error = 0;
    bool done = false;
  };

  Spawner() {
    // Children start with no signal blocked; this thread keeps the test's
    // signals for the test's own threads.
    sigset_t all;
    sigset_t before;
    sigfillset(&all);
    // A new thread inherits its creator's mask. Blocking everything just around thread creation
    // gives the spawner a full mask, then restores the caller's mask.
    pthread_sigmask(SIG_SETMASK, &all, &before);
    std::thread([this] { Run(); }).detach();
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
  }

  void Run() {
    std::unique_lock<std::mutex> lock(mu_);
    while (true) {
      // mu_ stays held through Fork, so requests are served one at a time, in arrival order.
      cv_.wait(lock, [&] { return !queue_.empty(); });
      Request* r = queue_.front();
      queue_.erase(queue_.begin());
      Fork(*r);
      r->done = true;
      cv_.notify_all();
    }
  }

  static void Fork(Request& r) {
    int report[2];
    // On a successful exec, the child's write end closes, and the read below sees end of file.
    if (pipe2(report, O_CLOEXEC) != 0) {
      r.error = errno;
      return;
    }
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) RunChild(parent, report[1], *r.path, *r.actions, r.argv, r.envp);
    // The parent must drop its own write end, or the read below would never see end of file.
    close(report[1]);
    if (pid < 0) {
      r.error = errno;
      close(report[0]);
      return;
    }
    // Nothing arrives when the program was started: the pipe closed at exec.
    int childError = 0;
    ssize_t n;
    while ((n = read(report[0], &childError, sizeof childError)) < 0 && errno == EINTR) {
    }
    close(report[0]);
    // A whole errno means the child failed before exec. It is reaped here so no zombie remains,
    // and pid stays -1.
    if (n == static_cast<ssize_t>(sizeof childError)) {
      while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
      r.error = childError;
      return;
    }
    r.pid = pid;
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Request*> queue_;
};

}  // namespace

pid_t SpawnTied(const std::string& path, const std::vector<SpawnAction>& actions, char* const* argv,
                char* const* envp, int* error) {
  return Spawner::Get().Spawn(path, actions, argv, envp, error);
}

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args,
                           const std::vector<std::string>& extraEnv) {
  int in[2];
  int out[2];
  // On any failure pid_ stays -1, so Started() is false.
  if (pipe2(in, O_CLOEXEC) != 0) return;
  if (pipe2(out, O_CLOEXEC) != 0) {
    close(in[0]);
    close(in[1]);
    return;
  }
  SpawnVectors vectors(program, args, extraEnv);
  int error = 0;
  const pid_t pid = SpawnTied(program,
                              {{SpawnAction::kDup2, in[0], 0, {}, 0, 0}, {SpawnAction::kDup2, out[1], 1, {}, 0, 0}},
                              vectors.argv(), vectors.envp(), &error);
  // The parent drops the child's ends, so the reader sees end of file once the child exits, and
  // the child sees end of file after CloseInput.
  close(in[0]);
  close(out[1]);
  if (pid < 0) {
    close(in[1]);
    close(out[0]);
    return;
  }
  pid_ = pid;
  stdinFd_ = in[1];
  stdoutFd_ = out[0];
  reader_ = std::thread([this] { ReadLoop(); });
}

ChildProcess::~ChildProcess() {
  // The child is killed and reaped first, so its stdout closes and the reader thread's read
  // returns before the join.
  if (pid_ > 0 && !exitCode_) {
    Kill(SIGKILL);
    Wait(std::chrono::seconds(10));
  }
  CloseInput();
  if (reader_.joinable()) reader_.join();
  if (stdoutFd_ >= 0) close(stdoutFd_);
}

void ChildProcess::ReadLoop() {
  std::string partial;
  char buf[4096];
  while (true) {
    const ssize_t n = read(stdoutFd_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    partial.append(buf, static_cast<size_t>(n));
    size_t pos;
    // Each complete line is published under mu_ and wakes waiters. Text after the last newline
    // waits for more output.
    while ((pos = partial.find('\n')) != std::string::npos) {
      std::lock_guard<std::mutex> lock(mu_);
      lines_.push_back(partial.substr(0, pos));
      partial.erase(0, pos + 1);
      cv_.notify_all();
    }
  }
  std::lock_guard<std::mutex> lock(mu_);
  // A final piece with no newline still counts as a line.
  if (!partial.empty()) lines_.push_back(partial);
  eof_ = true;
  cv_.notify_all();
}

bool ChildProcess::WriteLine(const std::string& line) {
  if (stdinFd_ < 0) return false;
  const std::string text = line + "\n";
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(stdinFd_, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A failed or zero-byte write means the child no longer reads its stdin.
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

void ChildProcess::CloseInput() {
  if (stdinFd_ >= 0) {
    close(stdinFd_);
    stdinFd_ = -1;
  }
}

std::optional<std::string> ChildProcess::WaitForLine(const std::string& part, std::chrono::milliseconds deadline) {
  std::unique_lock<std::mutex> lock(mu_);
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (true) {
    // The search starts after the last returned line, so skipped lines are gone for good. For
    // example, over "a", "ok", waiting for "ok" returns it, and a later wait for "a" misses the
    // earlier "a".
    for (size_t i = consumed_; i < lines_.size(); ++i) {
      if (lines_[i].find(part) != std::string::npos) {
        consumed_ = i + 1;
        return lines_[i];
      }
    }
    // After end of file no line can come, so it returns without waiting.
    if (eof_) return std::nullopt;
    if (cv_.wait_until(lock, end) == std::cv_status::timeout) {
      // One more scan catches a line that arrived as the deadline passed.
      for (size_t i = consumed_; i < lines_.size(); ++i) {
        if (lines_[i].find(part) != std::string::npos) {
          consumed_ = i + 1;
          return lines_[i];
        }
      }
      return std::nullopt;
    }
  }
}

std::optional<std::string> ChildProcess::Command(const std::string& command, const std::string& ack,
                                                 std::chrono::milliseconds deadline) {
  if (!WriteLine(command)) return std::nullopt;
  return WaitForLine(ack, deadline);
}

std::vector<std::string> ChildProcess::OutputLines() const {
  std::lock_guard<std::mutex> lock(mu_);
  return lines_;
}

bool ChildProcess::OutputEnded() const {
  std::lock_guard<std::mutex> lock(mu_);
  return eof_;
}

std::optional<int> ChildProcess::Wait(std::chrono::milliseconds deadline) {
  if (exitCode_) return exitCode_;
  if (pid_ <= 0) return std::nullopt;
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (true) {
    int status = 0;
    // Polling with WNOHANG every millisecond lets the deadline apply. The code is cached because a
    // reaped pid cannot be waited for again; for example, a SIGKILL (9) gives 137.
    const pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return exitCode_;
    }
    if (r < 0 && errno != EINTR) return std::nullopt;
    if (std::chrono::steady_clock::now() >= end) return std::nullopt;
    usleep(1000);
  }
}

void ChildProcess::Kill(int signal) {
  // No signal is sent after reaping, because the pid may belong to another process by then.
  if (pid_ > 0 && !exitCode_) ::kill(pid_, signal);
}

}  // namespace sorvik::test
