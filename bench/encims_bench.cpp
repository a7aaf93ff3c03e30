// Encoded ion-mobility correlation: one long profile per call through FFTW
// and through kissfft, against a plain FFTW forward plus inverse transform
// of the same length and, as a ratio, against FFTW's real transforms of the
// padded length the correlator uses; and the throughput of a block of short
// profiles over 1 to nproc threads.
//
// The correlator's transforms have power-of-two lengths whatever N is, so
// the kissfft path runs the prime lengths 2^17 - 1 and 2^19 - 1 as well.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <fftw3.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "AnchorRatio.h"
#include "QxEncIms.h"

namespace {

// Maximal tap masks of the register for each order used here.
int TapMask(int order) {
  switch (order) {
    case 12:
      return 0x53;
    case 16:
      return 0x2D;
    case 17:
      return 0x9;
    case 18:
      return 0x27;
    case 19:
      return 0x27;
    default:
      return 0x9;  // order 20
  }
}

std::array<int, 2> Sequence(int order) { return {order | (1 << 5) | (TapMask(order) << 11), 1}; }

std::vector<float> Profile(int n, unsigned salt) {
  std::vector<float> p(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) p[i] = 1.0f + static_cast<float>((i * 7919u + salt) % 1000u) * 0.01f;
  return p;
}

// The correlator reads the FFT setting when it is made, so a change of
// backend makes a new one.
void UseKissfft(bool kiss) {
  static int current = -1;
  if (current == static_cast<int>(kiss)) return;
  if (kiss) {
    setenv("SORVIK_FFTW_LIBRARY", "none", 1);
  } else {
    unsetenv("SORVIK_FFTW_LIBRARY");
  }
  (void)_QxEncImsCleanup();
  current = kiss;
}

// One profile of the order given by the first argument on the backend asked
// for; the first call makes the plans, buffers and sequence spectrum.
struct OneProfile {
  OneProfile(int order, bool kiss) : n((1 << order) - 1), sequence(Sequence(order)), input(Profile(n, 1)) {
    UseKissfft(kiss);
    profile = input;
    ready = _QxEncImsCorrelateProfile(profile.data(), 2, sequence.data()) == QxSuccess;
  }
  void Restore() { std::memcpy(profile.data(), input.data(), input.size() * sizeof(float)); }
  void Correlate() {
    _QxEncImsCorrelateProfile(profile.data(), 2, sequence.data());
    benchmark::DoNotOptimize(profile.data());
  }

