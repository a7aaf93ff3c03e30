#include "replies/ReplyMemory.h"

#include <fcntl.h>
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace sorvik::ws {
namespace {

using Clock = std::chrono::steady_clock;

// Below this a block is the allocator's business alone.
constexpr size_t kSmallBlock = 64 * 1024;
// Blocks kept beyond this are given back at once: a burst of many replies
// keeps no more than a few replies' worth.
constexpr size_t kPoolCap = size_t{16} << 20;
// Resident memory above which a large reply gives back what is kept at
// once.
constexpr size_t kResidentBudget = size_t{48} << 20;
// Free memory in the heap worth giving back.
constexpr size_t kTrimWorth = size_t{4} << 20;
// The allocator's largest heap block; larger ones are mapped apart. A
// whole spectrum's values and text stay below it.
constexpr int kLargestHeapBlock = 32 << 20;

class Pool {
 public:
  Pool() = default;
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;
  ~Pool() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
    for (const Block& b : blocks_) Unmap(b);
  }

  // The smallest kept block of at least `bytes`, else a new one.
  void* Take(size_t bytes, size_t* size) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      size_t best = blocks_.size();
      for (size_t i = 0; i < blocks_.size(); ++i) {
        if (blocks_[i].size >= bytes && (best == blocks_.size() || blocks_[i].size < blocks_[best].size)) best = i;
      }
      if (best != blocks_.size()) {
        const Block b = blocks_[best];
        blocks_.erase(blocks_.begin() + static_cast<std::ptrdiff_t>(best));
        total_ -= b.size;
        *size = b.size;
        return b.data;
      }
    }
    return Map(bytes, size);
  }

  void Give(void* data, size_t size) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (total_ + size <= kPoolCap && StartedLocked()) {
        blocks_.push_back({data, size});
        total_ += size;
        lastUse_ = Clock::now();
        data = nullptr;
      }
    }
    wake_.notify_one();
    if (data != nullptr) Unmap({data, size});
  }

  void NoteUse() {
    bool wake = false;
    {
      std::lock_guard<std::mutex> lock(mu_);
      lastUse_ = Clock::now();
      // Once a trim is due the thread looks at lastUse_ again when its
      // wait ends: waking it for every reply would cost a switch each.
      wake = !trimDue_ && blocks_.empty();
      trimDue_ = StartedLocked();
    }
    if (wake) wake_.notify_one();
  }

  // Gives back every kept block and the heap's free memory now.
  void TrimNow() {
    std::vector<Block> kept;
    {
      std::lock_guard<std::mutex> lock(mu_);
      kept.swap(blocks_);
      total_ = 0;
    }
    for (const Block& b : kept) Unmap(b);
    malloc_trim(0);
  }

  void SetDelay(std::chrono::milliseconds delay) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      delay_ = delay;
    }
    wake_.notify_one();
  }

  size_t Total() {
    std::lock_guard<std::mutex> lock(mu_);
    return total_;
  }

 private:
  struct Block {
    void* data;
    size_t size;
  };

  // Fresh pages from the kernel, which are zeros already: a block comes
  // without a pass that fills it.
  static void* Map(size_t bytes, size_t* size) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t rounded = (bytes + page - 1) / page * page;
    void* data = mmap(nullptr, rounded, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (data == MAP_FAILED) return nullptr;
    *size = rounded;
    return data;
  }

  static void Unmap(const Block& b) { munmap(b.data, b.size); }

  // False when the trimming thread cannot run: nothing is kept then.
  bool StartedLocked() {
    if (!thread_.joinable() && !stop_) {
      try {
        thread_ = std::thread([this] { Run(); });
      } catch (const std::system_error&) {
        return false;
      }
    }
    return thread_.joinable();
  }

  void Run() {
    std::unique_lock<std::mutex> lock(mu_);
    while (!stop_) {
      if (blocks_.empty() && !trimDue_) {
        wake_.wait(lock);
        continue;
      }
      const Clock::time_point due = lastUse_ + delay_;
      if (Clock::now() < due) {
        wake_.wait_until(lock, due);
        continue;
      }
      std::vector<Block> kept;
      kept.swap(blocks_);
      total_ = 0;
      trimDue_ = false;
      lock.unlock();
      for (const Block& b : kept) Unmap(b);
      // A trim costs the next reply a page fault per page it touches:
      // worth it only for memory that counts.
      if (mallinfo2().fordblks >= kTrimWorth) malloc_trim(0);
      lock.lock();
    }
  }

  std::mutex mu_;
  std::condition_variable wake_;
  std::vector<Block> blocks_;
  size_t total_ = 0;
  Clock::time_point lastUse_{};
  std::chrono::milliseconds delay_ = kIdleTrimDelay;
  bool trimDue_ = false;
  bool stop_ = false;
  std::thread thread_;
};

Pool& ThePool() {
  static Pool pool;
  return pool;
}

// Resident memory of this process in bytes (0 when unknown).
size_t ResidentBytes() {
  const int fd = open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char text[128];
  const ssize_t n = read(fd, text, sizeof text - 1);
  close(fd);
  if (n <= 0) return 0;
  text[n] = '\0';
  unsigned long long size = 0, resident = 0;
  if (std::sscanf(text, "%llu %llu", &size, &resident) != 2) return 0;
  return static_cast<size_t>(resident) * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

}  // namespace

void SetUpLargeReplyMemory() {
  mallopt(M_MMAP_THRESHOLD, kLargestHeapBlock);
  // Freed memory stays for the next reply; the idle trim gives it back.
  mallopt(M_TRIM_THRESHOLD, INT32_MAX);
  // Workers share one arena: a trim gives back only the main arena's free
  // top, so every worker's own arena would keep the pages of its last large
  // reply for good.
  mallopt(M_ARENA_MAX, 1);
}

void NoteReply(bool large) {
  ThePool().NoteUse();
  // Many large replies at once would otherwise stay resident until the
  // idle trim, which a busy machine may run late.
  if (large && ResidentBytes() > kResidentBudget) ThePool().TrimNow();
}

ReplyBlock::ReplyBlock(size_t bytes) {
  if (bytes < kSmallBlock) {
    data_ = std::calloc(bytes == 0 ? 1 : bytes, 1);
    size_ = 0;
    return;
  }
  data_ = ThePool().Take(bytes, &size_);
  if (data_ == nullptr) size_ = 0;
}

ReplyBlock::~ReplyBlock() {
  if (data_ == nullptr) return;
  if (size_ == 0) {
    std::free(data_);
  } else {
    ThePool().Give(data_, size_);
  }
}

ReplyBlock::ReplyBlock(ReplyBlock&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

ReplyBlock& ReplyBlock::operator=(ReplyBlock&& other) noexcept {
  if (this != &other) {
    ReplyBlock old(std::move(*this));
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

void SetIdleTrimDelay(std::chrono::milliseconds delay) { ThePool().SetDelay(delay); }

size_t PooledReplyBytes() { return ThePool().Total(); }

}  // namespace sorvik::ws
