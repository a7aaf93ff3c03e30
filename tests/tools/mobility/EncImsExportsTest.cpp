// The three correlation exports, the choice of FFT library, and unloading
// QxToolDll after a correlation.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "EncImsTestData.h"
#include "QxEncIms.h"
#include "TestSupport.h"
#include "mobility/EncIms.h"

namespace sorvik::test {
namespace {

// The count before a test starts threads. A thread is started and joined
// first, so helper threads that a sanitizer runtime starts with the first
// thread of a process are already counted; that thread itself is not.
int BaselineThreads() {
  // The probe thread records its kernel thread id, and TaskEnds checks that thread is gone before
  // counting.
  std::atomic<pid_t> probe{0};
  std::thread([&probe] { probe = gettid(); }).join();
  EXPECT_TRUE(TaskEnds(probe.load()));
  return ThreadsOfThisProcess();
}

// Order 4 with oversampling 1 is 15 samples, the length of the profile below.
constexpr SequenceCase kOrderFour{4, 1, 9, 1};

TEST(EncImsExportsTest, RefusesBadArgumentsBeforeAnythingChanges) {
  std::vector<float> profile(15);
  for (int i = 0; i < 15; ++i) profile[i] = static_cast<float>(i + 1);
  const std::vector<float> original = profile;
  std::array<int, 2> good = PackSequence(kOrderFour);
  std::array<int, 2> noOrder = PackSequence({0, 1, 9, 1});
  std::array<int, 2> noOversampling = PackSequence({4, 0, 9, 1});
  std::array<int, 2> orderTooLong = PackSequence({25, 1, 9, 1});  // 2^25 - 1 samples
  // (2^20 - 1) * 63 samples, about 66 million.
  std::array<int, 2> oversampledTooLong = PackSequence({20, 63, 9, 1});
  float* rows[15];
  // For layout 1, one pointer per sample; rows[7] is null to be refused.
  for (int i = 0; i < 15; ++i) rows[i] = &profile[i];
  float* nullRow[1] = {nullptr};
  rows[7] = nullptr;  // layout 1: one pointer per sample, one missing

  struct Case {
    const char* what;
    std::function<QxRetVal()> call;
    QxRetVal expected;
  };
  float* p = profile.data();
  // The last integer selects the method: 2 is accepted and 1 or 3 give QxOutOfBounds. Null
  // pointers, order or oversampling 0, oversized sequences, non-positive profile counts and
  // negative thread counts give QxError.
  const Case cases[] = {
      {"method 1, one profile", [&] { return _QxEncImsCorrelateProfile(p, 1, good.data()); }, QxOutOfBounds},
      {"method 3, block", [&] { return _QxEncImsCorrelateMultiProfiles(p, 3, 1, 1, 0.0f, 3, good.data()); },
       QxOutOfBounds},
      {"layout -1", [&] { return _QxEncImsCorrelateMultiProfiles(p, -1, 1, 1, 0.0f, 2, good.data()); }, QxOutOfBounds},
      {"layout 8", [&] { return _QxEncImsCorrelateMultiProfiles(p, 8, 1, 1, 0.0f, 2, good.data()); }, QxOutOfBounds},
      {"null profile", [&] { return _QxEncImsCorrelateProfile(nullptr, 2, good.data()); }, QxError},
      {"null profiles", [&] { return _QxEncImsCorrelateMultiProfiles(nullptr, 3, 1, 1, 0.0f, 2, good.data()); },
       QxError},
      {"null sequence", [&] { return _QxEncImsCorrelateProfile(p, 2, nullptr); }, QxError},
      {"null sequence, block", [&] { return _QxEncImsCorrelateMultiProfiles(p, 3, 1, 1, 0.0f, 2, nullptr); }, QxError},
      {"order 0", [&] { return _QxEncImsCorrelateProfile(p, 2, noOrder.data()); }, QxError},
      {"oversampling 0", [&] { return _QxEncImsCorrelateProfile(p, 2, noOversampling.data()); }, QxError},
      {"order too long", [&] { return _QxEncImsCorrelateProfile(p, 2, orderTooLong.data()); }, QxError},
      {"oversampled too long", [&] { return _QxEncImsCorrelateProfile(p, 2, oversampledTooLong.data()); }, QxError},
      {"no profiles", [&] { return _QxEncImsCorrelateMultiProfiles(p, 3, 0, 1, 0.0f, 2, good.data()); }, QxError},
      {"negative profiles", [&] { return _QxEncImsCorrelateMultiProfiles(p, 3, -2, 1, 0.0f, 2, good.data()); },
       QxError},
      {"negative threads", [&] { return _QxEncImsCorrelateMultiProfiles(p, 3, 1, -1, 0.0f, 2, good.data()); }, QxError},
      {"null profile row", [&] { return _QxEncImsCorrelateMultiProfiles(nullRow, 0, 1, 1, 0.0f, 2, good.data()); },
       QxError},
      {"null sample row", [&] { return _QxEncImsCorrelateMultiProfiles(rows, 1, 1, 1, 0.0f, 2, good.data()); },
       QxError},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.call(), c.expected) << c.what;
    // The profile is checked after every case, so any write by a refused call is caught.
    EXPECT_EQ(profile, original) << c.what;
  }
  // None of them made a correlator.
  EXPECT_EQ(_QxEncImsCleanup(), QxError);
}

TEST(EncImsExportsTest, OneProfileIsABlockOfOneAtThresholdZero) {
  std::array<int, 2> sequence = PackSequence({6, 2, 3, 1});
  const std::vector<double> seq = SequenceSamples({6, 2, 3, 1});
  std::vector<float> single = NoisyProfile(seq, 11, 5u);
  std::vector<float> block = single;
  EXPECT_EQ(_QxEncImsCorrelateProfile(single.data(), 2, sequence.data()), QxSuccess);
  // A block of one at threshold 0, with thread count 0, must match the single-profile export
  // exactly.
  EXPECT_EQ(_QxEncImsCorrelateMultiProfiles(block.data(), 3, 1, 0, 0.0f, 2, sequence.data()), QxSuccess);
  EXPECT_EQ(single, block);
  // The correlation peak lies at 11, where NoisyProfile put the sequence.
  EXPECT_EQ(std::max_element(single.begin(), single.end()) - single.begin(), 11);

  // A sum below 0 stays below the threshold 0.
  std::vector<float> negative(seq.size(), 0.5f);
  // 126 samples: 125 * 0.5 - 200 = -137.5, below threshold 0, so the profile must come back
  // unchanged.
  negative[3] = -200.0f;
  const std::vector<float> before = negative;
  EXPECT_EQ(_QxEncImsCorrelateProfile(negative.data(), 2, sequence.data()), QxSuccess);
  EXPECT_EQ(negative, before);

  // The first cleanup removes the correlator the calls above built; with none left, the second
  // gives QxError.
  EXPECT_EQ(_QxEncImsCleanup(), QxSuccess);
  EXPECT_EQ(_QxEncImsCleanup(), QxError);
}

TEST(EncImsExportsTest, FftwIsUsedOnlyWhenAllItsFunctionsBind) {
  struct Case {
    std::string library;
    std::vector<std::string> lines;
    bool usingKiss;
  };
  // "none" and a missing file fall back to kissfft silently; the partial stub logs the missing
  // function and also falls back; only the real library is used.
  const Case cases[] = {
      {"none", {}, true},
      {"/nonexistent/libfftw3f.so.3", {}, true},
      {SORVIK_LIB_DIR "/libfftw_partial_stub.so", {"GetProcAddress(\"fftwf_cleanup\") failed"}, true},
      {"libfftw3f.so.3", {"Using FFTW for correlations"}, false},
  };
  const std::vector<double> seq = SequenceSamples(kOrderFour);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.library);
    DebugCapture capture;
    tools::CEncIms::Options options;
    options.fftwLibrary = c.library;
    options.coreCount = 2;
    tools::CEncIms correlator(options);
    EXPECT_EQ(correlator.usingKiss(), c.usingKiss);
    EXPECT_EQ(capture.Lines(), c.lines);

