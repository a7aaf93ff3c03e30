// A rival client process holds "SorvikDll_MapBuffers_Mutex" (as a request
// in flight does) longer than the 500 ms a spectrum copy waits: the
// spectrum readers give 5 and leave the caller's array alone; the readers
// that take no lock go on; once the rival lets go the spectra read again.
#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "ReadersTestSupport.h"
#include "link/NamedObjects.h"
#include "platform/NamedMutex.h"

namespace sorvik::test {
namespace {

constexpr float kSentinel = -31.0f;

// Runs in the rival process (started by RivalHoldingTheLock).
TEST(RivalClient, HoldsSpectrumLock) {
  if (std::getenv("SORVIK_RIVAL_CLIENT") == nullptr) GTEST_SKIP() << "helper of RivalHoldingTheLock";
  ASSERT_EQ(_QxInitializeDll(), QxSuccess);
  platform::NamedMutex* rc = acquisition::TheNamedObjects().RcMutex();
  ASSERT_NE(rc, nullptr);
  ASSERT_TRUE(platform::Acquired(rc->Lock(10000)));
  std::cout << "rival-lock-held" << std::endl;
  std::string line;
  std::getline(std::cin, line);
  rc->Unlock();
  std::cout << "rival-lock-released" << std::endl;
  _QxCleanupDll();
}

class SpectrumLockTest : public ReadersTest {};

TEST_F(SpectrumLockTest, RivalHoldingTheLock) {
  ASSERT_NO_FATAL_FAILURE(StartRecorder({"--NbrSamples=400", "--NbrSegments=3", "--NbrBufs=2"}, 2));
  ChildProcess rival("/proc/self/exe", {"--gtest_filter=RivalClient.HoldsSpectrumLock"},
                     {"SORVIK_TEST_KEEP_NAMESPACE=1", "SORVIK_RIVAL_CLIENT=1"});
  ASSERT_TRUE(rival.Started());
  ASSERT_TRUE(rival.WaitForLine("rival-lock-held", kMustComeWait));

  std::vector<float> floats(2000, kSentinel);
  std::vector<double> doubles(2000, kSentinel);
  auto untouched = [&] {
    return floats == std::vector<float>(2000, kSentinel) && doubles == std::vector<double>(2000, kSentinel);
  };
  {
    DebugCapture capture;
    EXPECT_EQ(_QxGetSumSpectrumFromShMem(doubles.data(), true), QxError);
    EXPECT_EQ(_QxGetTofSpectrumFromShMem(floats.data(), 0, 2, 1, true), QxError);
    EXPECT_EQ(_QxGetStickSpectrumFromShMem(floats.data(), floats.data() + 1000, 0, 2, 1), QxError);
    EXPECT_TRUE(untouched());
    EXPECT_EQ(capture.Count("SorvikDll::QxGetSumSpectrumFromShMem: failed to acquire map buf mutex.\n"), 1);
    EXPECT_EQ(capture.Count("SorvikDll::QxGetTofSpectrumFromShMem: failed to acquire map buf mutex.\n"), 1);
    EXPECT_EQ(capture.Count("SorvikDll::QxGetStickSpectrumFromShMem: failed to acquire map buf mutex.\n"), 1);
  }
  // Segment profiles and buffer times copy without the lock.
  EXPECT_EQ(_QxGetSegmentProfileFromShMem(floats.data(), 0, 1), QxSuccess);
  EXPECT_EQ(_QxGetBufTimeFromShMem(doubles.data(), 1, 0), QxSuccess);

  ASSERT_TRUE(rival.WriteLine("release"));
  ASSERT_TRUE(rival.WaitForLine("rival-lock-released"));
  EXPECT_EQ(_QxGetSumSpectrumFromShMem(doubles.data(), true), QxSuccess);
  EXPECT_EQ(_QxGetTofSpectrumFromShMem(floats.data(), 0, 2, 1, true), QxSuccess);
  EXPECT_EQ(_QxGetStickSpectrumFromShMem(floats.data(), floats.data() + 1000, 0, 2, 1), QxSuccess);
  const auto code = rival.Wait();
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 0);
}

}  // namespace
}  // namespace sorvik::test
