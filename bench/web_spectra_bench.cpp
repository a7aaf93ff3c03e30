// "QxGetTofSpectrumFromShMem" of a whole buffer of 1 M values (10 segments
// x 100 000 samples) in the four JSON types, each against an anchor timed
// in the same iteration (outside the benchmark's clock):
//
//   Reply/<type>      in process: reader, encoding and the printed reply as
//                     the handler writes it, of the stand-in's data (small
//                     whole numbers) with its mass axis for types 2 and 3
//   EncodeNoisy/<type> the encoding and print alone, of values with many
//                     digits (floats in 0 .. 1000, axis of doubles)
//     anchor for types 0 and 2: std::to_chars of the same values (and x
//     values); for types 1 and 3: a plain base64 loop over the same bytes.
//     Counter "of_anchor" = anchor time / reply time.
//   HttpReply/<type>  from outside: one GET of SorvikWS running as its own
//                     process (with the recorder stand-in); "of_anchor" as
//                     above with the in-process anchor of the same values;
//                     "of_file" = time of a GET of a static file of the
//                     reply's size from the same service / reply time
//   HttpNoisyReply/<type> the same from a second service whose 1 M values
//                     are not whole numbers: one segment of 1 000 000
//                     samples, normalised by 3 waveforms
//   ParallelMemory    8 GETs of type 0 at once; SorvikWS's resident memory
//                     when it had just started, before the 8 GETs (after
//                     the benchmarks that ran before) and after they have
//                     all ended (read 200 ms after the last reply is in),
//                     and again once the idle trim is past (kIdleTrimDelay
//                     and 5 s) without requests
//   Polled/<type>/<ms> the noisy service's reply polled every <ms> ms
//                     beside a static file of its size (see Polled below)
//   IdleMemory        the noisy service's resident memory 60 s after its
//                     last reply
//   Gzip/<type>       gzip of the printed reply
//
// Bytes per second count the spectrum's raw floats (4 MB per reply).
//   web_spectra_bench [--namespace=NAME] [--port=N] [--service=PATH]
//                     [--busy=N] [--benchmark_filter=...]
// (the first four: see Options below).
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "../tests/webservice/support/HttpClient.h"
#include "BenchProcess.h"
#include "SorvikDll.h"
#include "api/ApiDispatcher.h"
#include "api/MethodTable.h"
#include "json/ArrayJson.h"
#include "json/JsonReply.h"
#include "platform/ObjectNames.h"
#include "recorder/RecorderStandIn.h"
#include "replies/ReplyBody.h"
#include "replies/ReplyCompression.h"
#include "replies/ReplyMemory.h"

namespace {

using Clock = std::chrono::steady_clock;
using sorvik::bench::BenchProcess;

constexpr int kSegments = 10;
constexpr int kSamples = 100000;
constexpr size_t kValues = static_cast<size_t>(kSegments) * kSamples;
constexpr int64_t kRawBytes = static_cast<int64_t>(kValues * sizeof(float));

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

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
    std::vector<float> probe(kValues);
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
  std::vector<float> values(kValues);
  if (_QxGetTofSpectrumFromShMem(values.data(), -1, -1, 0, false) != QxSuccess) std::exit(1);
  return values;
}

// The mass axis repeated per segment, as the reply's x values.
std::vector<double> StandInAxis() {
  TheRecorder();
  std::vector<double> axis(kSamples);
  char label[64];
  _QxGetSpecXaxisFromShMem(axis.data(), 1, label, 0.0);
  std::vector<double> x;
  for (int s = 0; s < kSegments; ++s) x.insert(x.end(), axis.begin(), axis.end());
  return x;
}

std::vector<float> NoisySpectrum() {
  std::vector<float> values(kValues);
  uint32_t x = 12345;
  for (float& v : values) {
    x = x * 1664525u + 1013904223u;
    v = static_cast<float>(x >> 8) / 16777216.0f * 1000.0f;
  }
  return values;
}

std::vector<double> NoisyAxis() {
  std::vector<double> x(kValues);
  for (size_t i = 0; i < kValues; ++i) x[i] = 0.25 + 1e-3 * static_cast<double>(i) + 1e-9 * static_cast<double>(i % 7);
  return x;
}

// ---- anchors ----

template <typename T>
size_t ToCharsAll(const std::vector<T>& values, std::vector<char>* out) {
  out->resize(values.size() * 32);
  char* p = out->data();
  for (const T v : values) {
    p = std::to_chars(p, p + 32, v).ptr;
    *p++ = ',';
  }
  return static_cast<size_t>(p - out->data());
}

