// The correlator's worker pool: parallelism, ordering, stopping, failures.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <future>
#include <iterator>
#include <memory>
#include <new>
#include <stdexcept>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "threadpool/ThreadPool11.h"

// The allocation functions of this program, so that a test can make them
// fail on one thread. Scalar new and delete come as a set, from malloc, so
// a sanitizer sees matching pairs; they are not inlined, where the compiler
// would take free() after new for a mismatch.
namespace {
thread_local bool refuseAllocations = false;
}  // namespace

[[gnu::noinline]] void* operator new(std::size_t size) {
  void* p = refuseAllocations ? nullptr : std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
[[gnu::noinline]] void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return refuseAllocations ? nullptr : std::malloc(size == 0 ? 1 : size);
}
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace sorvik::test {
namespace {

using tools::threadpool11::Pool;
using namespace std::chrono_literals;

// A gate that jobs wait at, with a deadline so a fault fails the test
// instead of hanging it.
class Gate {
 public:
  bool Pass() {
    ++waiting_;
    return WaitFor([this] { return open_.load(); });
  }
  void Open() { open_ = true; }
  int waiting() const { return waiting_.load(); }

 private:
  std::atomic<bool> open_{false};
  std::atomic<int> waiting_{0};
};

// The count before a test starts threads. A thread is started and joined
// first, so helper threads that a sanitizer runtime starts with the first
// thread of a process are already counted; that thread itself is not.
int BaselineThreads() {
  std::atomic<pid_t> probe{0};
  std::thread([&probe] { probe = gettid(); }).join();
  EXPECT_TRUE(TaskEnds(probe.load()));
  return ThreadsOfThisProcess();
}

// Tells whether the threads it watches had ended when their joiner
// returned. Each watched thread, at its exit, waits a while for Returned():
// a thread that outlives the joiner's return sees it and is not counted.
class JoinWitness {
 public:
  // Watches the calling thread.
  void Watch() { thread_local const ExitHook hook(*this); }
  // The joiner has returned.
  void Returned() { returned_ = true; }
  int endedBeforeReturn() const { return endedBeforeReturn_.load(); }

 private:
  struct ExitHook {
    explicit ExitHook(JoinWitness& w) : witness(w) {}
    ~ExitHook() {
      if (!WaitFor([this] { return witness.returned_.load(); }, 300ms)) ++witness.endedBeforeReturn_;
    }
    JoinWitness& witness;
  };
  std::atomic<bool> returned_{false};
  std::atomic<int> endedBeforeReturn_{0};
};

TEST(ThreadPoolTest, RunsAsManyJobsAtOnceAsWorkersAndQueuesTheRest) {
  constexpr int kWorkers = 4;
  // Everything the jobs touch outlives the pool.
  Gate gate;
  std::atomic<int> arrived{0};
  std::atomic<int> sawAllArrive{0};
  std::atomic<bool> lateRan{false};
  Pool pool(kWorkers);
  EXPECT_EQ(pool.getWorkerCount(), kWorkers);

  std::vector<std::future<int>> blocking;
  for (int k = 0; k < kWorkers; ++k) {
    blocking.push_back(pool.enqueueWork([&] {
      ++arrived;
      // Every worker holds its job until all have arrived: a barrier that
      // only n simultaneous jobs can pass.
      if (WaitFor([&] { return arrived.load() == kWorkers; })) ++sawAllArrive;
      gate.Pass();
    }));
  }
  ASSERT_TRUE(WaitFor([&] { return gate.waiting() == kWorkers; }));
  EXPECT_EQ(pool.getActiveCount(), kWorkers);

  std::future<int> late = pool.enqueueWork([&] { lateRan = true; });
  EXPECT_EQ(pool.getQueuedCount(), 1);
  EXPECT_FALSE(lateRan.load());

  gate.Open();
  EXPECT_EQ(late.get(), 1);
  EXPECT_TRUE(lateRan.load());
  for (std::future<int>& f : blocking) EXPECT_EQ(f.get(), 1);
  EXPECT_EQ(sawAllArrive.load(), kWorkers);
  EXPECT_TRUE(pool.waitAllDone(10s));
  EXPECT_EQ(pool.getQueuedCount(), 0);
}

TEST(ThreadPoolTest, WorkersRunOneNiceStepBelowTheirCreator) {
  errno = 0;
  const int callerNice = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
  ASSERT_EQ(errno, 0);
  Pool pool(1);
  std::atomic<int> workerNice{-100};
  pool.enqueueWork([&] { workerNice = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid())); }).get();
  EXPECT_EQ(workerNice.load(), std::min(callerNice + 1, 19));
}