    std::vector<float> profile(seq.begin(), seq.end());
    correlator.SetupSequence({4, 1, 9, 1});
    correlator.MultiCorrelate(profile.data(), 3, 1, 1, 0.0f);
    // The sequence against itself: peak 1 * 2^4 / 4 = 4 at lag 0, and about 0 away from it.
    EXPECT_NEAR(profile[0], 4.0f, 1e-4f);
    EXPECT_NEAR(profile[5], 0.0f, 1e-4f);
  }
}

TEST(EncImsExportsTest, UnloadingAfterCleanupLeavesNoThread) {
  // Counted before the library is loaded.
  const int before = BaselineThreads();
  void* lib = dlopen(SORVIK_LIB_DIR "/libQxToolDll.so", RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  using Multi = QxRetVal (*)(void*, int, int, int, float, int, int*);
  using Cleanup = QxRetVal (*)();
  auto multi = reinterpret_cast<Multi>(dlsym(lib, "_QxEncImsCorrelateMultiProfiles"));
  auto cleanup = reinterpret_cast<Cleanup>(dlsym(lib, "_QxEncImsCleanup"));
  ASSERT_NE(multi, nullptr);
  ASSERT_NE(cleanup, nullptr);
  EXPECT_NE(dlsym(lib, "_QxEncImsCorrelateProfile"), nullptr);

  std::array<int, 2> sequence = PackSequence({8, 1, 0x1D, 1});
  // 8 profiles of 255 samples (order 8) with 4 threads, so worker threads exist after the call.
  std::vector<float> block(8u * 255u, 1.0f);
  EXPECT_EQ(multi(block.data(), 3, 8, 4, 0.0f, 2, sequence.data()), QxSuccess);
  EXPECT_GT(ThreadsOfThisProcess(), before);
  EXPECT_EQ(cleanup(), QxSuccess);
  // Cleanup must end those threads before dlclose, and none may appear after unloading.
  EXPECT_TRUE(ThreadCountBecomes(before));
  EXPECT_EQ(dlclose(lib), 0);
  EXPECT_TRUE(ThreadCountBecomes(before));
}

}  // namespace
}  // namespace sorvik::test
