// Internal helpers shared by the named-object classes of the platform layer.
#ifndef SORVIK_PLATFORM_SRC_SHM_FILE_H_
#define SORVIK_PLATFORM_SRC_SHM_FILE_H_

#include <time.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace sorvik::platform::detail {

// Owns one file descriptor.
class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) : fd_(fd) {}
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Closes the held descriptor (if any) and holds `fd`.
  void reset(int fd);
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

// Maps `size` bytes of the shared-memory object `shmName` read-write. With
// `create` the object is made (mode 0600) when missing; an object smaller
// than `size` is grown, so it must be one whose all-zero content is a valid
// initial state (growing to the same size twice changes nothing, which makes
// concurrent creators safe). Returns null with errno set on failure.
void* MapZeroInitialised(const std::string& shmName, size_t size, bool create);

// Unmaps what MapZeroInitialised returned, keeping errno.
void UnmapPage(void* page, size_t size);

// Writes all of `bytes` to `fd`, going on after interruptions. False with
// errno set when a write fails (EIO when it writes nothing).
bool WriteAll(int fd, std::string_view bytes);

// The 64-bit FNV-1a hash of `text`, for names shortened to a prefix and a
// hash of the whole.
uint64_t Fnv1a64(std::string_view text);

// Absolute CLOCK_MONOTONIC time `ms` milliseconds from now.
timespec MonotonicDeadline(uint32_t ms);

// Waits on the shared futex `word` while it holds `expected`, until woken or
// until `deadline` (CLOCK_MONOTONIC, null: no limit). Returns 0 when woken
// (possibly spuriously), else the errno (EAGAIN, ETIMEDOUT, EINTR, ...).
int FutexWait(std::atomic<uint32_t>* word, uint32_t expected, const timespec* deadline);
// Wakes every waiter on the shared futex `word`.
void FutexWakeAll(std::atomic<uint32_t>* word);

}  // namespace sorvik::platform::detail

#endif  // SORVIK_PLATFORM_SRC_SHM_FILE_H_
