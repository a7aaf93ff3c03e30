/*
 * Unpacks the caller's two-int sequence description and runs a Fibonacci shift register to produce
 * the oversampled train of 0.0/1.0 samples. SequenceLength gives N, the number of values
 * GenerateSequence writes, so out must hold that many.
 */
#include "mobility/EncImsSequence.h"

#include <bit>

namespace sorvik::tools {

namespace {

constexpr unsigned kOrderBits = 5;
constexpr unsigned kOversamplingBits = 6;
constexpr unsigned kTapMaskBits = 18;

// The cast to unsigned makes a negative packed value shift in zeros, not copies of the sign bit.
// For example, packed = 3 | (2 << 5) gives order 3 and oversampling 2.
unsigned Field(int packed, unsigned shift, unsigned bits) {
  return (static_cast<unsigned>(packed) >> shift) & ((1u << bits) - 1u);
}

}  // namespace

SequenceDescription UnpackSequence(const int* sequence) {
  SequenceDescription d;
  d.order = static_cast<int>(Field(sequence[0], 0, kOrderBits));
  d.oversampling = static_cast<int>(Field(sequence[0], kOrderBits, kOversamplingBits));
  d.tapMask = static_cast<int>(Field(sequence[0], kOrderBits + kOversamplingBits, kTapMaskBits));
  d.seed = sequence[1];
  return d;
}

std::int64_t SequenceLength(const SequenceDescription& d) {
  // 64-bit so that oversampling * (2^31 - 1) cannot overflow. Order 3 with oversampling 2 gives 2
  // * 7 = 14 samples.
  return static_cast<std::int64_t>(d.oversampling) * ((std::int64_t{1} << d.order) - 1);
}

std::uint64_t GenerateSequence(const SequenceDescription& d, kiss_fft_cpx* out) {
  const std::uint64_t bits = (std::uint64_t{1} << d.order) - 1;
  // Casting through uint32 stops a negative int from sign-extending into the upper half of the
  // 64-bit register.
  const std::uint64_t taps = static_cast<std::uint32_t>(d.tapMask);
  std::uint64_t state = static_cast<std::uint32_t>(d.seed);
  kiss_fft_cpx* next = out;
  for (std::uint64_t k = 0; k < bits; ++k) {
    const float sample = (state & 1u) != 0 ? 1.0f : 0.0f;
    for (int r = 0; r < d.oversampling; ++r) {
      next->r = sample;
      next->i = 0.0f;
      ++next;
    }
    // Feedback is the parity of the tapped state bits. It enters at bit `order`, which becomes bit
    // order-1 after the shift, while bit 0, just emitted, drops out.
    const std::uint64_t feedback = static_cast<std::uint64_t>(std::popcount(taps & state) & 1);
    state = (state | (feedback << d.order)) >> 1;
  }
  return state;
}

}  // namespace sorvik::tools
