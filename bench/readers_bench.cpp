// A whole time-of-flight buffer (8 segments x 100 000 samples) read with
// _QxGetTofSpectrumFromShMem, against a plain memcpy of the same bytes from
// the same mapping. The recorder stand-in runs in this process, in a
// namespace of its own.
//
// Compare the two times of one run: the reader adds the recorder tests, the
// descriptor copy and the spectrum lock to the copy itself.
//
// PushThreadRead: the read of SorvikWS's push thread, one normalised
// segment (100 000 samples) of a full buffer, with the memcpy of the same
// bytes timed in the same iteration off the clock; "memcpy_of_read" is the
// reader's time over the memcpy's.
//
// PushThreadExport: the whole export call as SorvikWS's push thread makes it
// (_QxGetTofSpectrumFromShMem of segment 0 of the newest buffer, normalised,
// into the array it reuses: library gate, recorder test, descriptor, the
// spectrum lock and the copy) beside memcpy of the same 100 000 floats from
// the same mapping into an array of its own, in alternating batches
// (AnchorRatio.h); "ratio" is the export's time over the memcpy's.
//
// SystemCallFloor: the same memcpy preceded by one lock probe on a file
// (fcntl F_OFD_GETLK, the system call with which an export tested that the
// recorder still lives before the life sign's word told it without one),
// beside the plain memcpy: what one system call per export would cost on
// this machine (the call itself and the TLB it leaves cold for the copy), a
// floor the ratio above would have again if the export made one.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "AnchorRatio.h"
#include "SorvikDll.h"
#include "platform/ObjectNames.h"
#include "recorder/RecorderStandIn.h"

namespace {

constexpr int kSegments = 8;
constexpr int kSamples = 100000;
constexpr size_t kFloats = static_cast<size_t>(kSegments) * kSamples;

struct Recorder {
  std::unique_ptr<sorvik::sim::RecorderStandIn> standIn;
  const float* view = nullptr;  // buffer 0 as the library mapped it
};

Recorder& TheRecorder() {
  static Recorder* recorder = [] {
    auto* r = new Recorder();
    sorvik::sim::RecorderConfig config;
    config.dims.nbrSamples = kSamples;
    config.dims.nbrSegments = kSegments;
    config.dims.nbrBufs = 2;
    config.dims.nbrWrites = 2;
    config.dims.nbrPeaks = 3;
    config.bufferRate = 0.0;
    r->standIn = std::make_unique<sorvik::sim::RecorderStandIn>(config);
    std::string error;
    if (!r->standIn->Open(&error) || !r->standIn->StartAcquisition(&error)) {
      std::fprintf(stderr, "readers_bench: stand-in: %s\n", error.c_str());
      std::exit(1);
    }
    r->standIn->PublishBuffers(2);
    SharedMemoryPointers pointers;
    for (int attempt = 0; attempt < 200 && _QxGetSharedMemory(&pointers, false) != QxSuccess; ++attempt) usleep(10000);
    if (pointers.TofBufferViews == nullptr) {
      std::fprintf(stderr, "readers_bench: buffers not mapped\n");
      std::exit(1);
    }
    r->view = pointers.TofBufferViews[0];
    return r;
  }();
  return *recorder;
}

void TofSpectrumWholeBuffer(benchmark::State& state) {
  TheRecorder();
  std::vector<float> out(kFloats);
  for (auto _ : state) {
    if (_QxGetTofSpectrumFromShMem(out.data(), -1, -1, 0, false) != QxSuccess) {
      state.SkipWithError("reader failed");
      break;
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kFloats * sizeof(float)));
}
BENCHMARK(TofSpectrumWholeBuffer)->Unit(benchmark::kMicrosecond);

void MemcpyWholeBuffer(benchmark::State& state) {
  const float* view = TheRecorder().view;
  std::vector<float> out(kFloats);
  for (auto _ : state) {
    std::memcpy(out.data(), view, kFloats * sizeof(float));
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kFloats * sizeof(float)));
}
BENCHMARK(MemcpyWholeBuffer)->Unit(benchmark::kMicrosecond);

