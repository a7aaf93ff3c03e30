// How the correlator sizes its pool and cuts a block into chunks. The
// processor count is given to the correlator, so the cases hold on any
// machine.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "EncImsTestData.h"
#include "TestSupport.h"
#include "mobility/EncIms.h"

namespace sorvik::test {
namespace {

using tools::CEncIms;

// Debug lines are matched byte for byte, trailing newline included, so any change to the
// correlator's wording breaks these counts.
const std::string kCreating = "CEncIms::MultiCorrelate: creating pool of ";
const std::string kMismatch =
    "CEncIms::MultiCorrelate: supplied nbrThreads missmatch with current thread pool size, creating new thread pool\n";

// Starts from the system options and replaces only the processor count, so the pool sizes below do
// not depend on the test machine.
CEncIms::Options WithCores(int cores) {
  CEncIms::Options options = CEncIms::Options::FromSystem();
  options.coreCount = cores;
  return options;
}

constexpr int kN = 15;

// A correlator set up for order 4 and a block of profiles, profile p being
// the sequence delayed by p samples.
struct Fixture {
  // Profile p is the order-4 sequence delayed by p mod 15 samples; adding kN keeps the index
  // nonnegative when p % kN exceeds i.
  explicit Fixture(int cores, int nbrProfiles = 1) : correlator(WithCores(cores)) {
    correlator.SetupSequence({4, 1, 9, 1});
    const std::vector<double> seq = SequenceSamples({4, 1, 9, 1});
    for (int p = 0; p < nbrProfiles; ++p) {
      for (int i = 0; i < kN; ++i) block.push_back(static_cast<float>(seq[(i - p % kN + kN) % kN]));
    }
  }
  void Run(int nbrProfiles, int nbrThreads) {
    correlator.MultiCorrelate(block.data(), 3, nbrProfiles, nbrThreads, 0.0f);
  }
  CEncIms correlator;
  std::vector<float> block;
};

TEST(EncImsThreadsTest, MoreThreadsThanProcessorsAreLimitedToThem) {
  DebugCapture capture;
  Fixture f(4);
  // Six threads requested on four processors: the warning is written once, and the pool is built
  // with four workers.
  f.Run(1, 6);
  EXPECT_EQ(capture.Count("CEncIms::MultiCorrelate: more threads specified (6) than processors available on the "
                          "system (4). Limiting number threads to number of processors.\n"),
            1);
  EXPECT_EQ(capture.Count(kCreating + "4 threads\n"), 1);
  EXPECT_EQ(f.correlator.pool()->getWorkerCount(), 4);
}

TEST(EncImsThreadsTest, PoolSizeFollowsTheRequestAndTheProcessors) {
  struct Case {
    int cores;
    int nbrThreads;
    int workers;
  };
  // 0 threads: one per processor; unknown processors: no limit, and 4 when
  // nothing gives a count.
  for (const Case c : {Case{4, 0, 4}, Case{3, 2, 2}, Case{0, 0, 4}, Case{0, 6, 6}, Case{2, 2, 2}}) {
    SCOPED_TRACE(std::to_string(c.cores) + " cores, " + std::to_string(c.nbrThreads) + " threads");
    DebugCapture capture;
    Fixture f(c.cores);
    f.Run(1, c.nbrThreads);
    EXPECT_EQ(f.correlator.pool()->getWorkerCount(), c.workers);
    // None of these requests exceeds a known processor count, so the limit warning must never
    // appear.
    EXPECT_FALSE(capture.Contains("Limiting"));
  }
}

TEST(EncImsThreadsTest, ChangedThreadCountRebuildsThePoolAndTheSameCountReusesIt) {
  DebugCapture capture;
  Fixture f(8);
  f.Run(1, 2);
  EXPECT_EQ(capture.Count(kCreating + "2 threads\n"), 1);
  EXPECT_EQ(capture.Count(kMismatch), 0);
  const auto* first = f.correlator.pool();

  // A second run with the same count must keep the same pool object and write no further creation
  // line.
  f.Run(1, 2);
  EXPECT_EQ(f.correlator.pool(), first);
  EXPECT_EQ(capture.CountContaining(kCreating), 1);

  // A different count writes the mismatch line once and builds a new pool of the new size.
  f.Run(1, 3);
  EXPECT_EQ(capture.Count(kMismatch), 1);
  EXPECT_EQ(capture.Count(kCreating + "3 threads\n"), 1);
  EXPECT_EQ(f.correlator.pool()->getWorkerCount(), 3);
  // The mismatch line comes before the line of the new pool.
  const std::vector<std::string> lines = capture.Lines();
  const auto mismatch = std::find(lines.begin(), lines.end(), kMismatch);
  ASSERT_NE(mismatch, lines.end());
  // Guards the dereference of the line after the mismatch line.
  ASSERT_NE(mismatch + 1, lines.end());
  EXPECT_EQ(*(mismatch + 1), kCreating + "3 threads\n");
}

TEST(EncImsThreadsTest, ChunksOfABlock) {
  struct Case {
    int nbrProfiles;
    int threads;
    std::vector<int> counts;
  };
  // Expected chunk sizes for each block and thread count, with the cases fixing when a chunk may
  // be empty: 9 profiles on 4 threads keep a fourth, empty chunk, while 5 on 4 give only three
  // chunks.
  const Case cases[] = {
      {10, 4, {3, 3, 3, 1}}, {9, 4, {3, 3, 3, 0}}, {8, 4, {2, 2, 2, 2}}, {5, 4, {2, 2, 1}},
      {3, 4, {1, 1, 1}},     {4, 4, {1, 1, 1, 1}}, {7, 1, {7}},          {1, 1, {1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.nbrProfiles) + " profiles on " + std::to_string(c.threads));
    const std::vector<tools::ChunkRange> chunks = tools::PlanChunks(c.nbrProfiles, c.threads);
    ASSERT_EQ(chunks.size(), c.counts.size());
    int next = 0;
    for (size_t k = 0; k < chunks.size(); ++k) {
      // Chunks must be contiguous, each starting where the previous one ended; the check after the
      // loop makes them cover every profile exactly once.
      EXPECT_EQ(chunks[k].first, next);
      EXPECT_EQ(chunks[k].count, c.counts[k]);
      next += chunks[k].count;
    }
    EXPECT_EQ(next, c.nbrProfiles);
  }
}

TEST(EncImsThreadsTest, EachChunkCorrelatesItsOwnProfiles) {
  for (const auto& [nbrProfiles, counts] :
       {std::pair{10, std::vector<int>{3, 3, 3, 1}}, std::pair{9, std::vector<int>{3, 3, 3, 0}}}) {
    Fixture f(8, nbrProfiles);
    f.Run(nbrProfiles, 4);
    const std::vector<tools::EncImsJob>& jobs = f.correlator.lastJobs();
    ASSERT_EQ(jobs.size(), counts.size());
    for (size_t k = 0; k < jobs.size(); ++k) {
      EXPECT_EQ(jobs[k].correlated, counts[k]) << k;
      // An empty chunk must report last one below first, so its span is 0.
      EXPECT_EQ(jobs[k].last - jobs[k].first + 1, counts[k]) << k;
    }
    // Every profile was correlated in its own place: its peak shows its delay.
    for (int p = 0; p < nbrProfiles; ++p) {
      const auto begin = f.block.begin() + p * kN;
      // Correlating a profile delayed by p against the sequence peaks at index p mod 15; a profile
      // written back in another's place would show the wrong delay.
      EXPECT_EQ(std::max_element(begin, begin + kN) - begin, p % kN) << p;
    }
  }
}

}  // namespace
}  // namespace sorvik::test
