// Working memory of large replies. Each reply of a whole spectrum needs
// megabytes for its values and its text; fresh memory costs a page fault
// per page touched and its return a system call, which together cost as
// much as making the reply. So the values' blocks are kept in a pool for
// the next reply, the allocator keeps freed memory, and both are given back
// once no reply has run for kIdleTrimDelay: longer than a viewer that polls
// every few seconds waits between polls, short enough that a burst of
// replies leaves no lasting resident memory.
//
// A pooled block holds zeros when first made (fresh pages, never filled by
// a pass of our own) and afterwards only what earlier value arrays held,
// never other memory of the process.
//
// Thread-safety: every function may be called from any thread at once.
// The trimming runs on a thread of its own, started with the first reply
// and ended at process exit.
#ifndef SORVIK_WEBSERVICE_REPLY_MEMORY_H_
#define SORVIK_WEBSERVICE_REPLY_MEMORY_H_

#include <chrono>
#include <cstddef>

namespace sorvik::ws {

// Sets the allocator up for large replies: blocks up to 32 MB come from the
// heap, which keeps freed memory until trimmed. Call before any other
// thread starts.
void SetUpLargeReplyMemory();

// Time without replies after which their memory is given back.
inline constexpr std::chrono::milliseconds kIdleTrimDelay{20000};

// Replaces kIdleTrimDelay; for tests.
void SetIdleTrimDelay(std::chrono::milliseconds delay);

// Records that a reply has just ended, so that the memory kept is given
// back kIdleTrimDelay after the last one (when there is enough to matter).
// After a `large` one (a megabyte or more) it is given back at once when
// the process holds more than 48 MB resident.
void NoteReply(bool large);

// A block of memory from the pool, returned to it on destruction.
class ReplyBlock {
 public:
  ReplyBlock() = default;
  // At least `bytes` bytes; data() is null when the memory cannot be had.
  explicit ReplyBlock(size_t bytes);
  ~ReplyBlock();
  ReplyBlock(ReplyBlock&& other) noexcept;
  ReplyBlock& operator=(ReplyBlock&& other) noexcept;
  ReplyBlock(const ReplyBlock&) = delete;
  ReplyBlock& operator=(const ReplyBlock&) = delete;

  void* data() const { return data_; }

 private:
  void* data_ = nullptr;
  size_t size_ = 0;
};

// Bytes in the pool now (blocks not in use); for tests.
size_t PooledReplyBytes();

}  // namespace sorvik::ws

#endif  // SORVIK_WEBSERVICE_REPLY_MEMORY_H_
