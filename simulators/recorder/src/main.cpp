// sorvikrec-standin: the recorder stand-in as a program of its own.
//
// Serves the recorder's side of the exchange until "quit", a close request,
// the end of standard input or SIGINT/SIGTERM/SIGHUP; every way out closes
// the stand-in, so its mappings are unlinked. A restart (the "restart"
// command) runs the program again in place instead. Started in the
// background of a terminal, it reads no commands until it is brought to the
// foreground (CommandInput.h).
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "platform/LifeSign.h"
#include "platform/Time.h"
#include "recorder/HeldObjects.h"
#include "recorder/RecorderNames.h"
#include "recorder/RecorderStandIn.h"
#include "recorder/StandInCommands.h"
#include "sim/CommandInput.h"

namespace {

// Writes whole lines to standard output from any thread, flushed at once so
// a test waiting for an acknowledgement sees it.
class LinePrinter {
 public:
  void Print(const std::string& line) {
    std::lock_guard<std::mutex> lock(mu_);
    const std::string text = line + "\n";
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0) {
      broken_ = true;
    }
  }
  bool broken() const { return broken_; }
  // Runs `fn` with nothing half written and nothing more to come.
  template <typename F>
  void Last(F&& fn) {
    std::lock_guard<std::mutex> lock(mu_);
    std::fflush(stdout);
    fn();
  }

 private:
  std::mutex mu_;
  std::atomic<bool> broken_{false};
};

// Set for the image a restart runs.
constexpr const char* kRestartedVariable = "SORVIKREC_STANDIN_RESTARTED";

void WaitForPredecessorsEnd() {
  constexpr auto kEndWait = std::chrono::seconds(10);
  const auto deadline = std::chrono::steady_clock::now() + kEndWait;
  auto sign = sorvik::platform::LifeSign::Watch(sorvik::sim::kLifeSign);
  while (sign && sign->Alive() && std::chrono::steady_clock::now() < deadline) sorvik::platform::Sleep(1);
}

}  // namespace

int main(int argc, char** argv) {
  using sorvik::sim::StandInCommands;
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  // A reader that went away shows as a failed write, not as a signal.
  signal(SIGPIPE, SIG_IGN);

  std::vector<std::string> args(argv + 1, argv + argc);
  sorvik::sim::StandInOptions options;
  std::string error;
  if (!sorvik::sim::ParseStandInOptions(args, &options, &error)) {
    std::fprintf(stderr, "sorvikrec-standin: %s\n%s", error.c_str(), sorvik::sim::StandInUsage().c_str());
    return 2;
  }
  if (options.help) {
    std::fputs(sorvik::sim::StandInUsage().c_str(), stdout);
    return 0;
  }

  // Signals are read from a descriptor, so they are blocked before any
  // thread starts and every thread inherits the mask.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  const int signalFd = signalfd(-1, &signals, SFD_CLOEXEC);

  // Leftovers of a crashed run only: what a running client holds stays, or
  // that client would keep objects the new recorder never uses.
  if (options.clean) {
    int kept = 0;
    const int removed = sorvik::sim::RemoveUnheldNamespaceObjects(&kept);
    std::fprintf(stderr, "sorvikrec-standin: --clean removed %d objects, kept %d that running processes hold\n",
                 removed, kept);
  }

  // The operating system lets go of the life sign of the image a restart
  // replaced a moment after the new image runs.
  if (std::getenv(kRestartedVariable) != nullptr) {
    unsetenv(kRestartedVariable);
    WaitForPredecessorsEnd();
  }

  LinePrinter printer;
  sorvik::sim::RecorderStandIn recorder(options.config, [&](const std::string& line) { printer.Print(line); });
  if (!recorder.Open(&error)) {
    std::fprintf(stderr, "sorvikrec-standin: %s\n", error.c_str());
    printer.Print("err ready " + error);
    return 1;
  }
  // A restart ends this recorder as a kill would (the operating system drops
  // its life sign and the mutexes it holds; nothing is cleared or removed)
  // and runs the program again at once, in the same process, so whoever
  // drives it keeps its pipes.
  recorder.OnRestart([&printer, argv] {
    printer.Last([argv] {
      setenv(kRestartedVariable, "1", 1);
      execv("/proc/self/exe", argv);
      std::perror("sorvikrec-standin: restart");
      _exit(3);
    });
  });
  if (options.start && !recorder.StartAcquisition(&error)) {
    std::fprintf(stderr, "sorvikrec-standin: start failed: %s\n", error.c_str());
  }
  printer.Print("ok ready");

  StandInCommands commands(recorder, [&](const std::string& line) { printer.Print(line); });
  sorvik::sim::CommandInput input;
  bool running = true;
  while (running && !recorder.CloseRequested() && !printer.broken()) {
    pollfd fds[2] = {{input.PollFd(), POLLIN, 0}, {signalFd, POLLIN, 0}};
    const int n = poll(fds, signalFd >= 0 ? 2 : 1, input.PollTimeout(50));
    if (n < 0 && errno != EINTR) break;
    if (n <= 0) continue;
    if (signalFd >= 0 && (fds[1].revents & POLLIN) != 0) break;
    if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
    std::vector<std::string> lines;
    if (input.Read(&lines) == sorvik::sim::CommandInput::Result::kEnd) break;
    for (size_t i = 0; running && i < lines.size(); ++i) {
      running = commands.Execute(lines[i]) == StandInCommands::Next::kContinue;
    }
  }
  recorder.Close();
  if (signalFd >= 0) close(signalFd);
  return 0;
}
