/*
 * Low-level helpers shared by the named objects: writing a whole buffer, a 64-bit hash for
 * shortening names, an owning descriptor, mapping a shared object at least a given size, monotonic
 * deadlines, and futex wait and wake on 32-bit words. Closing and unmapping keep errno as it was,
 * so a caller's error report survives the cleanup.
 */
#include "ShmFile.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

namespace sorvik::platform::detail {

// The futex calls below pass the atomic's address as a raw 32-bit word.
static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) && std::atomic<uint32_t>::is_always_lock_free,
              "futex words must be plain 32-bit words");

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    // A write of 0 bytes would loop forever; it is reported as EIO.
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

uint64_t Fnv1a64(std::string_view text) {
  uint64_t h = 14695981039346656037ull;
  // Each byte is mixed in by XOR and then a multiply, so every byte changes all later state.
  for (unsigned char c : text) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) {
    const int saved = errno;
    close(fd_);
    errno = saved;
  }
}

void UniqueFd::reset(int fd) {
  // The temporary takes the old descriptor and closes it when it goes out of scope.
  UniqueFd old(fd_);
  fd_ = fd;
}

void* MapZeroInitialised(const std::string& shmName, size_t size, bool create) {
  UniqueFd fd(shm_open(shmName.c_str(), O_RDWR | (create ? O_CREAT : 0), 0600));
  if (!fd.valid()) return nullptr;
  struct stat st {};
  if (fstat(fd.get(), &st) != 0) return nullptr;
  // A creator in another process may not have sized the object yet.
  if (static_cast<uint64_t>(st.st_size) < size && ftruncate(fd.get(), static_cast<off_t>(size)) != 0) return nullptr;
  void* page = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
  return page == MAP_FAILED ? nullptr : page;
}

void UnmapPage(void* page, size_t size) {
  if (page == nullptr) return;
  const int saved = errno;
  munmap(page, size);
  errno = saved;
}

// With now at 10 s 700000000 ns and ms 1500, the sum is 11 s 1200000000 ns, which carries to 12 s
// 200000000 ns.
timespec MonotonicDeadline(uint32_t ms) {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  ts.tv_sec += static_cast<time_t>(ms / 1000);
  ts.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
  if (ts.tv_nsec >= 1000000000L) {
    ts.tv_sec += 1;
    ts.tv_nsec -= 1000000000L;
  }
  return ts;
}

int FutexWait(std::atomic<uint32_t>* word, uint32_t expected, const timespec* deadline) {
  // FUTEX_WAIT_BITSET takes an absolute CLOCK_MONOTONIC time, so retries
  // after EINTR or spurious wake-ups keep the caller's deadline. Not
  // FUTEX_PRIVATE: the word lives in memory shared between processes.
  const long rc = syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAIT_BITSET, expected, deadline, nullptr,
                          FUTEX_BITSET_MATCH_ANY);
  // Returns the error number itself, for example EAGAIN when the word no longer equals expected.
  return rc == 0 ? 0 : errno;
}

void FutexWakeAll(std::atomic<uint32_t>* word) {
  // Wakes every sleeper on the word, since waiters recheck their own conditions.
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
}

}  // namespace sorvik::platform::detail
