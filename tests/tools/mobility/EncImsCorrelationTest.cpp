// The correlator's results against a direct computation, across layouts,
// thresholds and sequences. The backend follows SORVIK_FFTW_LIBRARY, and CTest
// runs this program once with FFTW and once with kissfft.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "EncImsTestData.h"
#include "TestSupport.h"
#include "mobility/EncIms.h"

namespace sorvik::test {
namespace {

using tools::CEncIms;

// The fields are passed in declaration order: order, oversampling, tapMask, seed.
tools::SequenceDescription Describe(const SequenceCase& c) { return {c.order, c.oversampling, c.tapMask, c.seed}; }

// kissfft is expected only when the variable is exactly "none"; unset or any other value expects
// FFTW.
bool KissfftRequested() {
  const char* setting = std::getenv("SORVIK_FFTW_LIBRARY");
  return setting != nullptr && std::string(setting) == "none";
}

TEST(EncImsCorrelationTest, BackendFollowsTheSetting) {
  // DebugCapture records the debug lines written while the correlator is built; loading FFTW must
  // produce exactly one message.
  DebugCapture capture;
  CEncIms correlator(CEncIms::Options::FromSystem());
  EXPECT_EQ(correlator.usingKiss(), KissfftRequested());
  EXPECT_EQ(capture.Count("Using FFTW for correlations"), KissfftRequested() ? 0 : 1);
}

// Every sample of a few noisy profiles against the direct correlation, over
// prime, odd composite and oversampled lengths, maximal and other taps.
void ExpectTheDirectCorrelation(CEncIms& correlator) {
  // Each case is {order, oversampling, tapMask, seed}, with length (2^order - 1) * oversampling,
  // e.g. {5, 2} → 62 and {13, 1} → 8191.
  const SequenceCase cases[] = {
      {4, 1, 9, 1},
      {5, 2, 5, 3},
      {7, 1, 3, 5},
      {6, 3, 0x21, 9},
      {10, 1, 9, 77},
      {13, 1, 27, 1},
      // The shortest lengths: 1, 2 and 3 samples.
      {1, 1, 1, 1},
      {1, 2, 1, 1},
      {2, 1, 3, 1},
  };
  for (const SequenceCase& c : cases) {
    SCOPED_TRACE("order " + std::to_string(c.order) + " oversampling " + std::to_string(c.oversampling));
    const std::vector<double> seq = SequenceSamples(c);
    const int n = LengthOf(c);
    // Only the order-13 case (8191 samples) is above 4000 and runs a single profile.
    const int nbrProfiles = n > 4000 ? 1 : 3;
    std::vector<float> block;
    for (int p = 0; p < nbrProfiles; ++p) {
      // The second argument sets the peak position, 2, 9 and 16 for the three profiles, and each
      // profile gets its own noise seed.
      const std::vector<float> profile = NoisyProfile(seq, 7 * p + 2, 100u + static_cast<unsigned>(p));
      block.insert(block.end(), profile.begin(), profile.end());
    }
    // MultiCorrelate overwrites block in place, so the input is kept for the reference.
    const std::vector<float> input = block;
    correlator.SetupSequence(Describe(c));
    // Layout 3 is one contiguous float block, profile after profile; 2 threads, threshold 0.
    correlator.MultiCorrelate(block.data(), 3, nbrProfiles, 2, 0.0f);
    for (int p = 0; p < nbrProfiles; ++p) {
      const std::vector<double> profile(input.begin() + p * n, input.begin() + (p + 1) * n);
      const std::vector<double> expected = ReferenceCorrelation(profile, seq);
      // The tolerance scales with the largest expected value: 1e-4 * peak.
      const double peak = *std::max_element(expected.begin(), expected.end());
      // A non-positive peak would make the tolerance zero or negative.
      ASSERT_GT(peak, 0.0);
      for (int i = 0; i < n; ++i) {
        ASSERT_NEAR(block[static_cast<size_t>(p * n + i)], expected[static_cast<size_t>(i)], 1e-4 * peak)
            << "profile " << p << " sample " << i;
      }
    }
  }
}

TEST(EncImsCorrelationTest, MatchesTheDirectCorrelation) {
  CEncIms correlator(CEncIms::Options::FromSystem());
  ExpectTheDirectCorrelation(correlator);
}

// kissfft splits long transforms into short ones; here every transform of
// four points and more is split.
TEST(EncImsCorrelationTest, KissfftInStepsMatchesTheDirectCorrelation) {
  CEncIms::Options options = CEncIms::Options::FromSystem();
  // Forcing kissfft with kissStepsFrom 4 sends every transform of four points or more through the
  // split path.
  options.fftwLibrary = "none";
  options.kissStepsFrom = 4;
  CEncIms correlator(options);
  ExpectTheDirectCorrelation(correlator);
}

TEST(EncImsCorrelationTest, TheSequenceItselfGivesOneDominantPeak) {
  CEncIms correlator(CEncIms::Options::FromSystem());
  for (const SequenceCase& c : {SequenceCase{7, 1, 3, 1}, SequenceCase{6, 3, 3, 5}, SequenceCase{10, 2, 9, 1}}) {
    SCOPED_TRACE("order " + std::to_string(c.order));
    const std::vector<double> seq = SequenceSamples(c);
    std::vector<float> profile(seq.begin(), seq.end());
    correlator.SetupSequence(Describe(c));
    correlator.MultiCorrelate(profile.data(), 3, 1, 1, 0.0f);
    // Off the peak an m-sequence correlates to one flat level, which the
    // baseline removes; the peak stands os * (2^order) / 4 above it.
    const int n = LengthOf(c);
    // E.g. order 7 with oversampling 1: 1 * 128 / 4 = 32, within 1e-3 * 127.
    EXPECT_NEAR(profile[0], c.oversampling * (1 << c.order) / 4.0, 1e-3 * n);
    for (int i = 0; i < n; ++i) {
      // Circular distance from lag 0; lags closer than one oversampling width belong to the spread
      // peak and are skipped.
      const int distance = std::min(i, n - i);
      if (distance >= c.oversampling) {
        ASSERT_LT(std::fabs(profile[i]), 1e-3f * profile[0]) << i;
      }
    }
  }
}

// Sequences of different lengths may share a padded transform length, and
// with it the correlator's plans' sizes and every thread's buffers: what
// one call leaves there must not reach the next, shorter or longer.
TEST(EncImsCorrelationTest, EveryCallIsRightWhateverLengthRanBefore) {
  struct Run {
    const char* lengths;
    std::vector<SequenceCase> steps;
  };
  // Each label lists the step lengths, e.g. {2, 6} gives 3 * 6 = 18.
  const Run runs[] = {
      {"7 6", {{3, 1, 3, 1}, {2, 2, 3, 1}}},
      {"6 7 6", {{2, 2, 3, 1}, {3, 1, 3, 1}, {2, 2, 3, 1}}},
      {"15 12 9", {{4, 1, 9, 1}, {2, 4, 3, 1}, {2, 3, 3, 1}}},
      {"31 21 18 15", {{5, 1, 5, 1}, {3, 3, 3, 1}, {2, 6, 3, 1}, {4, 1, 9, 1}}},
      {"1023 1022 693", {{10, 1, 9, 1}, {9, 2, 0x11, 1}, {6, 11, 3, 1}}},
      {"4095 4094 3069", {{12, 1, 0x53, 1}, {11, 2, 5, 1}, {10, 3, 9, 1}}},
  };
  // Three profiles, so that two threads both have work.
  constexpr int kProfiles = 3;
  for (const Run& run : runs) {
    // The inputs and their direct correlations, per step.
    std::vector<std::vector<float>> inputs;
    std::vector<std::vector<std::vector<double>>> expected;
    for (std::size_t s = 0; s < run.steps.size(); ++s) {
      const std::vector<double> seq = SequenceSamples(run.steps[s]);
      inputs.emplace_back();
      expected.emplace_back();
      for (int p = 0; p < kProfiles; ++p) {
        const std::vector<float> profile = NoisyProfile(seq, 3 * p + 1, 50u + static_cast<unsigned>(7 * s + p));
        inputs.back().insert(inputs.back().end(), profile.begin(), profile.end());
        expected.back().push_back(ReferenceCorrelation(std::vector<double>(profile.begin(), profile.end()), seq));
      }
    }
    // A fresh correlator per thread count, so each run's call sequence starts from an unused
    // correlator.
    for (int threads : {1, 2}) {
      CEncIms correlator(CEncIms::Options::FromSystem());
      for (std::size_t s = 0; s < run.steps.size(); ++s) {
        SCOPED_TRACE(std::string("N ") + run.lengths + ", " + std::to_string(threads) + " threads, call " +
                     std::to_string(s + 1));
        const int n = LengthOf(run.steps[s]);
        // Copied because MultiCorrelate overwrites it, while inputs[s] is reused for the second
        // thread count.
        std::vector<float> block = inputs[s];
        correlator.SetupSequence(Describe(run.steps[s]));
        correlator.MultiCorrelate(block.data(), 3, kProfiles, threads, 0.0f);
        for (int p = 0; p < kProfiles; ++p) {
          const std::vector<double>& want = expected[s][static_cast<std::size_t>(p)];
          const double peak = *std::max_element(want.begin(), want.end());
          for (int i = 0; i < n; ++i) {
            ASSERT_NEAR(block[static_cast<std::size_t>(p * n + i)], want[static_cast<std::size_t>(i)], 1e-4 * peak)
                << "profile " << p << " sample " << i;
          }
        }
      }
    }
  }
}

// The same profiles in every layout must come out as layout 3 does.
TEST(EncImsCorrelationTest, EveryLayoutGivesTheResultsOfLayoutThree) {
  const SequenceCase c{4, 3, 9, 1};
  const int n = LengthOf(c);
  constexpr int kProfiles = 5;
  const std::vector<double> seq = SequenceSamples(c);
  std::vector<std::vector<float>> profiles;
  for (int p = 0; p < kProfiles; ++p) profiles.push_back(NoisyProfile(seq, 4 * p, 7u + static_cast<unsigned>(p)));
  // Sample-major puts sample i of profile p at i * kProfiles + p; otherwise it goes at p * n + i.
  auto flat = [&](bool sampleMajor) {
    std::vector<double> out(static_cast<size_t>(kProfiles * n));
    for (int p = 0; p < kProfiles; ++p) {
      for (int i = 0; i < n; ++i) out[sampleMajor ? i * kProfiles + p : p * n + i] = profiles[p][i];
    }
    return out;
  };

  CEncIms correlator(CEncIms::Options::FromSystem());
  correlator.SetupSequence(Describe(c));
  std::vector<float> reference;
  for (double v : flat(false)) reference.push_back(static_cast<float>(v));
  // The reference result from layout 3 with 2 threads.
  correlator.MultiCorrelate(reference.data(), 3, kProfiles, 2, 0.0f);

  for (int threads : {1, 3}) {
    for (int layout = 0; layout < 8; ++layout) {
      SCOPED_TRACE("layout " + std::to_string(layout) + ", " + std::to_string(threads) + " threads");
      // Layouts 0 to 3 are float and 4 to 7 double. Shape 0 passes a pointer per profile, 1 a
      // pointer per sample, 2 a contiguous sample-major block and 3 a contiguous profile-major
      // one.
      const bool isDouble = layout >= 4;
      const int shape = layout % 4;
      // Element storage as doubles; the float layouts get a float copy.
      std::vector<double> values = flat(shape == 1 || shape == 2);
      std::vector<float> floats(values.begin(), values.end());
      std::vector<void*> rows;
      const int rowCount = shape == 0 ? kProfiles : n;
      const int rowLength = shape == 0 ? n : kProfiles;
      for (int r = 0; r < rowCount; ++r) {
        rows.push_back(isDouble ? static_cast<void*>(values.data() + r * rowLength)
                                : static_cast<void*>(floats.data() + r * rowLength));
      }
      void* data = shape <= 1 ? static_cast<void*>(rows.data())
                              : (isDouble ? static_cast<void*>(values.data()) : static_cast<void*>(floats.data()));
      correlator.MultiCorrelate(data, layout, kProfiles, threads, 0.0f);
      for (int p = 0; p < kProfiles; ++p) {
        for (int i = 0; i < n; ++i) {
          const size_t at = static_cast<size_t>(shape == 1 || shape == 2 ? i * kProfiles + p : p * n + i);
          const double got = isDouble ? values[at] : floats[at];
          // Exact equality: every layout, double ones included, must return the same float result
          // bit for bit.
          ASSERT_EQ(got, reference[static_cast<size_t>(p * n + i)]) << "profile " << p << " sample " << i;
        }
      }
    }
  }
}

TEST(EncImsCorrelationTest, ProfilesBelowTheThresholdComeBackAsRead) {
  const SequenceCase c{5, 1, 5, 1};
  const int n = LengthOf(c);
  const std::vector<double> seq = SequenceSamples(c);
  // Means 1.1 (correlated), 0.1 (below 0.5) and a profile whose sum is NaN.
  std::vector<double> block(static_cast<size_t>(3 * n));
  for (int i = 0; i < n; ++i) {
    // Values 1.2 on every third sample and 1.05 elsewhere average about 1.1.
    block[i] = 1.1 + (i % 3 == 0 ? 0.1 : -0.05);
    block[n + i] = 0.1 + 0.01 * i;
    // A single NaN at sample 4 makes the third profile's sum NaN.
    block[2 * n + i] = i == 4 ? std::nan("") : 3.3;
  }
  const std::vector<double> input = block;
  std::vector<float> floatBlock(block.begin(), block.end());

  CEncIms correlator(CEncIms::Options::FromSystem());
  correlator.SetupSequence(Describe(c));
  // Layout 7 is the contiguous double block; only the first profile passes threshold 0.5.
  correlator.MultiCorrelate(block.data(), 7, 3, 1, 0.5f);
  // With one thread there is one job, which correlated one profile.
  ASSERT_EQ(correlator.lastJobs().size(), 1u);
  EXPECT_EQ(correlator.lastJobs()[0].correlated, 1);
  correlator.MultiCorrelate(floatBlock.data(), 3, 3, 1, 0.5f);
  int rounded = 0;
  for (int i = 0; i < n; ++i) {
    // Double layouts hand the copy back in single precision.
    EXPECT_EQ(block[n + i], static_cast<double>(static_cast<float>(input[n + i]))) << i;
    if (block[n + i] != input[n + i]) ++rounded;
    EXPECT_EQ(floatBlock[n + i], static_cast<float>(input[n + i])) << i;
    if (i == 4) {
      EXPECT_TRUE(std::isnan(block[2 * n + i]));
      EXPECT_TRUE(std::isnan(floatBlock[2 * n + i]));
    } else {
      EXPECT_EQ(block[2 * n + i], static_cast<double>(3.3f)) << i;
      EXPECT_EQ(floatBlock[2 * n + i], 3.3f) << i;
    }
  }
  // Most of the values 0.1 + 0.01i have no exact float, so more than half must differ from the
  // input, proving the round trip through float.
  EXPECT_GT(rounded, n / 2);
  // The correlated profile changed, and both layouts give it the same float result.
  EXPECT_NE(block[0], input[0]);
  EXPECT_EQ(static_cast<float>(block[0]), floatBlock[0]);
}

}  // namespace
}  // namespace sorvik::test