size_t PlainBase64(const void* bytes, size_t length, std::vector<char>* out) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  out->resize((length + 2) / 3 * 4);
  const auto* in = static_cast<const unsigned char*>(bytes);
  char* o = out->data();
  size_t i = 0;
  for (; i + 3 <= length; i += 3) {
    const uint32_t v = (uint32_t{in[i]} << 16) | (uint32_t{in[i + 1]} << 8) | in[i + 2];
    *o++ = kAlphabet[v >> 18];
    *o++ = kAlphabet[(v >> 12) & 63];
    *o++ = kAlphabet[(v >> 6) & 63];
    *o++ = kAlphabet[v & 63];
  }
  return static_cast<size_t>(o - out->data());
}

// The anchor of `jsonType` over values y and x: its time.
Clock::duration Anchor(int jsonType, const std::vector<float>& y, const std::vector<double>& x) {
  std::vector<char> out;
  const Clock::time_point t0 = Clock::now();
  size_t n = 0;
  switch (jsonType) {
    case 0:
      n = ToCharsAll(y, &out);
      break;
    case 1:
      n = PlainBase64(y.data(), y.size() * sizeof(float), &out);
      break;
    case 2:
      n = ToCharsAll(y, &out) + ToCharsAll(x, &out);
      break;
    default:
      n = PlainBase64(y.data(), y.size() * sizeof(float), &out) +
          PlainBase64(x.data(), x.size() * sizeof(double), &out);
      break;
  }
  benchmark::DoNotOptimize(n);
  benchmark::DoNotOptimize(out.data());
  return Clock::now() - t0;
}

// ---- in process ----

// The printed reply as the handler writes it, in pieces, with the parts
// that are made as they are written made too; its size.
size_t PrintedSize(cJSON* reply) {
  sorvik::ws::ReplyText text;
  if (!text.Print(reply, false)) return 0;
  text.ForEachPart([](std::string_view part) {
    benchmark::DoNotOptimize(part.data());
    return true;
  });
  return text.size();
}

void ReportAnchor(benchmark::State& state, Clock::duration replyTime, Clock::duration anchorTime, size_t bytes) {
  state.SetBytesProcessed(state.iterations() * kRawBytes);
  state.counters["of_anchor"] = Seconds(anchorTime) / Seconds(replyTime);
  state.counters["reply_bytes"] = static_cast<double>(bytes);
}

void Reply(benchmark::State& state) {
  const int jsonType = static_cast<int>(state.range(0));
  TheRecorder();
  const std::vector<float> y = StandInSpectrum();
  const std::vector<double> x = StandInAxis();
  const std::vector<std::string> params = {"-1", "-1", "0", "false", std::to_string(jsonType)};
  Clock::duration replyTime{}, anchorTime{};
  size_t bytes = 0;
  for (auto _ : state) {
    const Clock::time_point t0 = Clock::now();
    sorvik::ws::JsonPtr reply(cJSON_CreateObject());
    sorvik::ws::DispatchApiMethod("QxGetTofSpectrumFromShMem", params, reply.get());
    bytes = PrintedSize(reply.get());
    reply.reset();
    replyTime += Clock::now() - t0;
    state.PauseTiming();
    anchorTime += Anchor(jsonType, y, x);
    state.ResumeTiming();
    if (bytes == 0) {
      state.SkipWithError("reply failed");
      break;
    }
  }
  ReportAnchor(state, replyTime, anchorTime, bytes);
}
BENCHMARK(Reply)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

void EncodeNoisy(benchmark::State& state) {
  const int jsonType = static_cast<int>(state.range(0));
  const std::vector<float> y = NoisySpectrum();
  const std::vector<double> x = NoisyAxis();
  Clock::duration replyTime{}, anchorTime{};
  size_t bytes = 0;
  for (auto _ : state) {
    const Clock::time_point t0 = Clock::now();
    sorvik::ws::JsonPtr reply(cJSON_CreateObject());
    sorvik::ws::AddArrayToJson(y.data(), x.data(), y.size(), jsonType, reply.get(), "data", "mass");
    bytes = PrintedSize(reply.get());
    reply.reset();
    replyTime += Clock::now() - t0;
    state.PauseTiming();
    anchorTime += Anchor(jsonType, y, x);
    state.ResumeTiming();
  }
  ReportAnchor(state, replyTime, anchorTime, bytes);
}
BENCHMARK(EncodeNoisy)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