TEST(ThreadPoolTest, ThrowingJobPassesItsExceptionToTheFuture) {
  Pool pool(2);
  std::future<int> failed = pool.enqueueWork([] { throw std::runtime_error("job failed"); });
  try {
    failed.get();
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "job failed");
  }
  // The worker that ran it is still there.
  EXPECT_EQ(pool.getWorkerCount(), 2);
  EXPECT_EQ(pool.enqueueWork([] {}).get(), 1);
}

TEST(ThreadPoolTest, RemovingMoreWorkersThanExistRemovesAllAndTheyCanBeAddedAgain) {
  constexpr int kWorkers = 3;
  const int before = BaselineThreads();
  JoinWitness witness;
  std::atomic<int> watched{0};
  Pool pool(kWorkers);
  // Holding each job until all have started puts one on every worker.
  std::vector<std::future<int>> watching;
  for (int k = 0; k < kWorkers; ++k) {
    watching.push_back(pool.enqueueWork([&] {
      witness.Watch();
      ++watched;
      WaitFor([&] { return watched.load() == kWorkers; });
    }));
  }
  for (std::future<int>& f : watching) EXPECT_EQ(f.get(), 1);
  ASSERT_EQ(watched.load(), kWorkers);

  pool.removeWorkers(10);
  witness.Returned();
  // Every worker's thread had ended, not merely taken its stop item.
  EXPECT_EQ(witness.endedBeforeReturn(), kWorkers);
  EXPECT_EQ(pool.getWorkerCount(), 0);
  EXPECT_EQ(pool.getQueuedCount(), 0);
  EXPECT_TRUE(ThreadCountBecomes(before));

  pool.addWorkers(2);
  EXPECT_EQ(pool.getWorkerCount(), 2);
  EXPECT_EQ(pool.enqueueWork([] {}).get(), 1);
}

TEST(ThreadPoolTest, RemovingWithoutWaitReturnsWhileWorkersAreBusy) {
  Gate gate;
  auto pool = std::make_unique<Pool>(2);
  std::vector<std::future<int>> busy;
  for (int k = 0; k < 2; ++k) busy.push_back(pool->enqueueWork([&] { gate.Pass(); }));
  ASSERT_TRUE(WaitFor([&] { return gate.waiting() == 2; }));

  // Waiting for the stop items here would block until the gate opens.
  std::future<void> removal = std::async(std::launch::async, [&] { pool->removeWorkers(2, /*noWait=*/true); });
  const bool returned = removal.wait_for(10s) == std::future_status::ready;
  gate.Open();
  EXPECT_TRUE(returned);
  removal.wait();
  EXPECT_TRUE(WaitFor([&] { return pool->getWorkerCount() == 0; }));
  for (std::future<int>& f : busy) EXPECT_EQ(f.get(), 1);
  // The workers told to stop are not told again: destruction does not wait
  // for stop items nobody is left to take.
  pool.reset();
}

TEST(ThreadPoolTest, DestructionRunsQueuedJobsFirstAndLeavesNoThread) {
  const int before = BaselineThreads();
  Gate gate;
  std::atomic<int> ran{0};
  auto pool = std::make_unique<Pool>(1);
  std::future<int> first = pool->enqueueWork([&] { gate.Pass(); });
  std::vector<std::future<int>> queued;
  for (int k = 0; k < 10; ++k) queued.push_back(pool->enqueueWork([&] { ++ran; }));
  ASSERT_TRUE(WaitFor([&] { return gate.waiting() == 1; }));

  std::thread destroyer([&] { pool.reset(); });
  gate.Open();
  destroyer.join();
  EXPECT_EQ(ran.load(), 10);
  EXPECT_EQ(first.get(), 1);
  for (std::future<int>& f : queued) EXPECT_EQ(f.get(), 1);
  EXPECT_TRUE(ThreadCountBecomes(before));
}

TEST(ThreadPoolTest, DestructionNeedsNoMemory) {
  const int before = BaselineThreads();
  std::atomic<int> ran{0};
  auto pool = std::make_unique<Pool>(2);
  for (int k = 0; k < 4; ++k) pool->enqueueWork([&] { ++ran; });
  refuseAllocations = true;
  pool.reset();
  refuseAllocations = false;
  EXPECT_EQ(ran.load(), 4);
  EXPECT_TRUE(ThreadCountBecomes(before));
}

TEST(ThreadPoolTest, ManyShortLivedPoolsRunEveryJob) {
  const int before = BaselineThreads();
  std::atomic<int> ran{0};
  for (int round = 0; round < 1000; ++round) {
    Pool pool(2);
    pool.enqueueWork([&] { ++ran; });
    pool.enqueueWork([&] { ++ran; });
  }
  EXPECT_EQ(ran.load(), 2000);
  EXPECT_TRUE(ThreadCountBecomes(before));
}

}  // namespace
}  // namespace sorvik::test
