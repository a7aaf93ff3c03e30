// sorvikvmu-standin: the networked power supply (or its login variant) as a
// program of its own.
//
// Prints "ok ready port=N" once it serves, then runs the commands of
// StandInCommands.h until "quit", the end of standard input or
// SIGINT/SIGTERM/SIGHUP. Started in the background of a terminal, it reads
// no commands until it is brought to the foreground (CommandInput.h).
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "sim/CommandInput.h"
#include "vmusim/BusCommands.h"
#include "vmusim/BusDevice.h"
#include "vmusim/LoginDevice.h"
#include "vmusim/StandInCommands.h"
#include "vmusim/StandInOptions.h"
#include "vmusim/VmuDevice.h"

namespace {

using sorvik::sim::vmu::StandInCommands;

void PrintLine(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

// Runs commands from standard input until one says quit, the input ends or
// a signal arrives on `signalFd`.
template <typename Commands>
void CommandLoop(Commands& commands, int signalFd) {
  sorvik::sim::CommandInput input;
  for (;;) {
    pollfd fds[2] = {{input.PollFd(), POLLIN, 0}, {signalFd, POLLIN, 0}};
    const int n = poll(fds, signalFd >= 0 ? 2 : 1, input.PollTimeout(-1));
    if (n < 0 && errno != EINTR) return;
    if (n <= 0) continue;
    if (signalFd >= 0 && (fds[1].revents & POLLIN) != 0) return;
    if (fds[0].revents == 0) continue;
    std::vector<std::string> lines;
    if (input.Read(&lines) == sorvik::sim::CommandInput::Result::kEnd) return;
    for (const std::string& line : lines) {
      if (commands.Execute(line) == Commands::Next::kQuit) return;
    }
  }
}

// Reports a device that cannot start; the program's exit code.
int Fail(const std::string& reason) {
  std::fprintf(stderr, "sorvikvmu-standin: %s\n", reason.c_str());
  PrintLine("err ready " + reason);
  return 1;
}

template <typename Device>
void Serve(Device& device, int signalFd) {
  PrintLine("ok ready port=" + std::to_string(device.port()));
  StandInCommands commands(device, PrintLine);
  CommandLoop(commands, signalFd);
  device.Stop();
}

// The older device's control program on the message bus.
int ServeBus(int signalFd) {
  sorvik::sim::vmu::BusDevice device;
  std::string error;
  if (!device.Start(&error)) return Fail(error);
  PrintLine("ok ready bus=" + device.folder());
  sorvik::sim::vmu::BusCommands commands(device, PrintLine);
  CommandLoop(commands, signalFd);
  device.Stop();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  namespace vmu = sorvik::sim::vmu;
  // A client that went away shows as a failed write, not as a signal.
  signal(SIGPIPE, SIG_IGN);

  const std::vector<std::string> args(argv + 1, argv + argc);
  vmu::StandInOptions options;
  std::string error;
  if (!vmu::ParseStandInOptions(args, &options, &error)) {
    std::fprintf(stderr, "sorvikvmu-standin: %s\n%s", error.c_str(), vmu::StandInUsage().c_str());
    return 2;
  }
  if (options.help) {
    std::fputs(vmu::StandInUsage().c_str(), stdout);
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

  if (options.variant == vmu::Variant::kMsgBus) {
    const int rc = ServeBus(signalFd);
    if (signalFd >= 0) close(signalFd);
    return rc;
  }
  if (options.variant == vmu::Variant::kLogin) {
    vmu::LoginDeviceOptions login;
    login.port = options.device.port;
    login.user = options.user;
    if (!vmu::ReadPasswordFile(options.passwordFile, &login.password, &error)) return Fail(error);
    vmu::LoginDevice device(login);
    if (!device.Start(&error)) return Fail(error);
    Serve(device, signalFd);
  } else {
    vmu::VmuDevice device(options.device);
    if (!device.Start(&error)) return Fail(error);
    Serve(device, signalFd);
  }
  if (signalFd >= 0) close(signalFd);
  return 0;
}
