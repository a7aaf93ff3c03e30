// WebSocket streaming of SorvikWS, with SorvikWS and the recorder stand-in
// (100 000-sample spectra) as processes of their own in a namespace of the
// benchmark's own:
//
//   IdleSlotCpu/<slots>   recorder at 10 buffers/s; SorvikWS's CPU time
//                         (from /proc) over 3 s with <slots> connections
//                         open on the default subscription, less that of
//                         the same service with none open (the anchor,
//                         measured right before): "cpu_per_slot_pct" is
//                         percent of one core per open slot
//   Delivery/<clients>/<rate>  each client subscribed to whole
//                         time-of-flight spectra, for 3 s; the recorder
//                         fills <rate> buffers/s (0: as fast as it can);
//                         "delivered_min" is the smallest share, over the
//                         clients, of the buffers the recorder produced
//                         (its TotalBufsProcessed) that reached the client
//                         (told by the progress of each announcement);
//                         "bare_min" the same share for as many threads of
//                         this process that only wait for each new buffer
//                         as the push thread does, with no work between
//                         waits (the anchor, measured right before)
//
//   ws_stream_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "../tests/webservice/support/WsTestClient.h"
#include "BenchProcess.h"
#include "SorvikDll.h"

namespace {

using sorvik::bench::BenchProcess;
using sorvik::test::WsTestClient;
using Clock = std::chrono::steady_clock;

constexpr int kNbrSamples = 100000;
constexpr int kNbrBufs = 10;
constexpr int kTopRate = 100000;  // the stand-in's highest; it fills as fast as it can
constexpr auto kWindow = std::chrono::seconds(3);

std::string Namespace() { return "wsbench" + std::to_string(getpid()) + "_"; }

// SorvikWS and a stand-in filling `rate` buffers per second.
struct Service {
  std::unique_ptr<BenchProcess> recorder;
  std::unique_ptr<BenchProcess> service;
  std::string root;
  int rate = -1;
  int port = 0;

  ~Service() {
    service.reset();
    recorder.reset();
    _QxCleanupDll();
    if (!root.empty()) rmdir(root.c_str());
  }
};

std::unique_ptr<Service> theService;

Service* ServiceAt(int rate) {
  if (theService != nullptr && theService->rate == rate && theService->port != 0) return theService.get();
  theService.reset();
  auto s = std::make_unique<Service>();
  const std::string bin = SORVIK_BIN_DIR;
  s->rate = rate;
  s->recorder = std::make_unique<BenchProcess>(
      std::vector<std::string>{bin + "/sorvikrec-standin", "--NbrSamples=" + std::to_string(kNbrSamples),
                               "--NbrBufs=" + std::to_string(kNbrBufs), "--rate=" + std::to_string(rate), "--start"});
  s->recorder->LineWith("ok ready");
  s->root = "/tmp/wsbench-htdocs-" + std::to_string(getpid());
  mkdir(s->root.c_str(), 0755);
  s->service =
      std::make_unique<BenchProcess>(std::vector<std::string>{bin + "/SorvikWS", "-p0", "-d" + s->root, "-w64"});
  std::sscanf(s->service->LineWith("Web service running on port").c_str(), "Web service running on port %d", &s->port);
  theService = std::move(s);
  return theService->port != 0 ? theService.get() : nullptr;
}

int32_t BuffersProduced() {
  SharedMemoryDescriptor d{};
  return _QxGetDescriptor(&d) == QxSuccess ? d.TotalBufsProcessed : -1;
}

std::vector<std::unique_ptr<WsTestClient>> Connect(int port, int count, const std::vector<std::string>& commands) {
  std::vector<std::unique_ptr<WsTestClient>> clients;
  for (int i = 0; i < count; ++i) {
    auto c = std::make_unique<WsTestClient>();
    if (!c->Connect(port)) return {};
    for (const std::string& command : commands) {
      if (!c->SendText(command)) return {};
    }
    clients.push_back(std::move(c));
  }
  return clients;
}

double CpuShareOver(pid_t pid, Clock::duration window) {
  const double cpu0 = sorvik::bench::CpuSeconds(pid);
  const Clock::time_point t0 = Clock::now();
  std::this_thread::sleep_for(window);
  const double cpu1 = sorvik::bench::CpuSeconds(pid);
  return (cpu1 - cpu0) / std::chrono::duration<double>(Clock::now() - t0).count();
}

void IdleSlotCpu(benchmark::State& state) {
  const int slots = static_cast<int>(state.range(0));
  Service* service = ServiceAt(10);
  if (service == nullptr) {
    state.SkipWithError("SorvikWS did not start");
    return;
  }
  double perSlot = 0.0;
  double idle = 0.0;
  for (auto _ : state) {
    idle = CpuShareOver(service->service->pid(), kWindow);
    auto clients = Connect(service->port, slots, {});
    if (clients.empty()) {
      state.SkipWithError("no connection");
      return;
    }
    // Let the push threads reach their steady cycle.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const double busy = CpuShareOver(service->service->pid(), kWindow);
    perSlot = (busy - idle) / slots;
    for (auto& c : clients) c->CloseGracefully(std::chrono::seconds(5));
  }
  state.counters["cpu_idle_pct"] = idle * 100.0;
  state.counters["cpu_per_slot_pct"] = perSlot * 100.0;
}
BENCHMARK(IdleSlotCpu)->Arg(1)->Arg(8)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// Reads until `until`, collecting the TotalBufsProcessed of every
// time-of-flight announcement.
void Collect(WsTestClient* client, Clock::time_point until, std::set<int64_t>* seen, std::atomic<bool>* failed) {
  while (Clock::now() < until) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    auto frame = client->ReadDataFrame(std::max(left, std::chrono::milliseconds(1)));
    if (!frame) {
      if (client->Closed()) failed->store(true);
      return;
    }
    if (frame->opcode != 1 || frame->payload.find("\"TofSpectrum\"") == std::string::npos) continue;
    long long bufIndex = 0;
    long long writeIndex = 0;
    const size_t b = frame->payload.find("\"bufIndex\":");
    const size_t w = frame->payload.find("\"writeIndex\":");
    if (b == std::string::npos || w == std::string::npos) continue;
    bufIndex = std::atoll(frame->payload.c_str() + frame->payload.find_first_not_of(" \t", b + 11));
    writeIndex = std::atoll(frame->payload.c_str() + frame->payload.find_first_not_of(" \t", w + 13));
    seen->insert(writeIndex * kNbrBufs + bufIndex + 1);
  }
}

