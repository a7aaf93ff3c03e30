// Similarity scores of spectra.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "QxToolDll.h"

namespace {

// -99 lies outside the 0..100 score range, so a score still equal to it shows that the call never
// wrote it.
constexpr double kUnset = -99.0;

struct MatchCase {
  const char* what;
  std::vector<double> a, b;
  QxRetVal status;
  double score;  // kUnset: the score stays unwritten
};

TEST(MatchSpectra, Scores) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Scale does not matter and negative entries count as 0, so {1,-5,2} scores like {1,0,2}. In the
  // disjoint case, clamping leaves (3,0,2,0) and (0,4,0,9) with no common positive entry, giving
  // 0. The shifted case gives (1 − 1/√2)·100 ≈ 29.29.
  const MatchCase cases[] = {
      {"identical", {0, 1, 5, 2, 0.5}, {0, 1, 5, 2, 0.5}, QxSuccess, 100.0},
      {"positive multiple", {0, 1, 5, 2, 0.5}, {0, 3.5, 17.5, 7, 1.75}, QxSuccess, 100.0},
      {"negatives count as zero", {1, -5, 2}, {1, 0, 2}, QxSuccess, 100.0},
      // Unit vectors (0,1,1,0)/sqrt2 and (0,0,1,1)/sqrt2 lie 1 apart.
      {"shifted by one sample", {0, 1, 1, 0}, {0, 0, 1, 1}, QxSuccess, (1.0 - 1.0 / std::sqrt(2.0)) * 100.0},
      {"disjoint", {3, 0, 2, 0}, {0, 4, -1, 9}, QxSuccess, 0.0},
      {"all negative", {-1, -2, -3}, {1, 2, 3}, QxInvalidValue, kUnset},
      {"all zero second", {1, 2, 3}, {0, 0, 0}, QxInvalidValue, kUnset},
      {"not a number", {1, nan, 3}, {1, 2, 3}, QxInvalidValue, kUnset},
  };
  for (const MatchCase& c : cases) {
    std::vector<double> a = c.a;
    std::vector<double> b = c.b;
    double score = kUnset;
    // Every table case uses method 0.
    EXPECT_EQ(_QxMatchSpectra(a.data(), b.data(), static_cast<int>(a.size()), 0, &score), c.status) << c.what;
    // For the refused cases the expected score is kUnset, so this also checks that nothing was
    // written.
    EXPECT_NEAR(score, c.score, 1e-9) << c.what;
  }
}

TEST(MatchSpectra, ArgumentsAndSingleSample) {
  double a[3] = {-1, 2, 3};
  double b[3] = {5, 0, -4};
  double score = kUnset;
  // One sample matches itself whatever its value and the method.
  EXPECT_EQ(_QxMatchSpectra(a, b, 1, 7, &score), QxSuccess);
  EXPECT_EQ(score, 100.0);

  score = kUnset;
  // With three samples, method 1 is refused with QxOutOfBounds.
  EXPECT_EQ(_QxMatchSpectra(a, a, 3, 1, &score), QxOutOfBounds);
  EXPECT_EQ(_QxMatchSpectra(nullptr, b, 3, 0, &score), QxError);
  EXPECT_EQ(_QxMatchSpectra(a, nullptr, 3, 0, &score), QxError);
  EXPECT_EQ(_QxMatchSpectra(a, b, 0, 0, &score), QxError);
  // None of the four refused calls before this line wrote the score.
  EXPECT_EQ(score, kUnset);
  EXPECT_EQ(_QxMatchSpectra(a, b, 3, 0, nullptr), QxError);
}

}  // namespace
