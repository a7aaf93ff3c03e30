// One complex kissfft transform of a power-of-two length and direction,
// unnormalised as kissfft's own.
//
// kissfft walks a long transform with strides that leave the processor's
// caches, which makes a transform of a million points several times slower
// per point than one of a thousand. So from `stepsFrom` points on, a
// transform of n = n1 * n2 points runs in two steps over the data as a
// matrix: n1 kissfft transforms of n2 points down its columns, a twiddle
// factor per element, then n2 transforms of n1 points along its rows; each
// piece is a short transform on contiguous memory.
//
// Thread-safety: immutable after construction; Run may be called from
// several threads at once on different arrays.
#ifndef SORVIK_TOOLS_KISS_TRANSFORM_H_
#define SORVIK_TOOLS_KISS_TRANSFORM_H_

#include <kiss_fft.h>

#include <memory>
#include <vector>

namespace sorvik::tools {

class KissTransform {
 public:
  // Lengths from which transforms run in steps by default.
  static constexpr int kStepsFrom = 1 << 17;

  // Throws std::bad_alloc when kissfft cannot allocate.
  // REQUIRES: n is a power of two >= 1; stepsFrom >= 1.
  KissTransform(int n, bool inverse, int stepsFrom = kStepsFrom);

  // out = the transform of in. in serves as work space and holds no
  // particular values afterwards. Throws std::bad_alloc when the work space
  // of a stepwise transform cannot be had (in and out then hold anything).
  // REQUIRES: in and out hold n values each and do not overlap.
  void Run(kiss_fft_cpx* in, kiss_fft_cpx* out) const;

  int size() const { return n_; }
  bool stepwise() const { return rows_ != nullptr; }

 private:
  struct KissFree {
    void operator()(kiss_fft_state* cfg) const { kiss_fft_free(cfg); }
  };
  using KissConfig = std::unique_ptr<kiss_fft_state, KissFree>;

  void Columns(kiss_fft_cpx* m) const;
  void Rows(const kiss_fft_cpx* m, kiss_fft_cpx* out) const;

  int n_;
  int n1_ = 0;  // columns of the matrix: input index j = j1 + n1 * j2
  int n2_ = 0;  // rows
  KissConfig whole_;
  KissConfig columns_;  // n2 points
  KissConfig rows_;     // n1 points
  // exp(-+2 pi i j1 / n) in double, the step of column j1's twiddles.
  std::vector<double> stepRe_;
  std::vector<double> stepIm_;
};

}  // namespace sorvik::tools

#endif  // SORVIK_TOOLS_KISS_TRANSFORM_H_