  int n;
  std::array<int, 2> sequence;
  std::vector<float> input;
  std::vector<float> profile;
  bool ready = false;
};

void CorrelateOneProfile(benchmark::State& state, bool kiss) {
  OneProfile one(static_cast<int>(state.range(0)), kiss);
  if (!one.ready) {
    state.SkipWithError("correlation failed");
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    one.Restore();
    state.ResumeTiming();
    one.Correlate();
  }
  state.counters["N"] = one.n;
}

void CorrelateFftw(benchmark::State& state) { CorrelateOneProfile(state, false); }
void CorrelateKissfft(benchmark::State& state) { CorrelateOneProfile(state, true); }

// The anchor: what two transforms of the same length cost in FFTW itself.
void PlainFftwTransforms(benchmark::State& state) {
  void* lib = dlopen("libfftw3f.so.3", RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) {
    state.SkipWithError("libfftw3f.so.3 not found");
    return;
  }
  auto fMalloc = reinterpret_cast<void* (*)(size_t)>(dlsym(lib, "fftwf_malloc"));
  auto fFree = reinterpret_cast<void (*)(void*)>(dlsym(lib, "fftwf_free"));
  auto fPlan = reinterpret_cast<fftwf_plan (*)(int, fftwf_complex*, fftwf_complex*, int, unsigned)>(
      dlsym(lib, "fftwf_plan_dft_1d"));
  auto fExecute = reinterpret_cast<void (*)(fftwf_plan)>(dlsym(lib, "fftwf_execute"));
  auto fDestroy = reinterpret_cast<void (*)(fftwf_plan)>(dlsym(lib, "fftwf_destroy_plan"));
  const int n = (1 << state.range(0)) - 1;
  auto* a = static_cast<fftwf_complex*>(fMalloc(sizeof(fftwf_complex) * static_cast<size_t>(n)));
  auto* b = static_cast<fftwf_complex*>(fMalloc(sizeof(fftwf_complex) * static_cast<size_t>(n)));
  fftwf_plan forward = fPlan(n, a, b, FFTW_FORWARD, FFTW_ESTIMATE);
  fftwf_plan inverse = fPlan(n, b, a, FFTW_BACKWARD, FFTW_ESTIMATE);
  const std::vector<float> input = Profile(n, 1);
  for (int i = 0; i < n; ++i) {
    a[i][0] = input[i];
    a[i][1] = 0.0f;
  }
  for (auto _ : state) {
    fExecute(forward);
    fExecute(inverse);
    benchmark::DoNotOptimize(a[0][0]);
  }
  fDestroy(forward);
  fDestroy(inverse);
  fFree(a);
  fFree(b);
  dlclose(lib);
  state.counters["N"] = n;
}

// The anchor of the ratios: FFTW at its best on the correlator's own work.
// A circular correlation of N samples is a linear one of the profile
// zero-padded to L, the power of two >= 2N - 1, so the anchor is a real
// transform of L points, a product with a spectrum made once, and the real
// inverse, planned with FFTW_ESTIMATE as the correlator plans; the pad stays
// zero (the inverse writes elsewhere), so a call only copies the N samples.
class BareFftwCorrelation {
 public:
  explicit BareFftwCorrelation(int n) : n_(n) {
    length_ = 2;
    while (length_ < 2 * n - 1) length_ *= 2;
    bins_ = length_ / 2 + 1;
    lib_ = dlopen("libfftw3f.so.3", RTLD_NOW | RTLD_LOCAL);
    if (lib_ == nullptr) return;
    fMalloc_ = reinterpret_cast<void* (*)(size_t)>(dlsym(lib_, "fftwf_malloc"));
    fFree_ = reinterpret_cast<void (*)(void*)>(dlsym(lib_, "fftwf_free"));
    auto r2c =
        reinterpret_cast<fftwf_plan (*)(int, float*, fftwf_complex*, unsigned)>(dlsym(lib_, "fftwf_plan_dft_r2c_1d"));
    auto c2r =
        reinterpret_cast<fftwf_plan (*)(int, fftwf_complex*, float*, unsigned)>(dlsym(lib_, "fftwf_plan_dft_c2r_1d"));
    fExecute_ = reinterpret_cast<void (*)(fftwf_plan)>(dlsym(lib_, "fftwf_execute"));
    fDestroy_ = reinterpret_cast<void (*)(fftwf_plan)>(dlsym(lib_, "fftwf_destroy_plan"));
    const size_t length = static_cast<size_t>(length_);
    real_ = static_cast<float*>(fMalloc_(sizeof(float) * length));
    out_ = static_cast<float*>(fMalloc_(sizeof(float) * length));
    spectrum_ = static_cast<fftwf_complex*>(fMalloc_(sizeof(fftwf_complex) * static_cast<size_t>(bins_)));
    sequence_ = static_cast<fftwf_complex*>(fMalloc_(sizeof(fftwf_complex) * static_cast<size_t>(bins_)));
    forward_ = r2c(length_, real_, spectrum_, FFTW_ESTIMATE);
    inverse_ = c2r(length_, spectrum_, out_, FFTW_ESTIMATE);
    std::memset(real_, 0, sizeof(float) * length);
    for (int i = 0; i < n; ++i) real_[i] = static_cast<float>((i * 31) % 2);
    fExecute_(forward_);
    for (int k = 0; k < bins_; ++k) {
      sequence_[k][0] = spectrum_[k][0];
      sequence_[k][1] = -spectrum_[k][1];
    }
  }
  ~BareFftwCorrelation() {
    if (lib_ == nullptr) return;
    fDestroy_(forward_);
    fDestroy_(inverse_);
    fFree_(real_);
    fFree_(out_);
    fFree_(spectrum_);
    fFree_(sequence_);
    dlclose(lib_);
  }
  bool ok() const { return lib_ != nullptr; }
  int length() const { return length_; }
  void Run(const std::vector<float>& profile) {
    std::memcpy(real_, profile.data(), sizeof(float) * static_cast<size_t>(n_));
    fExecute_(forward_);
    for (int k = 0; k < bins_; ++k) {
      const float re = spectrum_[k][0] * sequence_[k][0] - spectrum_[k][1] * sequence_[k][1];
      const float im = spectrum_[k][0] * sequence_[k][1] + spectrum_[k][1] * sequence_[k][0];
      spectrum_[k][0] = re;
      spectrum_[k][1] = im;
    }
    fExecute_(inverse_);
    benchmark::DoNotOptimize(out_[0]);
  }

