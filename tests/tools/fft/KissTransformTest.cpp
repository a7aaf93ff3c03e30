// Long kissfft transforms in steps against a discrete Fourier transform
// computed directly in double precision.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <random>
#include <string>
#include <vector>

#include "fft/KissTransform.h"

namespace sorvik::test {
namespace {

using tools::KissTransform;

// Reference transform in double: out[k] = sum of x[j] * e^(∓2πi jk/n), with the minus sign forward
// and plus for inverse, and no 1/n scaling on the inverse. Roots are tabled once and indexed by
// (j*k) % n, so each angle stays below 2π. The cost is n^2 products, about 16.8 million for n
// 4096.
std::vector<std::complex<double>> DirectDft(const std::vector<kiss_fft_cpx>& x, bool inverse) {
  const std::size_t n = x.size();
  const double pi = std::acos(-1.0);
  std::vector<std::complex<double>> roots(n);
  for (std::size_t m = 0; m < n; ++m) roots[m] = std::polar(1.0, (inverse ? 2.0 : -2.0) * pi * m / n);
  std::vector<std::complex<double>> out(n);
  for (std::size_t k = 0; k < n; ++k) {
    std::complex<double> sum = 0.0;
    for (std::size_t j = 0; j < n; ++j) sum += std::complex<double>(x[j].r, x[j].i) * roots[(j * k) % n];
    out[k] = sum;
  }
  return out;
}

TEST(KissTransformTest, StepsGiveTheDirectTransform) {
  // Square and oblong matrices, fewer columns than a gathered batch, and the
  // lengths too short to split.
  struct Case {
    int n;
    bool stepwise;
  };
  // Lengths 1 and 2 must run without steps; from 4 up, the transform must report itself stepwise.
  const Case cases[] = {{1, false}, {2, false}, {4, true},   {8, true},    {16, true},
                        {32, true}, {64, true}, {512, true}, {2048, true}, {4096, true}};
  // A fixed seed gives the same inputs on every run.
  std::mt19937 random(5);
  std::uniform_real_distribution<float> value(-1.0f, 1.0f);
  for (const Case& c : cases) {
    for (bool inverse : {false, true}) {
      SCOPED_TRACE("n " + std::to_string(c.n) + (inverse ? " inverse" : " forward"));
      std::vector<kiss_fft_cpx> x(static_cast<std::size_t>(c.n));
      for (kiss_fft_cpx& v : x) v = {value(random), value(random)};
      const std::vector<std::complex<double>> expected = DirectDft(x, inverse);
      double peak = 0.0;
      for (const std::complex<double>& v : expected) peak = std::max(peak, std::abs(v));

      const KissTransform transform(c.n, inverse, 4);
      EXPECT_EQ(transform.stepwise(), c.stepwise);
      std::vector<kiss_fft_cpx> in = x;
      std::vector<kiss_fft_cpx> out(x.size());
      transform.Run(in.data(), out.data());
      for (std::size_t k = 0; k < out.size(); ++k) {
        // The tolerance scales with the largest output magnitude, since float sums over thousands
        // of terms lose accuracy in proportion to the size of the values.
        ASSERT_NEAR(out[k].r, expected[k].real(), 1e-5 * peak) << k;
        ASSERT_NEAR(out[k].i, expected[k].imag(), 1e-5 * peak) << k;
      }
    }
  }
}

}  // namespace
}  // namespace sorvik::test