void PushThreadRead(benchmark::State& state) {
  const float* view = TheRecorder().view;
  std::vector<float> out(kSamples);
  std::vector<float> copy(kSamples);
  using Clock = std::chrono::steady_clock;
  Clock::duration readTime{}, copyTime{};
  for (auto _ : state) {
    const Clock::time_point t0 = Clock::now();
    if (_QxGetTofSpectrumFromShMem(out.data(), 0, 0, 0, true) != QxSuccess) {
      state.SkipWithError("reader failed");
      break;
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
    readTime += Clock::now() - t0;
    state.PauseTiming();
    const Clock::time_point t1 = Clock::now();
    std::memcpy(copy.data(), view, kSamples * sizeof(float));
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
    copyTime += Clock::now() - t1;
    state.ResumeTiming();
  }
  state.counters["memcpy_of_read"] =
      std::chrono::duration<double>(readTime).count() / std::chrono::duration<double>(copyTime).count();
  state.counters["read_us"] =
      std::chrono::duration<double, std::micro>(readTime).count() / static_cast<double>(state.iterations());
  state.counters["memcpy_us"] =
      std::chrono::duration<double, std::micro>(copyTime).count() / static_cast<double>(state.iterations());
}
BENCHMARK(PushThreadRead)->Unit(benchmark::kMicrosecond);

void PushThreadExport(benchmark::State& state) {
  const float* view = TheRecorder().view;
  SharedMemoryDescriptor d{};
  if (_QxGetDescriptor(&d) != QxSuccess || d.NbrBufs <= 0) {
    state.SkipWithError("no descriptor");
    return;
  }
  const int32_t newest = static_cast<int32_t>((static_cast<int64_t>(d.TotalBufsProcessed) - 1) % d.NbrBufs);
  SharedMemoryPointers pointers{};
  _QxGetSharedMemory(&pointers, false);
  const float* source = pointers.TofBufferViews != nullptr ? pointers.TofBufferViews[newest] : view;
  std::vector<float> out(kSamples);
  std::vector<float> copy(kSamples);
  bool failed = false;
  sorvik::bench::CompareWithAnchor(
      state, 200,
      [&] {
        failed = failed || _QxGetTofSpectrumFromShMem(out.data(), 0, 0, newest, true) != QxSuccess;
        benchmark::DoNotOptimize(out.data());
      },
      [&] {
        std::memcpy(copy.data(), source, kSamples * sizeof(float));
        benchmark::DoNotOptimize(copy.data());
      });
  if (failed) state.SkipWithError("reader failed");
}
BENCHMARK(PushThreadExport)->Iterations(1)->Unit(benchmark::kMillisecond);

void SystemCallFloor(benchmark::State& state) {
  const float* view = TheRecorder().view;
  std::vector<float> out(kSamples);
  std::vector<float> copy(kSamples);
  FILE* file = std::tmpfile();
  if (file == nullptr) {
    state.SkipWithError("no file");
    return;
  }
  const int fd = fileno(file);
  sorvik::bench::CompareWithAnchor(
      state, 200,
      [&] {
        struct flock probe {};
        probe.l_type = F_WRLCK;
        probe.l_whence = SEEK_SET;
        probe.l_start = 17;
        fcntl(fd, F_OFD_GETLK, &probe);
        std::memcpy(out.data(), view, kSamples * sizeof(float));
        benchmark::DoNotOptimize(out.data());
      },
      [&] {
        std::memcpy(copy.data(), view, kSamples * sizeof(float));
        benchmark::DoNotOptimize(copy.data());
      });
  std::fclose(file);
}
BENCHMARK(SystemCallFloor)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  const std::string ns = "readersbench" + std::to_string(getpid()) + "_";
  setenv("SORVIK_NAMESPACE", ns.c_str(), 1);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  _QxCleanupDll();
  TheRecorder().standIn->Close();
  sorvik::platform::RemoveNamespaceObjects();
  return 0;
}
