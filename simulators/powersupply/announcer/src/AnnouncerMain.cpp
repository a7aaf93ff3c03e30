// sorvikvmu-announcer: a power-supply device announcing its address by UDP,
// on loopback only.
//
//   sorvikvmu-announcer [--name=NAME] [--ip=TEXT] [--port=N] [--interval-ms=N] [--to=ADDR]
//
// With --name it announces NAME on --ip (127.0.0.1) every --interval-ms
// (100) to --to (127.0.0.1, which must lie in 127.0.0.0/8) port --port
// (49160). It prints "ok ready", then takes commands on standard input, one
// per line, each answered "ok <command> sent=<n>" or "err <command> <reason>
// sent=<n>", n counting the datagrams sent so far:
//   announce <name> <ip>   one announcement now
//   raw <text>             one datagram of exactly <text>, C escapes resolved
//   pause, resume          stop and restart the periodic announcements
//   quit                   end
// It ends too when standard input ends; started in the background of a
// terminal, it reads no commands until it is brought to the foreground
// (CommandInput.h). Bad options: a message and exit 2;
// --help or -h: kUsage on standard output and exit 0.
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "Announcer.h"
#include "sim/CommandInput.h"
#include "sim/ValueOptions.h"

namespace {

using sorvik::sim::vmu::Announcer;
using Clock = std::chrono::steady_clock;

constexpr const char* kUsage =
    "usage: sorvikvmu-announcer [--name=NAME] [--ip=TEXT] [--port=N] [--interval-ms=N] [--to=ADDR]\n"
    "Announces a power supply by UDP, on loopback only, as\n"
    "\"Sorvik VMU: <name> is on IP <ip> (sorvikvmu-announcer)\".\n"
    "  --name=NAME       announce NAME periodically (none: only on command)\n"
    "  --ip=TEXT         the address text announced (127.0.0.1)\n"
    "  --port=N          the port announced to (49160)\n"
    "  --interval-ms=N   time between periodic announcements (100)\n"
    "  --to=ADDR         the address announced to (127.0.0.1), within 127.0.0.0/8\n"
    "  --help, -h        this text\n"
    "first line: ok ready; then one command per line, answered ok <command> sent=<n> or\n"
    "err <command> <reason> sent=<n>:\n"
    "  announce <name> <ip> | raw <text> | pause | resume | quit\n";

struct Options {
  std::string name;
  std::string ip = "127.0.0.1";
  uint16_t port = 49160;
  int intervalMs = 100;
  in_addr to{};
  bool help = false;
};

bool ParseNumber(const std::string& text, long low, long high, long* out) {
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || errno != 0 || value < low || value > high) return false;
  *out = value;
  return true;
}

// The options that take a value, and the form of each value.
constexpr sorvik::sim::ValueOption kValueOptions[] = {
    {"--name", "NAME"}, {"--ip", "TEXT"}, {"--port", "N"}, {"--interval-ms", "N"}, {"--to", "ADDR"},
};

bool ParseOptions(int argc, char** argv, Options* options, std::string* error) {
  std::string to = "127.0.0.1";
  for (int k = 1; k < argc; ++k) {
    const std::string arg = argv[k];
    const size_t eq = arg.find('=');
    const std::string key = arg.substr(0, eq);
    const std::string value = eq == std::string::npos ? std::string() : arg.substr(eq + 1);
    long number = 0;
    if (auto missing = sorvik::sim::MissingValue(kValueOptions, key, !value.empty())) {
      *error = std::move(*missing);
      return false;
    }
    if (arg == "--help" || arg == "-h") {
      options->help = true;
    } else if (key == "--name" && eq != std::string::npos) {
      options->name = value;
    } else if (key == "--ip" && eq != std::string::npos) {
      options->ip = value;
    } else if (key == "--port" && ParseNumber(value, 1, 65535, &number)) {
      options->port = static_cast<uint16_t>(number);
    } else if (key == "--interval-ms" && ParseNumber(value, 1, 3600000, &number)) {
      options->intervalMs = static_cast<int>(number);
    } else if (key == "--to" && eq != std::string::npos) {
      to = value;
    } else {
      *error = "bad option " + arg;
      return false;
    }
  }
  const auto address = sorvik::sim::vmu::LoopbackAddress(to);
  if (!address) {
    *error = "--to=" + to + " is not an address in 127.0.0.0/8";
    return false;
  }
  options->to = *address;
  return true;
}

void Print(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

// Runs one command line; false when the announcer should end.
bool Execute(const std::string& line, Announcer& announcer, bool& paused) {
  const size_t blank = line.find(' ');
  const std::string command = line.substr(0, blank);
  const std::string rest = blank == std::string::npos ? std::string() : line.substr(blank + 1);
  std::string bytes;
  std::string error;
  bool send = false;
  if (command == "announce") {
    const size_t split = rest.find(' ');
    if (rest.empty() || split == std::string::npos) {
      error = "usage: announce <name> <ip>";
    } else {
      bytes = sorvik::sim::vmu::AnnouncementText(rest.substr(0, split), rest.substr(split + 1));
      send = true;
    }
  } else if (command == "raw") {
    const auto unescaped = sorvik::sim::vmu::Unescape(rest);
    if (unescaped) {
      bytes = *unescaped;
      send = true;
    } else {
      error = "bad escape";
    }
  } else if (command == "pause" || command == "resume") {
    paused = command == "pause";
  } else if (command != "quit") {
    error = "unknown command";
  }
  if (send) announcer.Send(bytes, &error);
  const std::string count = "sent=" + std::to_string(announcer.sent());
  Print(error.empty() ? "ok " + command + " " + count : "err " + command + " " + error + " " + count);
  return command != "quit";
}

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  Options options;
  std::string error;
  if (!ParseOptions(argc, argv, &options, &error)) {
    std::fprintf(stderr, "sorvikvmu-announcer: %s\n%s", error.c_str(), kUsage);
    return 2;
  }
  if (options.help) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  Announcer announcer;
  if (!announcer.Open(options.to, options.port, &error)) {
    std::fprintf(stderr, "sorvikvmu-announcer: %s\n", error.c_str());
    return 1;
  }
  Print("ok ready");

  const std::string announcement = sorvik::sim::vmu::AnnouncementText(options.name, options.ip);
  const bool periodic = !options.name.empty();
  bool paused = false;
  auto due = Clock::now();
  sorvik::sim::CommandInput input;
  for (;;) {
    if (periodic && !paused && Clock::now() >= due) {
      announcer.Send(announcement, &error);
      due = Clock::now() + std::chrono::milliseconds(options.intervalMs);
    }
    int waitMs = -1;
    if (periodic && !paused) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(due - Clock::now()).count();
      waitMs = static_cast<int>(left > 0 ? left : 0);
    }
    pollfd fd{input.PollFd(), POLLIN, 0};
    const int ready = poll(&fd, 1, input.PollTimeout(waitMs));
    if (ready < 0 && errno != EINTR) return 1;
    if (ready <= 0) continue;
    std::vector<std::string> lines;
    if (input.Read(&lines) == sorvik::sim::CommandInput::Result::kEnd) return 0;
    for (std::string& line : lines) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!Execute(line, announcer, paused)) return 0;
    }
  }
}
