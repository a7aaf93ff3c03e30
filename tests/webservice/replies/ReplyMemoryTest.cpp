// The working memory of large replies: blocks are kept for the next reply,
// hold only zeros or what earlier blocks held, and are given back once
// large replies pause.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "methods/LiveDataMethods.h"
#include "replies/ReplyMemory.h"

namespace sorvik::ws {
namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kBlock = size_t{4} << 20;

bool PoolEmptiesWithin(Clock::duration limit) {
  const Clock::time_point deadline = Clock::now() + limit;
  while (PooledReplyBytes() != 0) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Replies pause only when a test says so.
class ReplyMemory : public ::testing::Test {
 protected:
  void SetUp() override { SetIdleTrimDelay(std::chrono::hours(1)); }
};

TEST_F(ReplyMemory, BlocksAreReusedAndGivenBackWhenRepliesPause) {
  void* first = nullptr;
  {
    ReplyBlock block(kBlock);
    ASSERT_NE(block.data(), nullptr);
    first = block.data();
    const std::vector<char> zeros(kBlock, 0);
    EXPECT_EQ(std::memcmp(block.data(), zeros.data(), kBlock), 0) << "a new block holds zeros";
    std::memset(block.data(), 0x5A, kBlock);
  }
  EXPECT_GE(PooledReplyBytes(), kBlock);
  {
    // A smaller array of the next reply takes the kept block as it is.
    LiveArray<float> values;
    ASSERT_TRUE(values.AllocateForOverwrite(static_cast<int64_t>(kBlock / sizeof(float) / 2)));
    EXPECT_EQ(static_cast<void*>(values.data()), first);
    unsigned char byte = 0;
    std::memcpy(&byte, values.data(), 1);
    EXPECT_EQ(byte, 0x5A);
    // The zero-filled kind is zero whatever the block held.
    LiveArray<float> filled;
    ASSERT_TRUE(filled.Allocate(1000000));
    for (size_t i = 0; i <= filled.size(); ++i) ASSERT_EQ(filled[i], 0.0f) << i;
  }
  NoteReply(false);
  SetIdleTrimDelay(std::chrono::milliseconds(1));
  EXPECT_TRUE(PoolEmptiesWithin(std::chrono::seconds(10)));
}

// A viewer polling a few times a second, or every 5 s, finds the last
// reply's memory still kept, instead of fresh pages that fault in again
// each time (thousands per whole-spectrum reply).
TEST_F(ReplyMemory, BlocksOutlastAViewersPauseBetweenPolls) {
  EXPECT_GT(kIdleTrimDelay, std::chrono::seconds(5) * 2);
  SetIdleTrimDelay(kIdleTrimDelay);
  {
    ReplyBlock block(kBlock);
    ASSERT_NE(block.data(), nullptr);
  }
  const Clock::time_point start = Clock::now();
  NoteReply(false);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const size_t kept = PooledReplyBytes();
  // A starved machine may oversleep past the delay; then nothing is shown.
  if (Clock::now() - start < std::chrono::seconds(1)) {
    EXPECT_GE(kept, kBlock);
  }
  SetIdleTrimDelay(std::chrono::milliseconds(1));
  EXPECT_TRUE(PoolEmptiesWithin(std::chrono::seconds(10)));
}

TEST_F(ReplyMemory, ALargeReplyGivesKeptBlocksBackAtOnceWhenResidentMemoryIsHigh) {
  {
    std::vector<ReplyBlock> blocks;
    for (int i = 0; i < 3; ++i) blocks.emplace_back(kBlock);
  }
  ASSERT_GE(PooledReplyBytes(), 3 * kBlock);
  // A small reply, or a large one while little is resident, keeps them.
  NoteReply(false);
  NoteReply(true);
  EXPECT_GE(PooledReplyBytes(), 3 * kBlock);
  // Other memory of the process in use, as many replies at once hold.
  std::vector<char> busy(size_t{64} << 20);
  std::memset(busy.data(), 1, busy.size());
  NoteReply(true);
  EXPECT_EQ(PooledReplyBytes(), 0u);
}

TEST_F(ReplyMemory, SmallAndEmptyArraysStillHaveMemory) {
  LiveArray<double> none;
  ASSERT_TRUE(none.AllocateForOverwrite(-5));
  EXPECT_EQ(none.size(), 0u);
  EXPECT_NE(none.data(), nullptr);
  LiveArray<float> small;
  ASSERT_TRUE(small.Allocate(3));
  EXPECT_EQ(small.size(), 3u);
  EXPECT_EQ(small[3], 0.0f);
  LiveArray<float> huge;
  EXPECT_FALSE(huge.AllocateForOverwrite(INT64_MAX));
  EXPECT_EQ(huge.size(), 0u);
}

}  // namespace
}  // namespace sorvik::ws
