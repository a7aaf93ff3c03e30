// Reference values for the correlator tests, computed here in double
// precision from first principles rather than through the code under test.
#ifndef SORVIK_TESTS_TOOLS_ENC_IMS_TEST_DATA_H_
#define SORVIK_TESTS_TOOLS_ENC_IMS_TEST_DATA_H_

#include <array>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace sorvik::test {

struct SequenceCase {
  int order;
  int oversampling;
  int tapMask;
  int seed;
};

// The caller's packed pair.
inline std::array<int, 2> PackSequence(const SequenceCase& c) {
  return {c.order | (c.oversampling << 5) | (c.tapMask << 11), c.seed};
}

inline int LengthOf(const SequenceCase& c) { return c.oversampling * ((1 << c.order) - 1); }

// The register's output: the low bit leaves, the parity of the tapped bits
// enters at the top.
inline std::vector<double> SequenceSamples(const SequenceCase& c) {
  std::vector<double> out;
  unsigned state = static_cast<unsigned>(c.seed);
  for (int k = 0; k < (1 << c.order) - 1; ++k) {
    for (int r = 0; r < c.oversampling; ++r) out.push_back(state & 1u);
    unsigned parity = 0;
    for (unsigned t = static_cast<unsigned>(c.tapMask) & state; t != 0; t >>= 1) parity ^= t & 1u;
    state = (state | (parity << c.order)) >> 1;
  }
  return out;
}

// |circular cross-correlation| scaled by N, less the mean of the values
// within one standard deviation of the mean, over N.
inline std::vector<double> ReferenceCorrelation(const std::vector<double>& profile, const std::vector<double>& seq) {
  const size_t n = profile.size();
  std::vector<double> m(n);
  double sum = 0.0;
  double sumSquares = 0.0;
  for (size_t k = 0; k < n; ++k) {
    double c = 0.0;
    for (size_t j = 0; j < n; ++j) c += profile[(j + k) % n] * seq[j];
    m[k] = static_cast<double>(n) * std::fabs(c);
    sum += m[k];
    sumSquares += m[k] * m[k];
  }
  const double mean = sum / static_cast<double>(n);
  const double spread = n > 1 ? std::sqrt((sumSquares - mean * sum) / static_cast<double>(n - 1)) : 0.0;
  double inside = 0.0;
  int count = 0;
  for (double v : m) {
    if (std::fabs(v - mean) < spread) {
      inside += v;
      ++count;
    }
  }
  const double baseline = count > 0 ? inside / count : 0.0;
  for (double& v : m) v = (v - baseline) / static_cast<double>(n);
  return m;
}

// Deterministic noisy profile: counts of an encoded drift-time peak over a
// background, as single-precision values.
inline std::vector<float> NoisyProfile(const std::vector<double>& seq, int shift, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> noise(0.0f, 2.0f);
  const size_t n = seq.size();
  std::vector<float> p(n);
  for (size_t i = 0; i < n; ++i) {
    p[i] = 5.0f * static_cast<float>(seq[(i + n - static_cast<size_t>(shift) % n) % n]) + noise(random);
  }
  return p;
}

}  // namespace sorvik::test

#endif  // SORVIK_TESTS_TOOLS_ENC_IMS_TEST_DATA_H_
