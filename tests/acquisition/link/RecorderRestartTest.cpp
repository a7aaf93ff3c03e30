// A recorder that is killed and started again, over and over, under a
// client that reads and makes requests in several threads at once: after
// each death the client says the recorder is gone within a second and lets
// its mappings go; after each start it reads the new recorder's data; no
// read ever succeeds with the data of a recorder that was already dead when
// the read began.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "FakeRecorder.h"
#include "QxRetVal.h"
#include "SorvikDll.h"
#include "TestSupport.h"
#include "recorder/SyntheticData.h"

namespace sorvik::acquisition {
namespace {

using Clock = std::chrono::steady_clock;
using test::BinPath;
using test::ChildProcess;
using test::MappedInProcess;
using test::WaitFor;

constexpr int kRounds = 20;

// One successful buffer-time read: when the call began and ended, and the
// recorder start its data came from.
struct Read {
  Clock::time_point begin;
  Clock::time_point end;
  uint64_t start;
};

// The lifetime of one stand-in: from before it was started until it had
// been killed and reaped.
struct Life {
  Clock::time_point born;
  Clock::time_point dead;
};

class ClientLoad {
 public:
  ClientLoad() {
    threads_.emplace_back([this] { ReadBufTimes(); });
    threads_.emplace_back([this] { ReadBufTimes(); });
    threads_.emplace_back([this] { ReadSpectra(); });
    threads_.emplace_back([this] { MakeRequests(); });
    threads_.emplace_back([this] { AskState(); });
  }
  ~ClientLoad() { Stop(); }
  void Stop() {
    stop_ = true;
    for (auto& t : threads_) {
      if (t.joinable()) t.join();
    }
  }

  uint64_t LastStartSeen() const { return lastStart_; }
  std::vector<Read> Reads() const {
    std::lock_guard<std::mutex> lock(mu_);
    return reads_;
  }
  int64_t Calls() const { return calls_; }

 private:
  void ReadBufTimes() {
    while (!stop_) {
      double time = 0.0;
      const Clock::time_point begin = Clock::now();
      const int32_t status = _QxGetBufTimeFromShMem(&time, 0, 0);
      const Clock::time_point end = Clock::now();
      ++calls_;
      if (status != QxSuccess) continue;
      // 0.0: the buffer was not filled yet.
      const uint64_t start = sim::SyntheticStartOfBufTime(time);
      if (start == 0) continue;
      lastStart_ = start;
      std::lock_guard<std::mutex> lock(mu_);
      reads_.push_back({begin, end, start});
    }
  }

  void ReadSpectra() {
    std::vector<float> spectrum(4096);
    while (!stop_) {
      SharedMemoryDescriptor d{};
      if (_QxGetDescriptor(&d) != QxSuccess || d.NbrSamples <= 0 || d.NbrSamples > 4096 || d.NbrBufs <= 0) {
        ++calls_;
        continue;
      }
      const int32_t buffer = d.TotalBufsProcessed > 0 ? (d.TotalBufsProcessed - 1) % d.NbrBufs : 0;
      _QxGetTofSpectrumFromShMem(spectrum.data(), 0, 0, buffer, false);
      ++calls_;
    }
  }

  void MakeRequests() {
    while (!stop_) {
      _QxAddLogEntry("restart test", 0);
      ++calls_;
    }
  }

  void AskState() {
    while (!stop_) {
      _QxSorvikRunning();
      _QxDaqActive();
      ++calls_;
    }
  }

  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> lastStart_{0};
  std::atomic<int64_t> calls_{0};
  mutable std::mutex mu_;
  std::vector<Read> reads_;
  std::vector<std::thread> threads_;
};

TEST(RecorderRestartTest, KilledRecorderIsGoneAndEachSuccessorIsRead) {
  ASSERT_EQ(_QxInitializeDll(), QxSuccess);
  std::map<uint64_t, Life> lives;
  ClientLoad load;
  for (uint64_t round = 1; round <= kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    lives[round].born = Clock::now();
    ChildProcess recorder(BinPath("sorvikrec-standin"), {"--rate=200", "--start", "--NbrSamples=300", "--NbrSegments=2",
                                                         "--NbrBufs=2", "--NbrWrites=2"});
    ASSERT_TRUE(recorder.WaitForLine("ok ready"));
    // The stand-in's buffer times carry its start count.
    ASSERT_TRUE(WaitFor([&] { return load.LastStartSeen() == round; })) << "last seen " << load.LastStartSeen();

    recorder.Kill(SIGKILL);
    ASSERT_TRUE(recorder.Wait().has_value());
    const Clock::time_point killed = Clock::now();
    lives[round].dead = killed;
    // Every status says the recorder is gone as soon as it is reaped (its
    // life sign ended with it), and the update thread alone lets the
    // mappings go. How soon it does is the scheduler's to say.
    EXPECT_FALSE(_QxSorvikRunning());
    EXPECT_FALSE(_QxDaqActive());
    EXPECT_TRUE(WaitFor([] { return !MappedInProcess("SORVIKSharedMemoryBufTimes"); }));
    double time = 0.0;
    EXPECT_EQ(_QxGetBufTimeFromShMem(&time, 0, 0), QxRecorderNotRunning);
    SharedMemoryDescriptor d{};
    EXPECT_EQ(_QxGetDescriptor(&d), QxRecorderNotRunning);
  }
  load.Stop();

  // Every successful read carries the data of a recorder that was still
  // alive (not yet reaped) when the read began.
  const std::vector<Read> reads = load.Reads();
  EXPECT_GT(load.Calls(), kRounds);
  std::map<uint64_t, int> perLife;
  for (const Read& r : reads) {
    auto life = lives.find(r.start);
    ASSERT_NE(life, lives.end()) << "data of no recorder started here: start " << r.start;
    EXPECT_LE(r.begin, life->second.dead) << "stale data of start " << r.start;
    EXPECT_GE(r.end, life->second.born);
    ++perLife[r.start];
  }
  EXPECT_EQ(perLife.size(), static_cast<size_t>(kRounds));
  _QxCleanupDll();
}

}  // namespace
}  // namespace sorvik::acquisition
