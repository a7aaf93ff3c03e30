// Requests to the recorder: one served request's round trip with the
// recorder stand-in in another process, and how soon _QxWaitForNewData
// wakes after the recorder signals new data.
//
// Runs in a namespace of its own; starts sorvikrec-standin itself.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "SorvikDll.h"
#include "platform/NamedEvent.h"
#include "platform/ObjectNames.h"
#include "platform/Time.h"

extern char** environ;

namespace {

// The stand-in as a child process; closing its standard input ends it.
class StandIn {
 public:
  StandIn() {
    int fds[2];
    if (pipe(fds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[0], STDIN_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    const std::string program = std::string(SORVIK_BIN_DIR) + "/sorvikrec-standin";
    char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>("--rate=0"), nullptr};
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(fds[0]);
    input_ = fds[1];
  }
  ~StandIn() {
    if (input_ >= 0) close(input_);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
  }
  bool started() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
};

bool WaitUntil(bool (*condition)(), uint32_t ms) {
  const uint32_t start = sorvik::platform::TickCount();
  while (!condition()) {
    if (sorvik::platform::TickCount() - start > ms) return false;
    sorvik::platform::Sleep(1);
  }
  return true;
}

// A request with fields, the RC mutex and a read-back; 5 ms poll steps.
void BM_LoadIniFileRoundTrip(benchmark::State& state) {
  if (_QxDaqActive() && _QxStopAcquisition() != QxSuccess) state.SkipWithError("stop failed");
  for (auto _ : state) {
    if (_QxLoadIniFile("bench.ini") != QxSuccess) {
      state.SkipWithError("request not served");
      break;
    }
  }
}
BENCHMARK(BM_LoadIniFileRoundTrip)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// A request of the 1 ms family (no RC mutex, no fields).
void BM_KeepFileOpenRoundTrip(benchmark::State& state) {
  if (!_QxDaqActive() && _QxStartAcquisition() != QxSuccess) state.SkipWithError("start failed");
  for (auto _ : state) {
    if (_QxKeepFileOpen(true) != QxSuccess) {
      state.SkipWithError("request not served");
      break;
    }
  }
}
BENCHMARK(BM_KeepFileOpenRoundTrip)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// From the set of the data event (done here, as the recorder would) to the
// return of a waiting _QxWaitForNewData.
void BM_WaitForNewDataWakeUp(benchmark::State& state) {
  if (!_QxDaqActive() && _QxStartAcquisition() != QxSuccess) state.SkipWithError("start failed");
  auto data = sorvik::platform::NamedEvent::CreateOrOpen("SORVIKSharedMemoryServerDataAvailable");
  if (!data) {
    state.SkipWithError("no data event");
    return;
  }
  for (auto _ : state) {
    data->Reset();
    uint64_t woke = 0;
    int32_t status = QxError;
    std::thread waiter([&] {
      status = _QxWaitForNewData(5000, nullptr, nullptr, false);
      woke = sorvik::platform::HighResNanos();
    });
    while (data->Waiters() == 0) std::this_thread::yield();
    const uint64_t set = sorvik::platform::HighResNanos();
    data->Set();
    waiter.join();
    if (status != QxSuccess) {
      state.SkipWithError("wait failed");
      break;
    }
    state.SetIterationTime(static_cast<double>(woke - set) / 1e9);
  }
}
BENCHMARK(BM_WaitForNewDataWakeUp)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(2000);

}  // namespace

int main(int argc, char** argv) {
  const std::string ns = "bench" + std::to_string(getpid()) + "_";
  setenv("SORVIK_NAMESPACE", ns.c_str(), 1);
  signal(SIGPIPE, SIG_IGN);
  benchmark::Initialize(&argc, argv);
  int rc = 0;
  {
    StandIn standIn;
    if (!standIn.started() || !WaitUntil([] { return _QxSorvikRunning(); }, 10000)) {
      std::fprintf(stderr, "request_bench: recorder stand-in did not start\n");
      rc = 1;
    } else {
      benchmark::RunSpecifiedBenchmarks();
    }
    _QxCleanupDll();
  }
  benchmark::Shutdown();
  sorvik::platform::RemoveNamespaceObjects();
  return rc;
}