void Gzip(benchmark::State& state) {
  TheRecorder();
  sorvik::ws::JsonPtr reply(cJSON_CreateObject());
  sorvik::ws::DispatchApiMethod("QxGetTofSpectrumFromShMem", {"-1", "-1", "0", "false", std::to_string(state.range(0))},
                                reply.get());
  std::string text;
  sorvik::ws::PrintJson(reply.get(), false, &text);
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
BENCHMARK(Gzip)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// ---- options ----

// What the caller may set (flags before Google Benchmark's own):
//   --namespace=NAME  prefix of every kernel-object namespace of the run
//                     (default: one not in use, made of the process id and
//                     a random part)
//   --port=N          port of the polled (noisy) service (default 0: a
//                     free one); the other service always takes a free one
//   --service=PATH    the SorvikWS program to ask (default: this build's),
//                     so that an older build can be measured the same way
//   --busy=N          N threads spinning through the whole run: figures
//                     beside load
struct Options {
  std::string ns;
  int port = 0;
  std::string service = std::string(SORVIK_BIN_DIR) + "/SorvikWS";
  int busy = 0;
};

Options& TheOptions() {
  static Options options;
  return options;
}

// True when some kernel object's name in /dev/shm begins with `prefix`.
bool NamespaceInUse(const std::string& prefix) {
  DIR* dir = opendir("/dev/shm");
  if (dir == nullptr) return false;
  bool used = false;
  while (const dirent* entry = readdir(dir)) used = used || std::string(entry->d_name).rfind(prefix, 0) == 0;
  closedir(dir);
  return used;
}

std::string FreeNamespace() {
  std::random_device random;
  for (;;) {
    char part[16];
    std::snprintf(part, sizeof part, "%08x", random());
    const std::string ns = "webspectra" + std::to_string(getpid()) + part + "_";
    if (!NamespaceInUse(ns)) return ns;
  }
}

// Takes this program's own flags out of argv; false on a malformed one.
bool ReadOptions(int* argc, char** argv) {
  Options& o = TheOptions();
  int kept = 1;
  for (int i = 1; i < *argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&](const char* flag) { return arg.rfind(flag, 0) == 0 ? arg.substr(std::strlen(flag)) : ""; };
    if (!value("--namespace=").empty()) {
      o.ns = value("--namespace=");
    } else if (!value("--port=").empty()) {
      o.port = std::atoi(value("--port=").c_str());
    } else if (!value("--service=").empty()) {
      o.service = value("--service=");
    } else if (!value("--busy=").empty()) {
      o.busy = std::atoi(value("--busy=").c_str());
    } else {
      argv[kept++] = argv[i];
      continue;
    }
  }
  *argc = kept;
  if (o.ns.empty()) o.ns = FreeNamespace();
  return o.port >= 0 && o.port < 65536 && o.busy >= 0;
}

// Threads that spin until destroyed.
class BusyLoad {
 public:
  explicit BusyLoad(int threads) {
    for (int i = 0; i < threads; ++i) {
      threads_.emplace_back([this] {
        while (!stop_.load(std::memory_order_relaxed)) {
        }
      });
    }
  }
  ~BusyLoad() {
    stop_ = true;
    for (std::thread& t : threads_) t.join();
  }
  BusyLoad(const BusyLoad&) = delete;
  BusyLoad& operator=(const BusyLoad&) = delete;

 private:
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

// ---- from outside ----

// SorvikWS and the recorder stand-in as processes of their own, in a
// namespace apart from the in-process stand-in's, with the same data.
struct Service {
  std::unique_ptr<BenchProcess> recorder;
  std::unique_ptr<BenchProcess> service;
  std::string ns;
  std::string root;
  std::string query;  // the method and its parameters but the JSON type
  int port = 0;
  double idleMb = 0.0;  // resident memory once started, before any request

  ~Service() {
    service.reset();
    recorder.reset();
    for (const std::string& file : files) unlink(file.c_str());
    rmdir(root.c_str());
    sorvik::bench::RemoveNamespace(ns);
  }

  std::string Url(int jsonType) const {
    return "http://127.0.0.1:" + std::to_string(port) + "/Sorvik?" + query + std::to_string(jsonType);
  }

