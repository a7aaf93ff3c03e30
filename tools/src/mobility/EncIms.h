// The encoded ion-mobility correlator: decodes profiles by circular
// correlation with the binary sequence that encoded them, through FFTs, in
// place, spread over a pool of worker threads.
//
//   CEncIms correlator(CEncIms::Options::FromSystem());
//   correlator.SetupSequence(UnpackSequence(sequence));
//   correlator.MultiCorrelate(profiles, layout, nbrProfiles, 0, 0.0f);
//
// The transforms come from FFTW (single precision) when its library loads
// with all functions the correlator needs, and from kissfft otherwise. The
// plans and buffers are made once per sequence length, the sequence spectrum
// once per sequence, and the pool once per thread count.
//
// Sequence lengths are 2^order - 1 times the oversampling, whose large prime
// factors make transforms of that length slow (kissfft's cost grows with the
// square of a prime factor). So the circular correlation of N samples is
// computed as a linear one: the profile, zero-padded to L = the power of
// two >= 2N - 1, against the sequence laid out to L points so that every
// lag wraps as it would over N. Both are real: FFTW runs real transforms of
// L points; kissfft runs each as a complex transform of L / 2 (in steps of
// cache-sized pieces when long: KissTransform.h) and a pass of our own.
//
// Thread-safety: none. One thread at a time calls into a correlator; the
// chunks of one MultiCorrelate run in parallel on its pool, each on its own
// buffers and profiles, sharing the plans and the sequence spectrum read-only.
#ifndef SORVIK_TOOLS_ENC_IMS_H_
#define SORVIK_TOOLS_ENC_IMS_H_

#include <kiss_fft.h>

#include <cstddef>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "fft/FftwLibrary.h"
#include "fft/KissTransform.h"
#include "mobility/EncImsSequence.h"
#include "threadpool/ThreadPool11.h"

namespace sorvik::tools {

// Complex floats for the transforms. With FFTW they come from
// fftwf_malloc, so plans run on them with FFTW's alignment.
class ComplexBuffer {
 public:
  ComplexBuffer() = default;
  // Throws std::bad_alloc when the memory is not there.
  ComplexBuffer(std::size_t n, const FftwLibrary* fftw);
  ~ComplexBuffer();
  ComplexBuffer(ComplexBuffer&& other) noexcept { swap(other); }
  ComplexBuffer& operator=(ComplexBuffer&& other) noexcept {
    ComplexBuffer gone(std::move(other));
    swap(gone);
    return *this;
  }

  kiss_fft_cpx* data() const { return data_; }
  std::size_t size() const { return size_; }

 private:
  void swap(ComplexBuffer& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    std::swap(fftw_, other.fftw_);
  }

  kiss_fft_cpx* data_ = nullptr;
  std::size_t size_ = 0;
  const FftwLibrary* fftw_ = nullptr;
};

// A contiguous run of profiles correlated by one pool job.
struct ChunkRange {
  int first;
  int count;  // 0 for an empty last chunk
};

// How nbrProfiles profiles are spread over `threads` jobs: with more profiles
// than threads, runs of ceil(nbrProfiles / threads) (the last one shorter,
// possibly empty) when the division leaves a remainder, else runs of
// nbrProfiles / threads; otherwise one profile per job.
// REQUIRES: nbrProfiles >= 1, threads >= 1.
std::vector<ChunkRange> PlanChunks(int nbrProfiles, int threads);

class CEncIms;

// One chunk of a correlation, kept by the correlator until the next one.
struct EncImsJob {
  void* profiles = nullptr;
  int layout = 0;
  int nbrProfiles = 0;
  int n = 0;
  float threshold = 0.0f;
  int first = 0;
  int last = -1;  // first - 1 for an empty chunk
  // L / 2 complex values, and L / 2 + 1.
  kiss_fft_cpx* bufferA = nullptr;
  kiss_fft_cpx* bufferB = nullptr;
  const CEncIms* correlator = nullptr;
  int correlated = 0;  // profiles that passed the threshold
  float scale = 0.0f;  // 1/N
};

class CEncIms {
 public:
  struct Options {
    // Library to load FFTW from; "none" uses kissfft.
    std::string fftwLibrary = kDefaultFftwLibrary;
    // Logical processors; 0 when unknown.
    int coreCount = 0;
    // Complex kissfft lengths from which a transform runs in steps (see
    // KissTransform.h); tests lower it to reach that path at short lengths.
    int kissStepsFrom = KissTransform::kStepsFrom;

    // The setting SORVIK_FFTW_LIBRARY (unset or empty: kDefaultFftwLibrary)
    // and the processors online.
    static Options FromSystem();
  };

  // Loads FFTW unless options.fftwLibrary is "none"; writes "Using FFTW for
  // correlations" when FFTW will be used.
  explicit CEncIms(const Options& options);
  ~CEncIms();
  CEncIms(const CEncIms&) = delete;
  CEncIms& operator=(const CEncIms&) = delete;

  // Makes the sequence current: new plans and buffers when order or
  // oversampling change, a new sequence spectrum when anything changes.
  // Throws std::bad_alloc (or std::runtime_error when FFTW cannot plan);
  // the next call then builds everything again.
  // REQUIRES: 1 <= SequenceLength(d) <= kMaxSequenceLength.
  void SetupSequence(const SequenceDescription& d);

