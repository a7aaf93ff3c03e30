// Programs of the system that a benchmark runs as processes of their own
// (SorvikWS, the recorder stand-in), and what /proc tells about them.
//
// Thread-safety: a BenchProcess is used by one thread; the /proc readers
// are pure.
#ifndef SORVIK_BENCH_BENCH_PROCESS_H_
#define SORVIK_BENCH_BENCH_PROCESS_H_

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace sorvik::bench {

// A child process whose standard input and output are pipes. `extraEnv`
// entries ("NAME=value") are added to (or replace those of) this process's
// environment. The destructor ends the child with SIGTERM and reaps it.
class BenchProcess {
 public:
  explicit BenchProcess(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv = {}) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0) return;
    if (pipe2(out, O_CLOEXEC) != 0) {
      close(in[0]);
      close(in[1]);
      return;
    }
    std::vector<std::string> env = extraEnv;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry(*e);
      bool replaced = false;
      for (const std::string& extra : extraEnv) {
        replaced = replaced || entry.substr(0, entry.find('=') + 1) == extra.substr(0, extra.find('=') + 1);
      }
      if (!replaced) env.push_back(entry);
    }
    std::vector<char*> args, envp;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    args.push_back(nullptr);
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    input_ = in[1];
    output_ = fdopen(out[0], "r");
  }
  ~BenchProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (input_ >= 0) close(input_);
    if (output_ != nullptr) fclose(output_);
  }
  BenchProcess(const BenchProcess&) = delete;
  BenchProcess& operator=(const BenchProcess&) = delete;

  pid_t pid() const { return pid_; }

  bool WriteLine(const std::string& line) {
    const std::string text = line + "\n";
    return input_ >= 0 && write(input_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  }

  // The first output line that contains `part` (empty at the end of the
  // output).
  std::string LineWith(const std::string& part) {
    char line[1024];
    while (output_ != nullptr && fgets(line, sizeof line, output_) != nullptr) {
      if (std::string(line).find(part) != std::string::npos) return line;
    }
    return {};
  }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  FILE* output_ = nullptr;
};

// One line of /proc/<pid>/status in MB ("VmRSS:", "RssAnon:", "RssShmem:");
// -1 when unknown.
inline double StatusMb(pid_t pid, const std::string& key) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(key, 0) == 0) return std::stod(line.substr(key.size())) / 1024.0;
  }
  return -1.0;
}

// Resident memory of process `pid` in MB (VmRSS); -1 when unknown.
inline double ResidentMb(pid_t pid) { return StatusMb(pid, "VmRSS:"); }

// CPU time process `pid` has used so far, user and system, in seconds.
inline double CpuSeconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // Fields after the command name, which is in parentheses and may hold
  // blanks: state is field 3, utime 14 and stime 15.
  std::istringstream rest(text.substr(text.rfind(')') + 2));
  std::string field;
  double ticks = 0.0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i >= 14) ticks += std::stod(field);
  }
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// CPU time all threads of process `pid` have run so far, in seconds, to
// the nanosecond (the scheduler's own count; CpuSeconds counts in ticks).
inline double ThreadCpuSeconds(pid_t pid) {
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = opendir(tasks.c_str());
  if (dir == nullptr) return -1.0;
  double total = 0.0;
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream stat(tasks + "/" + entry->d_name + "/schedstat");
    double ns = 0.0;
    if (stat >> ns) total += ns;
  }
  closedir(dir);
  return total / 1e9;
}

// Removes every kernel object of namespace `ns` (as SORVIK_NAMESPACE gives
// it, unique to the benchmark run) that its processes left in /dev/shm.
inline void RemoveNamespace(const std::string& ns) {
  DIR* dir = opendir("/dev/shm");
  if (dir == nullptr) return;
  std::vector<std::string> names;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (!ns.empty() && name.rfind(ns, 0) == 0) names.push_back(name);
  }
  closedir(dir);
  for (const std::string& name : names) shm_unlink(("/" + name).c_str());
}

}  // namespace sorvik::bench

#endif  // SORVIK_BENCH_BENCH_PROCESS_H_