// `count` threads that wait for new data as the push thread does and do
// nothing else, until `until`: the TotalBufsProcessed each saw.
std::vector<std::set<int64_t>> BareWaits(int count, Clock::time_point until) {
  std::vector<std::set<int64_t>> seen(static_cast<size_t>(count));
  std::vector<std::thread> waiters;
  for (auto& s : seen) {
    waiters.emplace_back([&s, until] {
      while (Clock::now() < until) {
        SharedMemoryDescriptor d{};
        if (_QxWaitForNewData(1000, &d, nullptr, true) == QxSuccess) s.insert(d.TotalBufsProcessed);
      }
    });
  }
  for (auto& t : waiters) t.join();
  return seen;
}

// The smallest share, over `seen`, of the buffers after `first` up to
// `last`.
double SmallestShare(const std::vector<std::set<int64_t>>& seen, int32_t first, int32_t last) {
  double smallest = 1.0;
  const double produced = last - first;
  for (const auto& s : seen) {
    const auto inWindow = std::count_if(s.begin(), s.end(), [&](int64_t t) { return t > first && t <= last; });
    smallest = std::min(smallest, static_cast<double>(inWindow) / produced);
  }
  return smallest;
}

void Delivery(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const int rate = state.range(1) == 0 ? kTopRate : static_cast<int>(state.range(1));
  Service* service = ServiceAt(rate);
  if (service == nullptr) {
    state.SkipWithError("SorvikWS did not start");
    return;
  }
  double smallest = 1.0;
  double bare = 1.0;
  double produced = 0.0;
  for (auto _ : state) {
    const int32_t bareFirst = BuffersProduced();
    const auto bareSeen = BareWaits(count, Clock::now() + kWindow);
    const int32_t bareLast = BuffersProduced();
    if (bareFirst < 0 || bareLast <= bareFirst) {
      state.SkipWithError("recorder stopped");
      return;
    }
    bare = std::min(bare, SmallestShare(bareSeen, bareFirst, bareLast));
    auto clients = Connect(service->port, count, {"progress off", "tofSpectrum on"});
    if (clients.empty()) {
      state.SkipWithError("no connection");
      return;
    }
    // Past the first frames (the axis and whatever was under way).
    for (auto& c : clients) c->ReadDataFrame(std::chrono::seconds(5));
    std::vector<std::set<int64_t>> seen(clients.size());
    std::atomic<bool> failed{false};
    const int32_t first = BuffersProduced();
    const Clock::time_point until = Clock::now() + kWindow;
    std::vector<std::thread> readers;
    for (size_t i = 0; i < clients.size(); ++i) {
      readers.emplace_back(Collect, clients[i].get(), until, &seen[i], &failed);
    }
    for (auto& t : readers) t.join();
    const int32_t last = BuffersProduced();
    if (failed.load() || first < 0 || last <= first) {
      state.SkipWithError("stream or recorder stopped");
      return;
    }
    produced = last - first;
    smallest = std::min(smallest, SmallestShare(seen, first, last));
    for (auto& c : clients) c->CloseGracefully(std::chrono::seconds(5));
  }
  state.counters["buffers_per_s"] = produced / std::chrono::duration<double>(kWindow).count();
  state.counters["delivered_min"] = smallest;
  state.counters["bare_min"] = bare;
}
BENCHMARK(Delivery)
    ->Args({1, 0})
    ->Args({4, 0})
    ->Args({8, 0})
    ->Args({1, 1000})
    ->Args({4, 1000})
    ->Args({8, 1000})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  setenv("SORVIK_NAMESPACE", Namespace().c_str(), 1);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  theService.reset();
  sorvik::bench::RemoveNamespace(Namespace());
  return 0;
}
