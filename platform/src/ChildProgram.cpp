#include "platform/ChildProgram.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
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

// Whether a process of group `group` can still run: one that is neither a
// zombie nor gone. The kernel counts zombies as members, so kill(-group, 0)
// cannot tell.
bool GroupRunning(pid_t group) {
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return kill(-group, 0) == 0;
  bool running = false;
  while (const dirent* entry = readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0' || pid <= 0) continue;
    std::ifstream in(std::string("/proc/") + entry->d_name + "/stat");
    std::string stat;
    std::getline(in, stat);
    // "pid (name) state ppid pgrp ...": the name may hold anything but the
    // last ')'.
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    long ppid = 0;
    long pgrp = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %ld %ld", &state, &ppid, &pgrp) != 3) continue;
    if (pgrp == group && state != 'Z' && state != 'X') {
      running = true;
      break;
    }
  }
  closedir(proc);
  return running;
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
  posix_spawnattr_t attributes;
  rc = posix_spawnattr_init(&attributes);
  if (rc != 0) {
    posix_spawn_file_actions_destroy(&actions);
    errno = rc;
    return nullptr;
  }
  // The caller's standard streams may be pipes whose reader waits for their
  // end; a program left running would keep them open.
  if (rc == 0) rc = posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (rc == 0) rc = posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  if (rc == 0) rc = posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  // A group of its own: Stop() reaches what the program starts.
  if (rc == 0) rc = posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  if (rc == 0) rc = posix_spawnattr_setpgroup(&attributes, 0);
  pid_t pid = -1;
  if (rc == 0) rc = posix_spawn(&pid, path.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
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

bool ChildProgram::Stop(uint32_t graceMs) {
  // The group is named by the program's pid; once the program is reaped and
  // no member is left, that number may belong to someone else.
  const auto gone = [this] { return Ended() && !GroupRunning(pid_); };
  const auto waitGone = [&gone](uint32_t ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!gone()) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  };
  if (gone()) return true;
  kill(-pid_, SIGTERM);
  if (waitGone(graceMs)) return true;
  kill(-pid_, SIGKILL);
  return waitGone(graceMs);
}

}  // namespace sorvik::platform
