#include "ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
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
  auto keyOf = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    bool overridden = false;
    for (const auto& x : extraEnv) overridden = overridden || keyOf(x) == keyOf(entry);
    if (!overridden) envStore_.push_back(entry);
  }
  envStore_.insert(envStore_.end(), extraEnv.begin(), extraEnv.end());
  for (auto& a : argStore_) argv_.push_back(a.data());
  argv_.push_back(nullptr);
  for (auto& e : envStore_) envp_.push_back(e.data());
  envp_.push_back(nullptr);
}

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args,
                           const std::vector<std::string>& extraEnv) {
  int in[2];
  int out[2];
  if (pipe2(in, O_CLOEXEC) != 0) return;
  if (pipe2(out, O_CLOEXEC) != 0) {
    close(in[0]);
    close(in[1]);
    return;
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);

  SpawnVectors vectors(program, args, extraEnv);

  pid_t pid = -1;
  const int rc = posix_spawn(&pid, program.c_str(), &fa, nullptr, vectors.argv(), vectors.envp());
  posix_spawn_file_actions_destroy(&fa);
  close(in[0]);
  close(out[1]);
  if (rc != 0) {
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
    while ((pos = partial.find('\n')) != std::string::npos) {
      std::lock_guard<std::mutex> lock(mu_);
      lines_.push_back(partial.substr(0, pos));
      partial.erase(0, pos + 1);
      cv_.notify_all();
    }
  }
  std::lock_guard<std::mutex> lock(mu_);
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
    for (size_t i = consumed_; i < lines_.size(); ++i) {
      if (lines_[i].find(part) != std::string::npos) {
        consumed_ = i + 1;
        return lines_[i];
      }
    }
    if (eof_) return std::nullopt;
    if (cv_.wait_until(lock, end) == std::cv_status::timeout) {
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
  if (pid_ > 0 && !exitCode_) ::kill(pid_, signal);
}

}  // namespace sorvik::test