  // A static file of `bytes` bytes in the document root, made once per
  // size; its URL.
  std::string FileUrl(size_t bytes) {
    const std::string name = "/static" + std::to_string(bytes) + ".txt";
    if (files.insert(root + name).second) {
      FILE* f = std::fopen((root + name).c_str(), "wb");
      const std::string block(4096, 'A');
      for (size_t left = bytes; f != nullptr && left > 0; left -= std::min(left, block.size())) {
        std::fwrite(block.data(), 1, std::min(left, block.size()), f);
      }
      if (f != nullptr) std::fclose(f);
    }
    return "http://127.0.0.1:" + std::to_string(port) + name;
  }

  std::set<std::string> files;
};

// SorvikWS over a stand-in started with `recorderArgs`, in namespace
// TheOptions().ns + `name`, on `port` (0: a free one).
std::unique_ptr<Service> StartService(const std::string& name, std::vector<std::string> recorderArgs, std::string query,
                                      int port) {
  auto s = std::make_unique<Service>();
  const std::string bin = SORVIK_BIN_DIR;
  s->ns = TheOptions().ns + name + "_";
  s->query = std::move(query);
  const std::vector<std::string> env = {"SORVIK_NAMESPACE=" + s->ns};
  recorderArgs.insert(recorderArgs.begin(), bin + "/sorvikrec-standin");
  s->recorder = std::make_unique<BenchProcess>(recorderArgs, env);
  s->recorder->LineWith("ok ready");
  s->recorder->WriteLine("publish 2");
  s->recorder->LineWith("ok publish");
  s->root = "/tmp/" + s->ns + "htdocs";
  mkdir(s->root.c_str(), 0755);
  s->service = std::make_unique<BenchProcess>(
      std::vector<std::string>{TheOptions().service, "-p" + std::to_string(port), "-d" + s->root}, env);
  std::sscanf(s->service->LineWith("Web service running on port").c_str(), "Web service running on port %d", &s->port);
  s->idleMb = sorvik::bench::ResidentMb(s->service->pid());
  return s;
}

std::unique_ptr<Service> theService;
std::unique_ptr<Service> theNoisyService;

Service& TheService() {
  if (theService == nullptr) {
    theService = StartService("ws",
                              {"--NbrSamples=" + std::to_string(kSamples), "--NbrSegments=" + std::to_string(kSegments),
                               "--NbrBufs=2", "--NbrWrites=2", "--NbrPeaks=3", "--rate=0", "--start"},
                              "method=QxGetTofSpectrumFromShMem&p1=-1&p2=-1&p3=0&p4=false&p5=", 0);
  }
  return *theService;
}

// Buffer 0 is full (the stand-in fills buffer 1 next), so its values are
// divided by the 3 waveforms of a buffer.
Service& TheNoisyService() {
  if (theNoisyService == nullptr) {
    theNoisyService = StartService("noisy",
                                   {"--NbrSamples=" + std::to_string(kValues), "--NbrSegments=1", "--NbrBufs=2",
                                    "--NbrWrites=2", "--NbrPeaks=3", "--NbrWaveforms=3", "--rate=0", "--start"},
                                   "method=QxGetTofSpectrumFromShMem&p1=0&p2=0&p3=0&p4=true&p5=", TheOptions().port);
  }
  return *theNoisyService;
}

// GETs of `service`'s reply of `jsonType`, each followed (off the clock)
// by the in-process anchor of y and x and a GET of a static file of the
// reply's size.
void TimeHttpReplies(benchmark::State& state, Service& service, int jsonType, const std::vector<float>& y,
                     const std::vector<double>& x) {
  Clock::duration replyTime{}, anchorTime{}, fileTime{};
  size_t bytes = 0;
  for (auto _ : state) {
    const Clock::time_point t0 = Clock::now();
    const auto response = sorvik::test::HttpGet(service.Url(jsonType));
    replyTime += Clock::now() - t0;
    if (!response || response->body.find("\"result\":4") == std::string::npos) {
      state.SkipWithError("reply failed");
      break;
    }
    bytes = response->body.size();
    state.PauseTiming();
    anchorTime += Anchor(jsonType, y, x);
    const std::string fileUrl = service.FileUrl(bytes);
    const Clock::time_point t1 = Clock::now();
    const auto file = sorvik::test::HttpGet(fileUrl);
    fileTime += Clock::now() - t1;
    if (!file || file->body.size() != bytes) {
      state.SkipWithError("static file failed");
      break;
    }
    state.ResumeTiming();
  }
  ReportAnchor(state, replyTime, anchorTime, bytes);
  state.counters["of_file"] = Seconds(fileTime) / Seconds(replyTime);
}

void HttpReply(benchmark::State& state) {
  const int jsonType = static_cast<int>(state.range(0));
  Service& service = TheService();
  if (service.port == 0) {
    state.SkipWithError("SorvikWS did not start");
    return;
  }
  TimeHttpReplies(state, service, jsonType, StandInSpectrum(), StandInAxis());
}
BENCHMARK(HttpReply)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->UseRealTime();

void HttpNoisyReply(benchmark::State& state) {
  const int jsonType = static_cast<int>(state.range(0));
  Service& service = TheNoisyService();
  if (service.port == 0) {
    state.SkipWithError("SorvikWS did not start");
    return;
  }
  TimeHttpReplies(state, service, jsonType, NoisySpectrum(), NoisyAxis());
}
BENCHMARK(HttpNoisyReply)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Polled/<type>/<ms>: the noisy service's reply of <type> polled as a
// viewer polls it: separate requests, each on a connection of its own and
// <ms> ms after the one before, timed whole from the connect to the last
// byte. Rounds alternate a block of replies with a block of GETs of a
// static file of the reply's size from the same service, so the machine's
// moods fall on both. Counters: over the rounds, the median and minimum of
// the round's ratio (median reply / median file, "ratio_*"), and of the
// reply's and the file's own times. An outside client's figures of the same
// kind come from bench/web_poll.sh.
struct PollPlan {
  int rounds;
  int block;
};

PollPlan PlanFor(std::chrono::milliseconds pause) {
  // About a minute and a half per figure at either pause.
  return pause >= std::chrono::seconds(1) ? PollPlan{9, 1} : PollPlan{13, 5};
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n == 0 ? 0.0 : (n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2.0);
}

double Min(const std::vector<double>& v) { return v.empty() ? 0.0 : *std::min_element(v.begin(), v.end()); }

// A GET on a connection of its own whose body is only counted, so that the
// client's own work weighs as little as it can beside the server's: its
// time from the connect to the last byte in *ms; the body's size, or -1
// when no 200 reply came.
int64_t TimedGet(const std::string& url, double* ms) {
  CURL* curl = curl_easy_init();
  if (curl == nullptr) return -1;
  int64_t bytes = 0;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(
      curl, CURLOPT_WRITEFUNCTION, +[](char*, size_t size, size_t count, void* user) {
        *static_cast<int64_t*>(user) += static_cast<int64_t>(size * count);
        return size * count;
      });
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &bytes);
  // Reads as large as the curl program's, so the client keeps pace as an
  // outside one does (libcurl's own 16 KiB slow it, and with it the file
  // as much as the reply, which hides the service's work in the ratio).
  curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, 100L * 1024);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 30000L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  const Clock::time_point t0 = Clock::now();
  const bool done = curl_easy_perform(curl) == CURLE_OK;
  *ms = Seconds(Clock::now() - t0) * 1e3;
  long status = 0;
  const bool ok = done && curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status == 200;
  curl_easy_cleanup(curl);
  return ok ? bytes : -1;
}

