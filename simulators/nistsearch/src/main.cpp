// nistms-standin: plays the NIST MS Search program for the library-search
// client. Installed as "nistms$.exe" in a program folder, it reads
// "autoimp.msd" beside itself, the control file it names and the spectrum
// file, scores the spectrum against its built-in library, writes
// "SRCRESLT.TXT" and then "SRCREADY.TXT" beside itself. Everything it is
// given and reads is logged, in order, to "nistms-standin.log" beside it.
//
// Knobs from the environment:
//   NISTMS_STANDIN_MODE      hang      read, never get ready; end after 30 s
//                            noresult  get ready without a result file
//                            early     hand the search to a child process
//                                      and end at once
//                            lines     write the lines of the file named by
//                                      NISTMS_STANDIN_RESULT as the result
//   NISTMS_STANDIN_DELAY_MS  wait this long before writing the result
//                            (a program that finishes late)
//   NISTMS_STANDIN_HOLD      a path: having read the request, log "held" and
//                            write nothing until that file exists (at most
//                            60 s), so a test decides when the answer comes
//   NISTMS_STANDIN_IGNORE_TERM=1  ignore SIGTERM (only SIGKILL ends it)
// It also logs where its standard input, output and error lead
// ("stdio <fd 0> <fd 1> <fd 2>"). Without arguments (started by hand, not
// by the search) it prints its usage and ends with 2, writing nothing.
#include <limits.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "StandInFiles.h"
#include "StandInLibrary.h"

namespace {

using sorvik::sim::nist::StandInLog;

constexpr int kHangSeconds = 30;
constexpr int kHoldSeconds = 60;

constexpr const char* kUsage =
    "Usage: nistms-standin <arguments as the library search gives them: /instrument [/par=2]>\n"
    "Plays the NIST MS Search program: install it as \"nistms$.exe\" in a folder of its own and\n"
    "name that folder as Path32 in the profile. Started by the search, it reads autoimp.msd\n"
    "beside itself, the control file it names and the spectrum file, scores the spectrum\n"
    "against its built-in library and writes SRCRESLT.TXT, then SRCREADY.TXT, beside itself;\n"
    "it logs its arguments and what it reads to nistms-standin.log beside itself.\n"
    "  --help, -h  this text (nothing is read or written)\n"
    "Knobs from the environment:\n"
    "  NISTMS_STANDIN_MODE=hang      read, never get ready, end after 30 s\n"
    "  NISTMS_STANDIN_MODE=noresult  get ready without a result file\n"
    "  NISTMS_STANDIN_MODE=early     hand the search to a child process and end at once\n"
    "  NISTMS_STANDIN_MODE=lines     write the lines of the file NISTMS_STANDIN_RESULT names\n"
    "  NISTMS_STANDIN_DELAY_MS=N     wait N ms before writing the result\n"
    "  NISTMS_STANDIN_HOLD=PATH      after reading, log \"held\" and wait until PATH exists (60 s at most)\n"
    "  NISTMS_STANDIN_IGNORE_TERM=1  ignore SIGTERM, so only SIGKILL ends it\n";

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

// The folder the program was started from, with a trailing separator.
std::string OwnFolder(const char* argv0) {
  std::string path = argv0 == nullptr ? std::string() : std::string(argv0);
  if (path.find('/') == std::string::npos) {
    char buffer[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    path = n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string("./x");
  }
  return path.substr(0, path.rfind('/') + 1);
}

std::vector<std::string> ResultLines(const std::string& mode, const sorvik::sim::nist::SearchRequest* request,
                                     const StandInLog& log) {
  if (mode == "lines") {
    auto lines = sorvik::sim::nist::ReadLines(Env("NISTMS_STANDIN_RESULT"), log);
    return lines ? *lines : std::vector<std::string>();
  }
  std::vector<std::string> lines = {"Unknown: " + (request != nullptr ? request->name : std::string("?"))};
  if (request == nullptr) return lines;
  const auto hits = sorvik::sim::nist::SearchLibrary(request->spectrum);
  for (size_t k = 0; k < hits.size(); ++k) {
    lines.push_back(sorvik::sim::nist::HitLine(static_cast<int>(k) + 1, hits[k]));
    lines.push_back("    peaks matched: " + std::to_string(hits[k].peaksMatched) + " of " +
                    std::to_string(hits[k].peaksInEntry));
  }
  return lines;
}

int Search(const std::string& folder, const std::string& mode, const StandInLog& log) {
  const auto request = sorvik::sim::nist::ReadRequest(folder, log);
  if (request) log.Line("window " + request->window);
  if (mode == "hang") {
    std::this_thread::sleep_for(std::chrono::seconds(kHangSeconds));
    log.Line("gave up");
    return 0;
  }
  const std::string hold = Env("NISTMS_STANDIN_HOLD");
  if (!hold.empty()) {
    log.Line("held");
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(kHoldSeconds);
    while (access(hold.c_str(), F_OK) != 0 && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    log.Line("released");
  }
  const long delayMs = std::atol(Env("NISTMS_STANDIN_DELAY_MS").c_str());
  if (delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
  if (mode != "noresult") {
    const bool written =
        sorvik::sim::nist::WriteLines(folder + "SRCRESLT.TXT", ResultLines(mode, request ? &*request : nullptr, log));
    log.Line(written ? "wrote SRCRESLT.TXT" : "cannot write SRCRESLT.TXT");
  }
  // The ready file appears only once the result is complete.
  sorvik::sim::nist::WriteLines(folder + "SRCREADY.TXT", {"ready"});
  log.Line("wrote SRCREADY.TXT");
  return 0;
}

// Where descriptor `fd` leads, as /proc shows it.
std::string FdTarget(int fd) {
  char buffer[PATH_MAX];
  const ssize_t n = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), buffer, sizeof buffer - 1);
  return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string("closed");
}

}  // namespace

int main(int argc, char** argv) {
  // Asked for its usage, it touches no file.
  for (int k = 1; k < argc; ++k) {
    if (strcmp(argv[k], "--help") == 0 || strcmp(argv[k], "-h") == 0) {
      std::fputs(kUsage, stdout);
      return 0;
    }
  }
  // The library search always passes its arguments; without them the
  // program was started by hand and would write its files beside itself.
  if (argc < 2) {
    std::fprintf(stderr, "nistms-standin: no arguments: it is started by the library search, not by hand\n%s", kUsage);
    return 2;
  }
  const std::string folder = OwnFolder(argc > 0 ? argv[0] : nullptr);
  const StandInLog log(folder + "nistms-standin.log");
  std::string args = "args";
  for (int k = 1; k < argc; ++k) args += std::string(" ") + argv[k];
  log.Line(args);
  log.Line("pid " + std::to_string(getpid()));
  log.Line("stdio " + FdTarget(0) + " " + FdTarget(1) + " " + FdTarget(2));
  if (Env("NISTMS_STANDIN_IGNORE_TERM") == "1") signal(SIGTERM, SIG_IGN);

  const std::string mode = Env("NISTMS_STANDIN_MODE");
  if (mode == "early") {
    // As when a running instance takes the search over: the started
    // program ends while another process does the work.
    const pid_t child = fork();
    if (child < 0) {
      log.Line("fork failed");
      return 1;
    }
    if (child > 0) return 0;
    log.Line("pid " + std::to_string(getpid()));
  }
  return Search(folder, mode, log);
}
