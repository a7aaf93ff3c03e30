// "QxGetTofSpectrumFromShMem" for a whole buffer (8 segments x 100 000
// samples), JSON type 0 (numbers) and 1 (base64), with gzip: the reply as
// the service builds it, in process, and its stages apart.
//
//   FullReply/<type>      dispatch (reader + encoding) + printing + gzip
//   Read                  the reader alone
//   Encode/<type>         AddArrayToJson + printing, of the stand-in's data
//   Gzip/<type>           gzip of the printed reply
//   Base64Only            the base64 text alone
//   EncodeNoisy/<type>, GzipNoisy/<type>: the same for values with many
//   digits (the stand-in's are small whole numbers, which print short).
//
// Bytes per second count the spectrum's raw bytes (3.2 MB per reply). The
// share of time in encoding is Encode / FullReply of the same type.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "ApiDispatcher.h"
#include "ArrayJson.h"
#include "JsonReply.h"
#include "MethodTable.h"
#include "ReplyCompression.h"
#include "SorvikDll.h"
#include "platform/ObjectNames.h"
#include "recorder/RecorderStandIn.h"

namespace {

constexpr int kSegments = 8;
constexpr int kSamples = 100000;
constexpr size_t kFloats = static_cast<size_t>(kSegments) * kSamples;
constexpr int64_t kRawBytes = static_cast<int64_t>(kFloats * sizeof(float));

sorvik::sim::RecorderStandIn& TheRecorder() {
  static sorvik::sim::RecorderStandIn* recorder = [] {
    sorvik::sim::RecorderConfig config;
    config.dims.nbrSamples = kSamples;
    config.dims.nbrSegments = kSegments;
    config.dims.nbrBufs = 2;
    config.dims.nbrWrites = 2;
    config.dims.nbrPeaks = 3;
    config.bufferRate = 0.0;
    auto* r = new sorvik::sim::RecorderStandIn(config);
    std::string error;
    if (!r->Open(&error) || !r->StartAcquisition(&error)) {
      std::fprintf(stderr, "web_spectra_bench: stand-in: %s\n", error.c_str());
      std::exit(1);
    }
    r->PublishBuffers(2);
    std::vector<float> probe(kFloats);
    for (int attempt = 0; attempt < 200 && _QxGetTofSpectrumFromShMem(probe.data(), -1, -1, 0, false) != QxSuccess;
         ++attempt) {
      usleep(10000);
    }
    sorvik::ws::BuildMethodTable();
    return r;
  }();
  return *recorder;
}

std::vector<float> StandInSpectrum() {
  TheRecorder();
  std::vector<float> values(kFloats);
  if (_QxGetTofSpectrumFromShMem(values.data(), -1, -1, 0, false) != QxSuccess) std::exit(1);
  return values;
}

std::vector<float> NoisySpectrum() {
  std::vector<float> values(kFloats);
  uint32_t x = 12345;
  for (float& v : values) {
    x = x * 1664525u + 1013904223u;
    v = static_cast<float>(x >> 8) / 16777216.0f * 1000.0f;
  }
  return values;
}

std::string Printed(const std::vector<float>& values, int jsonType) {
  sorvik::ws::JsonPtr reply(cJSON_CreateObject());
  sorvik::ws::AddArrayToJson(values.data(), sorvik::ws::ValueArray(), values.size(), jsonType, reply.get(), "data",
                             "mass");
  std::string text;
  sorvik::ws::PrintJson(reply.get(), false, &text);
  return text;
}

void FullReply(benchmark::State& state) {
  TheRecorder();
  const std::vector<std::string> params = {"-1", "-1", "0", "false", std::to_string(state.range(0))};
  size_t replyBytes = 0;
  size_t gzipBytes = 0;
  for (auto _ : state) {
    sorvik::ws::JsonPtr reply(cJSON_CreateObject());
    sorvik::ws::DispatchApiMethod("QxGetTofSpectrumFromShMem", params, reply.get());
    std::string text;
    sorvik::ws::PrintJson(reply.get(), false, &text);
    const unsigned char* packed = sorvik::ws::CompressReply(sorvik::ws::ReplyEncoding::kGzip, text, &gzipBytes);
    if (packed == nullptr || text.find("\"result\":4") == std::string::npos) {
      state.SkipWithError("reply failed");
      break;
    }
    replyBytes = text.size();
  }
  state.SetBytesProcessed(state.iterations() * kRawBytes);
  state.counters["reply_bytes"] = static_cast<double>(replyBytes);
  state.counters["gzip_bytes"] = static_cast<double>(gzipBytes);
}
BENCHMARK(FullReply)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void Read(benchmark::State& state) {
  TheRecorder();
  std::vector<float> values(kFloats);
  for (auto _ : state) {
    if (_QxGetTofSpectrumFromShMem(values.data(), -1, -1, 0, false) != QxSuccess) {
      state.SkipWithError("reader failed");
      break;
    }
    benchmark::DoNotOptimize(values.data());
  }
  state.SetBytesProcessed(state.iterations() * kRawBytes);
}
BENCHMARK(Read)->Unit(benchmark::kMillisecond);

void EncodeValues(benchmark::State& state, const std::vector<float>& values) {
  const int jsonType = static_cast<int>(state.range(0));
  size_t bytes = 0;
  for (auto _ : state) {
    const std::string text = Printed(values, jsonType);
    bytes = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(state.iterations() * kRawBytes);
  state.counters["reply_bytes"] = static_cast<double>(bytes);
}

void GzipValues(benchmark::State& state, const std::vector<float>& values) {
  const std::string text = Printed(values, static_cast<int>(state.range(0)));
  size_t length = 0;
  for (auto _ : state) {
    if (sorvik::ws::CompressReply(sorvik::ws::ReplyEncoding::kGzip, text, &length) == nullptr) {
      state.SkipWithError("gzip failed");
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * kRawBytes);
  state.counters["gzip_bytes"] = static_cast<double>(length);
}

// The base64 text alone, without the JSON tree and printing around it.
void Base64Only(benchmark::State& state) {
  const std::vector<float> values = StandInSpectrum();
  for (auto _ : state) {
    const std::string text = sorvik::ws::Base64(values.data(), values.size() * sizeof(float));
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(state.iterations() * kRawBytes);
}
BENCHMARK(Base64Only)->Unit(benchmark::kMillisecond);

void Encode(benchmark::State& state) { EncodeValues(state, StandInSpectrum()); }
void Gzip(benchmark::State& state) { GzipValues(state, StandInSpectrum()); }
void EncodeNoisy(benchmark::State& state) { EncodeValues(state, NoisySpectrum()); }
void GzipNoisy(benchmark::State& state) { GzipValues(state, NoisySpectrum()); }
BENCHMARK(Encode)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(Gzip)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(EncodeNoisy)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(GzipNoisy)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  const std::string ns = "webspectrabench" + std::to_string(getpid()) + "_";
  setenv("SORVIK_NAMESPACE", ns.c_str(), 1);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  _QxCleanupDll();
  TheRecorder().Close();
  sorvik::platform::RemoveNamespaceObjects();
  return 0;
}