// The median time of `count` GETs of `url`, each after `pause`; false when
// one failed or its body was not `bytes` long.
bool TimedBlock(const std::string& url, int count, std::chrono::milliseconds pause, int64_t bytes,
                std::vector<double>* all, double* median) {
  std::vector<double> times;
  for (int i = 0; i < count; ++i) {
    std::this_thread::sleep_for(pause);
    double ms = 0.0;
    if (TimedGet(url, &ms) != bytes) return false;
    times.push_back(ms);
    all->push_back(ms);
  }
  *median = Median(times);
  return true;
}

void Polled(benchmark::State& state) {
  const int jsonType = static_cast<int>(state.range(0));
  const auto pause = std::chrono::milliseconds(state.range(1));
  Service& service = TheNoisyService();
  if (service.port == 0) {
    state.SkipWithError("SorvikWS did not start");
    return;
  }
  const std::string url = service.Url(jsonType);
  double firstMs = 0.0;
  const int64_t bytes = TimedGet(url, &firstMs);
  if (bytes <= 0) {
    state.SkipWithError("reply failed");
    return;
  }
  const std::string fileUrl = service.FileUrl(static_cast<size_t>(bytes));
  const PollPlan plan = PlanFor(pause);
  std::vector<double> replyMs, fileMs, ratios;
  for (auto _ : state) {
    for (int round = 0; round < plan.rounds; ++round) {
      double reply = 0.0, file = 0.0;
      if (!TimedBlock(url, plan.block, pause, bytes, &replyMs, &reply) ||
          !TimedBlock(fileUrl, plan.block, pause, bytes, &fileMs, &file)) {
        state.SkipWithError("a GET failed");
        return;
      }
      ratios.push_back(reply / file);
    }
  }
  state.counters["reply_bytes"] = static_cast<double>(bytes);
  state.counters["rounds"] = plan.rounds;
  state.counters["ms_med"] = Median(replyMs);
  state.counters["ms_min"] = Min(replyMs);
  state.counters["file_ms_med"] = Median(fileMs);
  state.counters["file_ms_min"] = Min(fileMs);
  state.counters["ratio_med"] = Median(ratios);
  state.counters["ratio_min"] = Min(ratios);
  state.counters["ratio_max"] = *std::max_element(ratios.begin(), ratios.end());
}
BENCHMARK(Polled)
    ->Args({1, 300})
    ->Args({0, 300})
    ->Args({1, 5000})
    ->Args({0, 5000})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The noisy service's resident memory 60 s after its last reply (the
