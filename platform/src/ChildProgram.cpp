#include "platform/ChildProgram.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

extern char** environ;

namespace sorvik::platform {
namespace {

// True when `pid` has ended and is collected (or was collected elsewhere,
// e.g. when the host process ignores SIGCHLD).
bool ReapIfEnded(pid_t pid) {
  int status = 0;
  pid_t r;
  do {
    r = waitpid(pid, &status, WNOHANG);
  } while (r < 0 && errno == EINTR);
  return r == pid || (r < 0 && errno == ECHILD);
}

// Collects programs that outlived their ChildProgram. Its thread runs only
// while it has programs to watch, polling them every 100 ms; it is stopped
// and joined when the process (or the library holding it) ends.
class Reaper {
 public:
  Reaper() = default;
  Reaper(const Reaper&) = delete;
  Reaper& operator=(const Reaper&) = delete;
  ~Reaper() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  void Adopt(pid_t pid) {
    std::lock_guard<std::mutex> lock(mu_);
    if (stop_) return;
    pids_.push_back(pid);
    if (running_) return;
    // A thread that found nothing left to watch has already let go of the
    // lock for good, so joining it here cannot block on us.
    if (thread_.joinable()) thread_.join();
    running_ = true;
    thread_ = std::thread(&Reaper::Loop, this);
  }

 private:
  void Loop() {
    std::unique_lock<std::mutex> lock(mu_);
    while (!stop_) {
      pids_.erase(std::remove_if(pids_.begin(), pids_.end(), ReapIfEnded), pids_.end());
      if (pids_.empty()) break;
      cv_.wait_for(lock, std::chrono::milliseconds(100));
    }
    running_ = false;
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<pid_t> pids_;
  std::thread thread_;
  bool running_ = false;
  bool stop_ = false;
};

Reaper& TheReaper() {
  static Reaper reaper;
  return reaper;
}

}  // namespace

std::unique_ptr<ChildProgram> ChildProgram::Start(const std::string& path, const std::vector<std::string>& args) {
  std::vector<std::string> store;
  store.reserve(args.size() + 1);
  store.push_back(path);
  store.insert(store.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& s : store) argv.push_back(s.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  int rc = posix_spawn_file_actions_init(&actions);
  if (rc != 0) {
    errno = rc;
    return nullptr;
  }
  // Only the three standard descriptors go to the program.
  rc = posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  pid_t pid = -1;
  if (rc == 0) rc = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    errno = rc;
    return nullptr;
  }
  return std::unique_ptr<ChildProgram>(new ChildProgram(pid));
}

ChildProgram::~ChildProgram() {
  if (!Ended()) TheReaper().Adopt(pid_);
}

bool ChildProgram::Ended() {
  if (!ended_) ended_ = ReapIfEnded(pid_);
  return ended_;
}

}  // namespace sorvik::platform
