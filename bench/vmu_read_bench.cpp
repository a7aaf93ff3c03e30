// The networked power supply's read cycle: one ReadAllSdo of 100 modules
// (set and monitor value each: 200 SDOs in two requests) against
// sorvikvmu-standin, next to one plain libcurl GET of all 200 names from
// the same stand-in (the same reply bytes in one request), interleaved in
// the same run. Reported: the cycle's time, plain_get_us, and ratio =
// cycle / plain GET.
//
// Starts sorvikvmu-standin itself, with a generated configuration folder.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "networked/NewVmu.h"

extern char** environ;

namespace {

constexpr int kModules = 100;

std::string Sdo(int module, const char* role) {
  char text[16];
  std::snprintf(text, sizeof text, "20%04X%s", module, role);
  return text;
}

std::string WriteConfig() {
  const std::string dir = std::filesystem::temp_directory_path() / ("vmu-read-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream cfg(dir + "/vmu.cfg");
  cfg << "[";
  for (int i = 0; i < kModules; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "M%03d", i);
    cfg << (i > 0 ? ",\n" : "\n") << R"({"ID":")" << name << R"(_SET","TYPE":"SET","CAN":")" << Sdo(i, "0104")
        << R"(","DIGITS":"1","MIN":"-1000","MAX":"1000"},)"
        << "\n"
        << R"({"ID":")" << name << R"(_MON","TYPE":"MON","CAN":")" << Sdo(i, "0204") << R"(","DIGITS":"1"})";
  }
  cfg << "]\n";
  std::ofstream(dir + "/vmu1rc.cfg") << "[]\n";
  return dir;
}

// The stand-in as a child process; its port from its first line.
class StandIn {
 public:
  explicit StandIn(const std::string& configDir) {
    int out[2];
    int in[2];
    if (pipe(out) != 0 || pipe(in) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const std::string program = std::string(SORVIK_BIN_DIR) + "/sorvikvmu-standin";
    const std::string dirArg = "--config-dir=" + configDir;
    char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>("--port=0"),
                    const_cast<char*>(dirArg.c_str()), nullptr};
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    input_ = in[1];
    output_ = fdopen(out[0], "r");
    char line[256];
    if (pid_ > 0 && output_ != nullptr && std::fgets(line, sizeof line, output_) != nullptr) {
      std::sscanf(line, "ok ready port=%d", &port_);
    }
  }
  ~StandIn() {
    if (pid_ > 0) kill(pid_, SIGKILL);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
    if (input_ >= 0) close(input_);
    if (output_ != nullptr) fclose(output_);
  }
  int port() const { return port_; }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  FILE* output_ = nullptr;
  int port_ = 0;
};

size_t Discard(char*, size_t size, size_t count, void*) { return size * count; }

// One GET with a fresh handle, as QxHTTP makes it.
void PlainGet(const std::string& url) {
  CURL* curl = curl_easy_init();
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 5000L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Discard);
  curl_easy_perform(curl);
  curl_easy_cleanup(curl);
}

void BM_ReadAllSdoCycle(benchmark::State& state) {
  static const std::string configDir = WriteConfig();
  StandIn standIn(configDir);
  if (standIn.port() == 0) {
    state.SkipWithError("sorvikvmu-standin did not start");
    return;
  }
  // A frozen clock keeps the device thread's own reads idle: with the
  // update stream up nothing ever gets old.
  sorvik::powersupply::CNewVmu vmu([] { return uint32_t{1000000}; });
  const std::string address = "127.0.0.1:" + std::to_string(standIn.port());
  if (!vmu.Connect(address, 0) || !vmu.webSocketUp()) {
    state.SkipWithError("connect failed");
    return;
  }
  std::string url = "http://" + address + "/cgi-bin/readsdo?";
  for (int i = 0; i < kModules; ++i) url += (i > 0 ? "&" : "") + Sdo(i, "0104") + "&" + Sdo(i, "0204");

  using Clock = std::chrono::steady_clock;
  double plainSeconds = 0;
  double cycleSeconds = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    PlainGet(url);
    const auto t1 = Clock::now();
    benchmark::DoNotOptimize(vmu.ReadAllSdo(false, 0));
    const auto t2 = Clock::now();
    plainSeconds += std::chrono::duration<double>(t1 - t0).count();
    const double cycle = std::chrono::duration<double>(t2 - t1).count();
    cycleSeconds += cycle;
    state.SetIterationTime(cycle);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["plain_get_us"] = plainSeconds / n * 1e6;
  state.counters["ratio"] = plainSeconds > 0 ? cycleSeconds / plainSeconds : 0;
}
BENCHMARK(BM_ReadAllSdoCycle)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