// polled ones, when they ran before), beside what it held once started.
void IdleMemory(benchmark::State& state) {
  Service& service = TheNoisyService();
  if (service.port == 0) {
    state.SkipWithError("SorvikWS did not start");
    return;
  }
  double afterMb = 0.0;
  for (auto _ : state) {
    std::this_thread::sleep_for(std::chrono::seconds(60));
    afterMb = sorvik::bench::ResidentMb(service.service->pid());
  }
  state.counters["rss_idle_MB"] = service.idleMb;
  state.counters["rss_after_60s_MB"] = afterMb;
}
BENCHMARK(IdleMemory)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void ParallelMemory(benchmark::State& state) {
  Service& service = TheService();
  if (service.port == 0) {
    state.SkipWithError("SorvikWS did not start");
    return;
  }
  constexpr int kClients = 8;
  const double before = sorvik::bench::ResidentMb(service.service->pid());
  double after = 0.0;
  double afterAnon = 0.0;    // the service's own heap and stacks
  double afterShared = 0.0;  // the recorder's mappings it reads from
  for (auto _ : state) {
    std::vector<std::thread> clients;
    int failures = 0;
    std::mutex mu;
    for (int c = 0; c < kClients; ++c) {
      clients.emplace_back([&] {
        const auto response = sorvik::test::HttpGet(service.Url(0));
        if (!response || response->status != 200) {
          std::lock_guard<std::mutex> lock(mu);
          ++failures;
        }
      });
    }
    for (auto& t : clients) t.join();
    if (failures != 0) {
      state.SkipWithError("a reply failed");
      break;
    }
    // The replies are in; give the workers a moment to finish their
    // clean-up after the last byte went out.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    after = sorvik::bench::ResidentMb(service.service->pid());
    afterAnon = sorvik::bench::StatusMb(service.service->pid(), "RssAnon:");
    afterShared = sorvik::bench::StatusMb(service.service->pid(), "RssShmem:");
  }
  // What stays once replies have paused past the idle trim.
  std::this_thread::sleep_for(sorvik::ws::kIdleTrimDelay + std::chrono::seconds(5));
  state.counters["rss_after_idle_trim_MB"] = sorvik::bench::ResidentMb(service.service->pid());
  state.counters["rss_idle_MB"] = service.idleMb;
  state.counters["rss_before_MB"] = before;
  state.counters["rss_after_MB"] = after;
  state.counters["rss_after_anon_MB"] = afterAnon;
  state.counters["rss_after_shmem_MB"] = afterShared;
  state.SetBytesProcessed(state.iterations() * kClients * kRawBytes);
}
BENCHMARK(ParallelMemory)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (!ReadOptions(&argc, argv)) {
    std::fprintf(stderr, "web_spectra_bench: bad --port or --busy\n");
    return 1;
  }
  const std::string ns = TheOptions().ns + "inproc_";
  setenv("SORVIK_NAMESPACE", ns.c_str(), 1);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::AddCustomContext("namespace", TheOptions().ns);
  benchmark::AddCustomContext("service", TheOptions().service);
  benchmark::AddCustomContext("busy_threads", std::to_string(TheOptions().busy));
  {
    const BusyLoad load(TheOptions().busy);
    benchmark::RunSpecifiedBenchmarks();
  }
  benchmark::Shutdown();
  _QxCleanupDll();
  TheRecorder().Close();
  sorvik::platform::RemoveNamespaceObjects();
  theService.reset();
  theNoisyService.reset();
  return 0;
}
