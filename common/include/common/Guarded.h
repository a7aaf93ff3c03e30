// Guarded<T, Mutex>: a value reachable only through the lock that guards it,
// so a call site shows where it holds the lock and what it may touch there.
//
//   Guarded<std::vector<int>> queue;
//   queue.Lock()->push_back(1);               // locked for this statement
//   {
//     auto q = queue.Lock();                  // locked until the block ends
//     q->clear();
//   }
//   Guarded<int, std::timed_mutex> count;
//   if (auto c = count.TryLockFor(std::chrono::milliseconds(100))) ++*c;
//
// An Access holds the lock for its whole life and is the only way to the
// value. Keep it in a block, take no pointer or reference to the value out
// of it, and take no second Access on the same thread while one is held
// (with a non-recursive mutex that waits for ever).
//
// Thread-safety: Lock() and TryLockFor() from any thread; an Access belongs
// to the thread that took it.
#ifndef SORVIK_COMMON_GUARDED_H_
#define SORVIK_COMMON_GUARDED_H_

#include <chrono>
#include <mutex>
#include <utility>

namespace sorvik {

template <typename T, typename Mutex = std::mutex>
class Guarded {
 public:
  // The value under the lock; U is T or const T.
  template <typename U>
  class Access {
   public:
    Access(Access&&) noexcept = default;
    Access& operator=(Access&&) noexcept = default;
    // False only for a TryLockFor that timed out: the value is out of reach.
    explicit operator bool() const { return lock_.owns_lock(); }
    U* operator->() const { return value_; }
    U& operator*() const { return *value_; }

   private:
    friend class Guarded;
    Access(std::unique_lock<Mutex> lock, U& value) : lock_(std::move(lock)), value_(lock_ ? &value : nullptr) {}

    std::unique_lock<Mutex> lock_;
    U* value_;
  };

  template <typename... Args>
  explicit Guarded(Args&&... args) : value_(std::forward<Args>(args)...) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  // Waits for the lock as long as it takes.
  Access<T> Lock() { return Access<T>(std::unique_lock<Mutex>(mutex_), value_); }
  Access<const T> Lock() const { return Access<const T>(std::unique_lock<Mutex>(mutex_), value_); }
  // Waits for the lock up to `wait`; an empty Access when it stayed taken.
  // REQUIRES: a timed mutex.
  template <typename Rep, typename Period>
  Access<T> TryLockFor(const std::chrono::duration<Rep, Period>& wait) {
    return Access<T>(std::unique_lock<Mutex>(mutex_, wait), value_);
  }
  template <typename Rep, typename Period>
  Access<const T> TryLockFor(const std::chrono::duration<Rep, Period>& wait) const {
    return Access<const T>(std::unique_lock<Mutex>(mutex_, wait), value_);
  }

 private:
  mutable Mutex mutex_;
  T value_;
};

}  // namespace sorvik

#endif  // SORVIK_COMMON_GUARDED_H_
