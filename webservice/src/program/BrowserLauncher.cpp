/*
 * Spawns xdg-open for a URL with standard input and output on /dev/null, an empty signal mask and
 * default SIGPIPE handling. It then reaps the child on a detached thread, so the caller returns at
 * once.
 */
#include "program/BrowserLauncher.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

extern char** environ;

namespace sorvik::ws {

std::string OpenInBrowser(const std::string& url) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The browser must not read the console's keys or write into its report.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  // The browser starts with default signal handling, whatever this
  // program blocks or ignores.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  sigset_t defaults;
  sigemptyset(&defaults);
  // This process ignores SIGPIPE, and exec keeps ignored signals, so SIGPIPE is reset to default
  // explicitly.
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  // Without these flags, posix_spawn ignores the mask and default set given above.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  std::string program = "xdg-open";
  std::string argument = url;
  // argv needs mutable char pointers, hence the local copies; no shell parses the URL.
  std::vector<char*> argv = {program.data(), argument.data(), nullptr};
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (rc == ENOENT) return "Cannot open " + url + " in a browser: xdg-open was not found.\n";
  if (rc != 0) return "Cannot open " + url + " in a browser: " + std::strerror(rc) + "\n";
  // Waiting on the child keeps it from staying a zombie; EINTR retries the wait.
  std::thread([pid] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

}  // namespace sorvik::ws