 private:
  int n_;
  int length_ = 0;
  int bins_ = 0;
  void* lib_ = nullptr;
  void* (*fMalloc_)(size_t) = nullptr;
  void (*fFree_)(void*) = nullptr;
  void (*fExecute_)(fftwf_plan) = nullptr;
  void (*fDestroy_)(fftwf_plan) = nullptr;
  float* real_ = nullptr;
  float* out_ = nullptr;
  fftwf_complex* spectrum_ = nullptr;
  fftwf_complex* sequence_ = nullptr;
  fftwf_plan forward_ = nullptr;
  fftwf_plan inverse_ = nullptr;
};

// One profile through the export (FFTW or kissfft) beside the bare FFTW
// correlation of the same length; both start from a fresh copy of the
// profile.
void CorrelationVsBareFftw(benchmark::State& state) {
  const int order = static_cast<int>(state.range(0));
  OneProfile one(order, state.range(1) != 0);
  BareFftwCorrelation bare(one.n);
  if (!bare.ok() || !one.ready) {
    state.SkipWithError("no correlation");
    return;
  }
  sorvik::bench::CompareWithAnchor(
      state, order < 18 ? 20 : 2,
      [&] {
        one.Restore();
        one.Correlate();
      },
      [&] { bare.Run(one.input); });
  state.counters["N"] = one.n;
  state.counters["L"] = bare.length();
}

// 256 profiles of order 12 (N = 4095) per call.
void BlockThroughput(benchmark::State& state) {
  UseKissfft(state.range(1) != 0);
  constexpr int kProfiles = 256;
  constexpr int kOrder = 12;
  const int n = (1 << kOrder) - 1;
  const int threads = static_cast<int>(state.range(0));
  std::array<int, 2> sequence = Sequence(kOrder);
  std::vector<float> input;
  for (int p = 0; p < kProfiles; ++p) {
    const std::vector<float> one = Profile(n, static_cast<unsigned>(p));
    input.insert(input.end(), one.begin(), one.end());
  }
  std::vector<float> block = input;
  if (_QxEncImsCorrelateMultiProfiles(block.data(), 3, kProfiles, threads, 0.0f, 2, sequence.data()) != QxSuccess) {
    state.SkipWithError("correlation failed");
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    std::memcpy(block.data(), input.data(), input.size() * sizeof(float));
    state.ResumeTiming();
    _QxEncImsCorrelateMultiProfiles(block.data(), 3, kProfiles, threads, 0.0f, 2, sequence.data());
    benchmark::DoNotOptimize(block.data());
  }
  state.SetItemsProcessed(state.iterations() * kProfiles);
}

void ThreadCounts(benchmark::internal::Benchmark* b) {
  const long cores = sysconf(_SC_NPROCESSORS_ONLN);
  for (int kiss = 0; kiss <= 1; ++kiss) {
    for (long t = 1; t <= cores; ++t) b->Args({t, kiss});
  }
}

}  // namespace

BENCHMARK(PlainFftwTransforms)->DenseRange(16, 20)->Unit(benchmark::kMillisecond);
BENCHMARK(CorrelateFftw)->DenseRange(16, 20)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(CorrelateKissfft)->DenseRange(16, 20)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(CorrelationVsBareFftw)
    ->ArgsProduct({{16, 20}, {0, 1}})
    ->ArgNames({"order", "kiss"})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BlockThroughput)
    ->Apply(ThreadCounts)
    ->ArgNames({"threads", "kiss"})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
