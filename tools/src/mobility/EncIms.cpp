#include "mobility/EncIms.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <future>
#include <new>
#include <stdexcept>
#include <string>

#include "mobility/EncImsProfiles.h"
#include "platform/Debug.h"

namespace sorvik::tools {

namespace {

// Workers used when neither the caller nor the system gives a count.
constexpr int kFallbackThreads = 4;

fftwf_complex* AsFftw(kiss_fft_cpx* p) { return reinterpret_cast<fftwf_complex*>(p); }

// Half the length of the real transforms that correlate n samples: the
// power of two >= 2n - 1, at least 2, halved.
int HalfLength(int n) {
  int length = 2;
  while (length < 2 * n - 1) length *= 2;
  return length / 2;
}

kiss_fft_cpx Multiply(kiss_fft_cpx a, kiss_fft_cpx b) { return {a.r * b.r - a.i * b.i, a.r * b.i + a.i * b.r}; }
kiss_fft_cpx Conj(kiss_fft_cpx a) { return {a.r, -a.i}; }

// The real transform of L = 2 half points at k and half - k, from the
// complex transform z of their pairs (even sample + i odd sample): fe and fo
// are the transforms of the even and the odd samples at k, w is
// exp(-2 pi i k / L).
struct SplitBins {
  kiss_fft_cpx k;
  kiss_fft_cpx mirror;
};
[[gnu::always_inline]] inline SplitBins SplitRealTransform(const kiss_fft_cpx* z, int half, int k, kiss_fft_cpx w) {
  const kiss_fft_cpx zk = z[k];
  const kiss_fft_cpx zj = z[k == 0 ? 0 : half - k];
  const kiss_fft_cpx fe = {0.5f * (zk.r + zj.r), 0.5f * (zk.i - zj.i)};
  const kiss_fft_cpx fo = {0.5f * (zk.i + zj.i), -0.5f * (zk.r - zj.r)};
  const kiss_fft_cpx wfo = Multiply(w, fo);
  return {{fe.r + wfo.r, fe.i + wfo.i}, {fe.r - wfo.r, -(fe.i - wfo.i)}};
}

}  // namespace

ComplexBuffer::ComplexBuffer(std::size_t n, const FftwLibrary* fftw) : size_(n), fftw_(fftw) {
  const std::size_t bytes = n * sizeof(kiss_fft_cpx);
  void* p = fftw_ != nullptr ? fftw_->Malloc(bytes) : std::malloc(bytes);
  if (p == nullptr) throw std::bad_alloc();
  data_ = static_cast<kiss_fft_cpx*>(p);
}

ComplexBuffer::~ComplexBuffer() {
  if (data_ == nullptr) return;
  if (fftw_ != nullptr) {
    fftw_->Free(data_);
  } else {
    std::free(data_);
  }
}

std::vector<ChunkRange> PlanChunks(int nbrProfiles, int threads) {
  int per = 1;
  int chunks = nbrProfiles;
  if (threads < nbrProfiles) {
    if (nbrProfiles % threads != 0) {
      per = nbrProfiles / threads + 1;
      chunks = nbrProfiles / per + 1;
    } else {
      per = nbrProfiles / threads;
      chunks = threads;
    }
  }
  std::vector<ChunkRange> ranges;
  ranges.reserve(static_cast<std::size_t>(chunks));
  for (int c = 0; c < chunks; ++c) {
    const int first = c * per;
    ranges.push_back({first, std::min(per, nbrProfiles - first)});
  }
  return ranges;
}

CEncIms::Options CEncIms::Options::FromSystem() {
  Options options;
  const char* library = std::getenv("SORVIK_FFTW_LIBRARY");
  if (library != nullptr && library[0] != '\0') options.fftwLibrary = library;
  const long cores = sysconf(_SC_NPROCESSORS_ONLN);
  options.coreCount = cores > 0 ? static_cast<int>(cores) : 0;
  return options;
}

CEncIms::CEncIms(const Options& options) : coreCount_(options.coreCount), kissStepsFrom_(options.kissStepsFrom) {
  if (options.fftwLibrary != "none") fftw_ = FftwLibrary::Load(options.fftwLibrary);
  usingKiss_ = fftw_ == nullptr;
  if (!usingKiss_) platform::DebugOutput("Using FFTW for correlations");
}

CEncIms::~CEncIms() { Release(); }

void CEncIms::Release() {
  // Workers first, then what they worked on, then what FFTW made, then FFTW.
  pool_.reset();
  threadBuffers_.clear();
  jobs_.clear();
  ReleaseTransforms();
  if (fftw_ != nullptr) {
    fftw_->Cleanup();
    fftw_.reset();
  }
  usingKiss_ = true;
  order_ = oversampling_ = tapMask_ = seed_ = -1;
  n_ = 0;
}

void CEncIms::ReleaseTransforms() {
  sequencePlan_.reset();
  profileForward_.reset();
  profileInverse_.reset();
  sequenceIn_ = ComplexBuffer();
  sequenceOut_ = ComplexBuffer();
  spectrum_.clear();
  twiddles_.clear();
  half_ = 0;
  planIn_ = ComplexBuffer();
  planOut_ = ComplexBuffer();
  realPlans_ = false;
  kissForward_.reset();
  kissInverse_.reset();
}

void CEncIms::BuildTransforms(int n) {
  const int half = HalfLength(n);
  const std::size_t size = static_cast<std::size_t>(half);
  const FftwLibrary* fftw = usingKiss_ ? nullptr : fftw_.get();
  sequenceIn_ = ComplexBuffer(size, fftw);
  sequenceOut_ = ComplexBuffer(size, fftw);
  spectrum_.assign(size + 1, kiss_fft_cpx{0.0f, 0.0f});
  twiddles_.resize(size / 2 + 1);
  const double pi = std::acos(-1.0);
  for (std::size_t k = 0; k < twiddles_.size(); ++k) {
    const double angle = -pi * static_cast<double>(k) / static_cast<double>(half);
    twiddles_[k] = {static_cast<float>(std::cos(angle)), static_cast<float>(std::sin(angle))};
  }
  half_ = half;
  n = half;
  if (usingKiss_) {
    kissForward_ = std::make_unique<KissTransform>(n, false, kissStepsFrom_);
    kissInverse_ = std::make_unique<KissTransform>(n, true, kissStepsFrom_);
    return;
  }
  planIn_ = ComplexBuffer(size, fftw);
  sequencePlan_ = FftwPlan(
      fftw, fftw->PlanDft1d(n, AsFftw(sequenceIn_.data()), AsFftw(sequenceOut_.data()), FFTW_FORWARD, FFTW_ESTIMATE));
  realPlans_ = fftw->HasRealTransforms();
  if (realPlans_) {
    // Forward out of place, which leaves the profile's buffer (and its zero
    // pad) as it was; the inverse in place in the spectrum's buffer.
    planOut_ = ComplexBuffer(size + 1, fftw);
    float* samples = reinterpret_cast<float*>(planIn_.data());
    profileForward_ = FftwPlan(fftw, fftw->PlanR2c1d(2 * n, samples, AsFftw(planOut_.data()), FFTW_ESTIMATE));
    profileInverse_ = FftwPlan(fftw, fftw->PlanC2r1d(2 * n, AsFftw(planOut_.data()),
                                                     reinterpret_cast<float*>(planOut_.data()), FFTW_ESTIMATE));
  } else {
    // The profile plans run in place, which FFTW does faster at these lengths.
    profileForward_ = FftwPlan(
        fftw, fftw->PlanDft1d(n, AsFftw(planIn_.data()), AsFftw(planIn_.data()), FFTW_FORWARD, FFTW_ESTIMATE));
    profileInverse_ = FftwPlan(
        fftw, fftw->PlanDft1d(n, AsFftw(planIn_.data()), AsFftw(planIn_.data()), FFTW_BACKWARD, FFTW_ESTIMATE));
  }
  if (sequencePlan_.get() == nullptr || profileForward_.get() == nullptr || profileInverse_.get() == nullptr) {
    throw std::runtime_error("FFTW made no plan for " + std::to_string(n) + " points");
  }
}

void CEncIms::SetupSequence(const SequenceDescription& d) {
  if (d.order != order_ || d.oversampling != oversampling_) {
    // Marked unset first: a failure below leaves nothing that looks usable.
    order_ = oversampling_ = tapMask_ = seed_ = -1;
    n_ = 0;
    ReleaseTransforms();
    const int n = static_cast<int>(SequenceLength(d));
    BuildTransforms(n);
    n_ = n;
    order_ = d.order;
    oversampling_ = d.oversampling;
  }
  if (d.tapMask == tapMask_ && d.seed == seed_) return;
  // The sequence s at 0 .. N-1 and its last N-1 samples again at L-N+1 ..
  // L-1: a lag of -d then meets s[N-d], as in a circular correlation of N.
  std::vector<kiss_fft_cpx> sequence(static_cast<std::size_t>(n_));
  GenerateSequence(d, sequence.data());
  const int length = 2 * half_;
  float* laid = reinterpret_cast<float*>(sequenceIn_.data());
  std::fill(laid, laid + length, 0.0f);
  for (int i = 0; i < n_; ++i) laid[i] = sequence[static_cast<std::size_t>(i)].r;
  for (int back = 1; back < n_; ++back) laid[length - back] = sequence[static_cast<std::size_t>(n_ - back)].r;
  if (usingKiss_) {
    kissForward_->Run(sequenceIn_.data(), sequenceOut_.data());
  } else {
    fftw_->Execute(sequencePlan_.get());
  }
  const float factor = static_cast<float>(static_cast<double>(n_) / length);
  const auto store = [&](int k, kiss_fft_cpx bin) {
    spectrum_[static_cast<std::size_t>(k)] = {-bin.r * factor, bin.i * factor};
  };
  for (int k = 0; k <= half_ / 2; ++k) {
    const SplitBins bins = SplitRealTransform(sequenceOut_.data(), half_, k, twiddles_[static_cast<std::size_t>(k)]);
    store(k, bins.k);
    store(half_ - k, bins.mirror);
  }
  tapMask_ = d.tapMask;
  seed_ = d.seed;
}

int CEncIms::ThreadCount(int nbrThreads) const {
  int threads = nbrThreads == 0 ? coreCount_ : nbrThreads;
  if (coreCount_ > 0 && threads > coreCount_) {
    platform::DebugOutput("CEncIms::MultiCorrelate: more threads specified (" + std::to_string(nbrThreads) +
                          ") than processors available on the system (" + std::to_string(coreCount_) +
                          "). Limiting number threads to number of processors.\n");
    threads = coreCount_;
  }
  return threads == 0 ? kFallbackThreads : threads;
}

void CEncIms::EnsurePool(int threads) {
  if (pool_ != nullptr && pool_->getWorkerCount() == threads) return;
  if (pool_ != nullptr) {
    platform::DebugOutput(
        "CEncIms::MultiCorrelate: supplied nbrThreads missmatch with current thread pool size, creating new thread "
        "pool\n");
    threadBuffers_.clear();
    pool_.reset();
  }
  platform::DebugOutput("CEncIms::MultiCorrelate: creating pool of " + std::to_string(threads) + " threads\n");
  pool_ = std::make_unique<threadpool11::Pool>(static_cast<std::size_t>(threads));
}

void CEncIms::EnsureThreadBuffers() {
  const std::size_t workers = static_cast<std::size_t>(pool_->getWorkerCount());
  const std::size_t n = static_cast<std::size_t>(half_);
  // The spectrum of a real transform has L / 2 + 1 bins.
  if (threadBuffers_.size() == workers &&
      (workers == 0 || (threadBuffers_[0].first.size() == n && threadBuffers_[0].second.size() == n + 1))) {
    return;
  }
  threadBuffers_.clear();
  const FftwLibrary* fftw = usingKiss_ ? nullptr : fftw_.get();
  for (std::size_t w = 0; w < workers; ++w) {
    threadBuffers_.emplace_back(ComplexBuffer(n, fftw), ComplexBuffer(n + 1, fftw));
    std::fill_n(reinterpret_cast<float*>(threadBuffers_.back().first.data()), 2 * n, 0.0f);
  }
  padFrom_ = 0;
}

void CEncIms::RenewZeroPad() {
  // With real transforms nothing writes past a profile's N samples, so the
  // pad is laid when the buffers are made and renewed only where a longer
  // sequence of the same padded length left its samples and results.
  if (realPlans_ && padFrom_ > n_) {
    for (const auto& buffers : threadBuffers_) {
      float* samples = reinterpret_cast<float*>(buffers.first.data());
      std::fill(samples + n_, samples + padFrom_, 0.0f);
    }
  }
  padFrom_ = n_;
}

void CEncIms::MultiCorrelate(void* profiles, int layout, int nbrProfiles, int nbrThreads, float threshold) {
  const int threads = ThreadCount(nbrThreads);
  EnsurePool(threads);
  EnsureThreadBuffers();
  RenewZeroPad();
  const std::vector<ChunkRange> chunks = PlanChunks(nbrProfiles, threads);
  jobs_.assign(chunks.size(), EncImsJob{});
  for (std::size_t c = 0; c < chunks.size(); ++c) {
    EncImsJob& job = jobs_[c];
    job.profiles = profiles;
    job.layout = layout;
    job.nbrProfiles = nbrProfiles;
    job.n = n_;
    job.threshold = threshold;
    job.first = chunks[c].first;
    job.last = chunks[c].first + chunks[c].count - 1;
    job.bufferA = threadBuffers_[c].first.data();
    job.bufferB = threadBuffers_[c].second.data();
    job.correlator = this;
    job.scale = 1.0f / static_cast<float>(n_);
  }
  std::vector<std::future<int>> done;
  done.reserve(jobs_.size());
  try {
    for (EncImsJob& job : jobs_) done.push_back(pool_->enqueueWork([this, &job] { CorrelateChunk(job); }));
  } catch (...) {
    for (std::future<int>& f : done) f.wait();
    throw;
  }
  // No chunk may still touch the caller's profiles when an error is passed on.
  for (std::future<int>& f : done) f.wait();
  for (std::future<int>& f : done) f.get();
}

void CEncIms::CorrelateChunk(EncImsJob& job) const {
  const ProfileBlock block(job.profiles, job.layout, job.nbrProfiles, static_cast<std::size_t>(job.n));
  const float minimumSum = static_cast<float>(job.n) * job.threshold;
  float* samples = reinterpret_cast<float*>(job.bufferA);
  for (int p = job.first; p <= job.last; ++p) {
    const float sum = static_cast<float>(block.Load(p, samples));
    if (sum >= minimumSum) {
      if (!realPlans_) std::fill(samples + job.n, samples + 2 * half_, 0.0f);
      CorrelateProfile(job.bufferA, job.bufferB, job.scale);
      ++job.correlated;
    }
    block.Store(p, samples);
  }
}

// The inverse of (pair transform of the real product) is the product's
// real inverse with even and odd samples as real and imaginary parts.
void CEncIms::MultiplySpectra(const kiss_fft_cpx* z, kiss_fft_cpx* out) const {
  const int half = half_;
  const kiss_fft_cpx* q = spectrum_.data();
  for (int k = 0; k <= half / 2; ++k) {
    const kiss_fft_cpx w = twiddles_[static_cast<std::size_t>(k)];
    const SplitBins x = SplitRealTransform(z, half, k, w);
    const kiss_fft_cpx yk = Multiply(x.k, q[k]);
    const kiss_fft_cpx yj = Multiply(x.mirror, q[half - k]);
    // Even part a, odd part b (times exp(-2 pi i k / L)) of the product.
    const kiss_fft_cpx a = {yk.r + yj.r, yk.i - yj.i};
    const kiss_fft_cpx b = {yk.r - yj.r, yk.i + yj.i};
    const kiss_fft_cpx u = Multiply(Conj(w), b);
    out[k] = {a.r - u.i, a.i + u.r};
    if (k != 0 && k != half - k) {
      const kiss_fft_cpx v = Multiply(w, Conj(b));
      out[half - k] = {a.r - v.i, -a.i + v.r};
    }
  }
}

void CEncIms::CorrelateProfile(kiss_fft_cpx* a, kiss_fft_cpx* b, float scale) const {
  const int n = n_;
  // The product's inverse, whose magnitudes are the correlation.
  const float* c = reinterpret_cast<const float*>(a);
  if (realPlans_) {
    fftw_->ExecuteR2c(profileForward_.get(), reinterpret_cast<float*>(a), AsFftw(b));
    const kiss_fft_cpx* q = spectrum_.data();
    for (int k = 0; k <= half_; ++k) b[k] = Multiply(b[k], q[k]);
    fftw_->ExecuteC2r(profileInverse_.get(), AsFftw(b), reinterpret_cast<float*>(b));
    c = reinterpret_cast<const float*>(b);
  } else {
    // FFTW transforms a in place; kissfft from one buffer into the other.
    kiss_fft_cpx* spectrum = usingKiss_ ? b : a;
    Forward(a, spectrum);
    MultiplySpectra(spectrum, spectrum);
    Inverse(spectrum, a);
  }
  // Sums in four lanes, so that the additions need not wait on each other.
  constexpr int kLanes = 4;
  double sum[kLanes] = {};
  double sumSquares[kLanes] = {};
  int i = 0;
  for (; i + kLanes <= n; i += kLanes) {
    for (int l = 0; l < kLanes; ++l) {
      const double m = std::fabs(c[i + l]);
      sum[l] += m;
      sumSquares[l] += m * m;
    }
  }
  for (; i < n; ++i) {
    const double m = std::fabs(c[i]);
    sum[0] += m;
    sumSquares[0] += m * m;
  }
  const double total = (sum[0] + sum[1]) + (sum[2] + sum[3]);
  const double totalSquares = (sumSquares[0] + sumSquares[1]) + (sumSquares[2] + sumSquares[3]);
  const double mean = total / n;
  // One sample has no spread; nothing lies within it, so no baseline.
  const double spread = n > 1 ? std::sqrt((totalSquares - mean * total) / (n - 1)) : 0.0;
  // Samples near the mean, summed and counted in the same four lanes. A
  // branch per sample mispredicts about half the time, so the test is a
  // factor of 1 or 0 on two lanes at once. A magnitude that is not finite
  // leaves no sample near the mean, so no product here meets one.
  using Double2 = double __attribute__((vector_size(16)));
  using Bits2 = long long __attribute__((vector_size(16)));
  const Double2 meanV = {mean, mean};
  const Double2 spreadV = {spread, spread};
  const Bits2 magnitudeBits = {0x7fffffffffffffffLL, 0x7fffffffffffffffLL};
  const Bits2 oneBits = (Bits2)(Double2{1.0, 1.0});
  const auto nearFactor = [&](Double2 m) {
    const Double2 distance = (Double2)((Bits2)(m - meanV) & magnitudeBits);
    return (Double2)((distance < spreadV) & oneBits);
  };
  Double2 inside01 = {};
  Double2 inside23 = {};
  Double2 count01 = {};
  Double2 count23 = {};
  for (i = 0; i + kLanes <= n; i += kLanes) {
    const Double2 m01 = {std::fabs(c[i]), std::fabs(c[i + 1])};
    const Double2 m23 = {std::fabs(c[i + 2]), std::fabs(c[i + 3])};
    const Double2 near01 = nearFactor(m01);
    const Double2 near23 = nearFactor(m23);
    inside01 += m01 * near01;
    inside23 += m23 * near23;
    count01 += near01;
    count23 += near23;
  }
  double inside[kLanes] = {inside01[0], inside01[1], inside23[0], inside23[1]};
  double count[kLanes] = {count01[0], count01[1], count23[0], count23[1]};
  for (; i < n; ++i) {
    const double m = std::fabs(c[i]);
    if (std::fabs(m - mean) < spread) {
      inside[0] += m;
      count[0] += 1.0;
    }
  }
  const double within = (count[0] + count[1]) + (count[2] + count[3]);
  const double baseline = within > 0 ? ((inside[0] + inside[1]) + (inside[2] + inside[3])) / within : 0.0;
  float* result = reinterpret_cast<float*>(a);
  for (i = 0; i < n; ++i) result[i] = static_cast<float>((std::fabs(c[i]) - baseline) * scale);
}

void CEncIms::Forward(kiss_fft_cpx* in, kiss_fft_cpx* out) const {
  if (usingKiss_) {
    kissForward_->Run(in, out);
  } else {
    fftw_->ExecuteDft(profileForward_.get(), AsFftw(in), AsFftw(out));
  }
}

void CEncIms::Inverse(kiss_fft_cpx* in, kiss_fft_cpx* out) const {
  if (usingKiss_) {
    kissInverse_->Run(in, out);
  } else {
    fftw_->ExecuteDft(profileInverse_.get(), AsFftw(in), AsFftw(out));
  }
}

}  // namespace sorvik::tools