  // Correlates nbrProfiles profiles of N samples in place (layouts as in
  // EncImsProfiles.h) on nbrThreads workers (0: one per processor; never
  // more than the processors), and returns once every chunk has run.
  // A profile whose sum is below N * threshold (single precision; a sum
  // that is not a number counts as below) is written back as it was read,
  // in single precision. Every other sample becomes (|c| - baseline) / N,
  // c the circular correlation with the sequence and baseline the mean of
  // the |c| within one standard deviation of their mean.
  // Throws what a chunk threw, after every chunk has finished.
  // REQUIRES: SetupSequence ran; nbrProfiles >= 1; nbrThreads >= 0;
  // profiles holds the block as the layout says.
  void MultiCorrelate(void* profiles, int layout, int nbrProfiles, int nbrThreads, float threshold);

  // Stops the pool, frees every buffer and plan and unloads FFTW.
  // Destruction does it too; nothing but destruction may follow it.
  void Release();

  bool usingKiss() const { return usingKiss_; }
  int n() const { return n_; }
  const threadpool11::Pool* pool() const { return pool_.get(); }
  const std::vector<EncImsJob>& lastJobs() const { return jobs_; }

 private:
  class FftwPlan {
   public:
    FftwPlan() = default;
    FftwPlan(const FftwLibrary* fftw, fftwf_plan plan) : fftw_(fftw), plan_(plan) {}
    ~FftwPlan() { reset(); }
    FftwPlan(FftwPlan&& other) noexcept : fftw_(other.fftw_), plan_(std::exchange(other.plan_, nullptr)) {}
    FftwPlan& operator=(FftwPlan&& other) noexcept {
      reset();
      fftw_ = other.fftw_;
      plan_ = std::exchange(other.plan_, nullptr);
      return *this;
    }
    fftwf_plan get() const { return plan_; }
    void reset() {
      if (plan_ != nullptr) fftw_->DestroyPlan(std::exchange(plan_, nullptr));
    }

   private:
    const FftwLibrary* fftw_ = nullptr;
    fftwf_plan plan_ = nullptr;
  };

  void CorrelateChunk(EncImsJob& job) const;
  // Correlates the profile in the first N floats of a (L floats, zero past
  // N), using b as work space; the result ends in the first N floats of a.
  void CorrelateProfile(kiss_fft_cpx* a, kiss_fft_cpx* b, float scale) const;
  // Multiplies the real transform of L points whose complex half-length
  // transform is z by the sequence spectrum, and writes the half-length
  // spectrum whose inverse gives the product's inverse real transform; out
  // may be z.
  void MultiplySpectra(const kiss_fft_cpx* z, kiss_fft_cpx* out) const;
  void Forward(kiss_fft_cpx* in, kiss_fft_cpx* out) const;
  void Inverse(kiss_fft_cpx* in, kiss_fft_cpx* out) const;

  void BuildTransforms(int n);
  void ReleaseTransforms();
  int ThreadCount(int nbrThreads) const;
  void EnsurePool(int threads);
  void EnsureThreadBuffers();
  // Zeros the first buffer of every thread from N on, where a call before
  // this one may have left samples.
  void RenewZeroPad();

  int order_ = -1;
  int oversampling_ = -1;
  int tapMask_ = -1;
  int seed_ = -1;
  int n_ = 0;
  int half_ = 0;  // L / 2

  // exp(-2 pi i k / L) for k = 0 .. L / 4.
  std::vector<kiss_fft_cpx> twiddles_;
  // The sequence spectrum at 0 .. L / 2, conjugated, negated and scaled by
  // N / L, so that the product's inverse is minus N times the correlation,
  // as a transform of N points would give.
  std::vector<kiss_fft_cpx> spectrum_;

  // Declared first so that everything made through it goes before it.
  std::unique_ptr<FftwLibrary> fftw_;
  std::unique_ptr<KissTransform> kissForward_;
  std::unique_ptr<KissTransform> kissInverse_;
  ComplexBuffer sequenceIn_;
  ComplexBuffer sequenceOut_;
  ComplexBuffer planIn_;
  ComplexBuffer planOut_;
  FftwPlan sequencePlan_;
  FftwPlan profileForward_;
  FftwPlan profileInverse_;
  bool usingKiss_ = true;
  // FFTW's real transforms run the profiles (profileForward_ is then real to
  // complex, profileInverse_ complex to real).
  bool realPlans_ = false;

  std::vector<std::pair<ComplexBuffer, ComplexBuffer>> threadBuffers_;
  // With real transforms, every first thread buffer holds zeros from this
  // float to L.
  int padFrom_ = 0;
  // After the buffers, so its workers are joined before the buffers go.
  std::unique_ptr<threadpool11::Pool> pool_;
  std::vector<EncImsJob> jobs_;
  int coreCount_ = 0;
  int kissStepsFrom_ = KissTransform::kStepsFrom;
};

}  // namespace sorvik::tools

#endif  // SORVIK_TOOLS_ENC_IMS_H_
