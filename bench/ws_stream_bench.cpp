// WebSocket streaming throughput: frames and bytes per second that SorvikWS
// pushes to 1 and 4 clients subscribed to whole time-of-flight spectra,
// with the recorder stand-in filling buffers at its highest rate.
//
// SorvikWS and the stand-in run as processes of their own in a namespace of
// the benchmark's own; each client reads announce + spectrum pairs.
//   ws_stream_bench [--benchmark_min_time=5s]
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "../tests/webservice/streaming/WsTestClient.h"
#include "platform/ObjectNames.h"

extern char** environ;

namespace {

using sorvik::test::WsTestClient;

// A child process whose standard input and output are pipes.
class Child {
 public:
  explicit Child(const std::vector<std::string>& argv) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    input_ = in[1];
    output_ = fdopen(out[0], "r");
  }
  ~Child() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (input_ >= 0) close(input_);
    if (output_ != nullptr) fclose(output_);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // The first output line that contains `part` (empty at the end).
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

constexpr int kNbrSamples = 100000;

struct Service {
  std::unique_ptr<Child> recorder;
  std::unique_ptr<Child> service;
  int port = 0;
};

Service& TheService() {
  static Service* service = [] {
    setenv("SORVIK_NAMESPACE", ("wsbench" + std::to_string(getpid()) + "_").c_str(), 1);
    auto* s = new Service;
    const std::string bin = SORVIK_BIN_DIR;
    s->recorder = std::make_unique<Child>(std::vector<std::string>{
        bin + "/sorvikrec-standin", "--NbrSamples=" + std::to_string(kNbrSamples), "--rate=100000", "--start"});
    s->recorder->LineWith("ok ready");
    const std::string root = "/tmp/wsbench-htdocs-" + std::to_string(getpid());
    mkdir(root.c_str(), 0755);
    s->service = std::make_unique<Child>(std::vector<std::string>{bin + "/SorvikWS", "-p0", "-d" + root, "-w8"});
    std::sscanf(s->service->LineWith("Web service running on port").c_str(), "Web service running on port %d",
                &s->port);
    std::atexit([] {
      delete service;
      sorvik::platform::RemoveNamespaceObjects();
      rmdir(("/tmp/wsbench-htdocs-" + std::to_string(getpid())).c_str());
    });
    return s;
  }();
  return *service;
}

// Each iteration: one spectrum frame pair per client.
void StreamTofSpectra(benchmark::State& state) {
  Service& service = TheService();
  if (service.port == 0) {
    state.SkipWithError("SorvikWS did not start");
    return;
  }
  std::vector<std::unique_ptr<WsTestClient>> clients;
  for (int i = 0; i < state.range(0); ++i) {
    auto c = std::make_unique<WsTestClient>();
    if (!c->Connect(service.port) || !c->SendText("progress off") || !c->SendText("tofSpectrum on")) {
      state.SkipWithError("no connection");
      return;
    }
    clients.push_back(std::move(c));
  }
  int64_t frames = 0;
  int64_t bytes = 0;
  for (auto _ : state) {
    for (auto& c : clients) {
      auto frame = c->ReadDataFrame(std::chrono::seconds(10));
      if (!frame) {
        state.SkipWithError("stream ended");
        return;
      }
      ++frames;
      bytes += static_cast<int64_t>(frame->payload.size());
      if (frame->opcode == 1 && frame->payload.find("\"TofSpectrum\"") == std::string::npos) continue;
      frame = c->ReadDataFrame(std::chrono::seconds(10));
      if (!frame) {
        state.SkipWithError("stream ended");
        return;
      }
      ++frames;
      bytes += static_cast<int64_t>(frame->payload.size());
    }
  }
  state.counters["frames/s"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
  state.counters["bytes/s"] = benchmark::Counter(static_cast<double>(bytes), benchmark::Counter::kIsRate);
  state.counters["spectra/s per client"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  for (auto& c : clients) c->CloseGracefully(std::chrono::seconds(5));
}
BENCHMARK(StreamTofSpectra)->Arg(1)->Arg(4)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(3.0);

}  // namespace

BENCHMARK_MAIN();
