/*
 * Runs a child on a pseudo-terminal and records what it writes. The constructor opens both sides,
 * spawns the child with the slave side as its standard streams, and starts a thread that polls the
 * master and appends to text_ under mu_. WaitForText scans from consumed_ and moves it past each
 * match. Wait reaps without blocking and keeps the exit code, which Kill and the destructor check
 * so that a reaped pid is never signalled.
 */
#include "PtyProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "ChildProcess.h"
#include "TestSupport.h"

namespace sorvik::test {

PtyProcess::PtyProcess(const std::string& program, const std::vector<std::string>& args,
                       const std::vector<std::string>& extraEnv, bool ownSession) {
  // O_NOCTTY keeps the terminal from becoming the test process's controlling terminal. Any failure
  // below leaves pid_ at -1, so Started() is false.
  master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
  const char* slaveName = ptsname(master_);
  if (slaveName == nullptr) return;
  // Kept open here as well, so the terminal outlives the child and its
  // settings can be read after it ended.
  slave_ = open(slaveName, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave_ < 0) return;

  SpawnVectors vectors(program, args, extraEnv);
  std::vector<SpawnAction> actions = {{SpawnAction::kDup2, slave_, 0, {}, 0, 0},
                                      {SpawnAction::kDup2, slave_, 1, {}, 0, 0},
                                      {SpawnAction::kDup2, slave_, 2, {}, 0, 0}};
  if (ownSession) actions.push_back({SpawnAction::kSession, 0, -1, {}, 0, 0});
  int error = 0;
  const pid_t pid = SpawnTied(program, actions, vectors.argv(), vectors.envp(), &error);
  if (pid < 0) return;
  pid_ = pid;
  reader_ = std::thread([this] { ReadLoop(); });
}

PtyProcess::~PtyProcess() {
  if (pid_ > 0 && !exitCode_) {
    Kill(SIGKILL);
    Wait();
  }
  // The reader is stopped and joined before the descriptors close, so it never polls a closed
  // master.
  stop_ = true;
  if (reader_.joinable()) reader_.join();
  if (slave_ >= 0) close(slave_);
  if (master_ >= 0) close(master_);
}

void PtyProcess::ReadLoop() {
  char buf[4096];
  while (!stop_) {
    pollfd pfd{master_, POLLIN, 0};
    // The 50 ms timeout bounds how long the loop takes to notice stop_.
    if (poll(&pfd, 1, 50) <= 0) continue;
    const ssize_t n = read(master_, buf, sizeof buf);
    if (n > 0) {
      std::lock_guard<std::mutex> lock(mu_);
      text_.append(buf, static_cast<size_t>(n));
    } else if (n < 0 && errno != EINTR && errno != EAGAIN) {
      break;
    }
  }
}

bool PtyProcess::Type(const std::string& bytes) {
  // A short write counts as a failure.
  return master_ >= 0 && write(master_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
}

std::optional<std::string> PtyProcess::WaitForText(const std::string& part, std::chrono::milliseconds deadline) {
  std::optional<std::string> found;
  WaitFor(
      [&] {
        std::lock_guard<std::mutex> lock(mu_);
        // With text_ "a> b> " and consumed_ 0, part "> " is found at 1, so the call returns "a> "
        // and sets consumed_ to 3. The next call finds it at 4 and returns "b> ".
        const size_t at = text_.find(part, consumed_);
        if (at == std::string::npos) return false;
        found = text_.substr(consumed_, at + part.size() - consumed_);
        consumed_ = at + part.size();
        return true;
      },
      deadline);
  return found;
}

std::string PtyProcess::Text() const {
  std::lock_guard<std::mutex> lock(mu_);
  return text_;
}

termios PtyProcess::Settings() const {
  termios t{};
  tcgetattr(slave_, &t);
  return t;
}

pid_t PtyProcess::ForegroundGroup() const {
  // The master side answers for its terminal from outside the session.
  return master_ >= 0 ? tcgetpgrp(master_) : -1;
}

std::optional<int> PtyProcess::Wait(std::chrono::milliseconds deadline) {
  if (exitCode_) return exitCode_;
  if (pid_ <= 0) return std::nullopt;
  WaitFor(
      [&] {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) != pid_) return false;
        // A child ended by SIGKILL (9) reports 137.
        exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return true;
      },
      deadline);
  return exitCode_;
}

void PtyProcess::Kill(int signal) {
  if (pid_ > 0 && !exitCode_) ::kill(pid_, signal);
}

}  // namespace sorvik::test
