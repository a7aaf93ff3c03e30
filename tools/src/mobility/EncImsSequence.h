// The pseudo-random binary sequence that encodes an ion-mobility profile.
//
// A caller describes the sequence with two ints: the first packs the order
// (bits 0-4), the oversampling (bits 5-10) and the tap mask (bits 11-28) of
// a Fibonacci shift register, the second is the register's seed. The
// sequence has 2^order - 1 bits, each repeated `oversampling` times, so a
// profile has N = oversampling * (2^order - 1) samples.
//
// Thread-safety: plain functions without state.
#ifndef SORVIK_TOOLS_ENC_IMS_SEQUENCE_H_
#define SORVIK_TOOLS_ENC_IMS_SEQUENCE_H_

#include <kiss_fft.h>

#include <cstdint>

namespace sorvik::tools {

struct SequenceDescription {
  int order = 0;
  int oversampling = 0;
  int tapMask = 0;
  int seed = 0;
};

// Longest sequence the correlator accepts (samples per profile): every
// buffer and plan is N complex floats, several of them per thread.
constexpr std::int64_t kMaxSequenceLength = std::int64_t{1} << 24;

// Unpacks the caller's pair.
// REQUIRES: sequence points to two ints.
SequenceDescription UnpackSequence(const int* sequence);

// oversampling * (2^order - 1); 0 for an order or oversampling of 0.
std::int64_t SequenceLength(const SequenceDescription& d);

// Runs the register from the seed for 2^order - 1 steps and writes each
// output bit as `oversampling` samples (real part 0.0 or 1.0, imaginary 0)
// to out[0..N-1]. Returns the register's state afterwards (the seed again
// for a maximal-length tap mask).
// REQUIRES: out holds SequenceLength(d) values; d.order <= 31.
std::uint64_t GenerateSequence(const SequenceDescription& d, kiss_fft_cpx* out);

}  // namespace sorvik::tools

#endif  // SORVIK_TOOLS_ENC_IMS_SEQUENCE_H_
