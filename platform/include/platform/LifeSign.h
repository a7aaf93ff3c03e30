// A named sign that a process is alive, and which life of it this is.
//
// A process that publishes shared objects for others (the recorder) holds
// its sign for its whole life. The sign is a lock on a small shared-memory
// object, taken as an open-file-description lock: the kernel drops it when
// the holder gives the sign up and when the holder's process ends in any way,
// SIGKILL included. So an observer can tell a live publisher from objects a
// dead one left behind (events still set, mappings still there).
//
// Every hold counts one more start of the sign (1 for the first holder in a
// namespace, counted on in the object across holders). The count names the
// holder's life: an observer that finds another count than the one it mapped
// under knows the publisher was replaced, even when it never saw it gone.
//
// Observers test a live holder without a system call (they run before every
// read of published data): the holder also keeps a word in the object that
// one of its threads lists with the kernel as a robust futex, so the kernel
// marks the word when that process ends, however it ends. Only when the word
// does not say alive does an observer ask for the lock.
//
// Observers only look at the lock and the word, never take or write them, so
// they never stand in the way of a holder starting. At most one process holds
// a sign at a time.
//
// Thread-safety: one LifeSign may be used from several threads at once.
#ifndef SORVIK_PLATFORM_LIFE_SIGN_H_
#define SORVIK_PLATFORM_LIFE_SIGN_H_

#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>

namespace sorvik::platform {

class LifeSign {
 public:
  // The holder's side: creates or opens the sign `name`, takes it and counts
  // one more start. On failure returns null and leaves the reason in errno:
  // EAGAIN when another live process (or another hold in this process)
  // holds the sign. The holder runs one thread of its own while it holds.
  static std::unique_ptr<LifeSign> Hold(std::string_view name);
  // The observer's side: opens the sign `name` without taking it. A sign
  // that was never made (no holder ever ran in this namespace) returns null
  // with errno ENOENT; other failures null with errno set.
  static std::unique_ptr<LifeSign> Watch(std::string_view name);

  LifeSign(const LifeSign&) = delete;
  LifeSign& operator=(const LifeSign&) = delete;
  // A holder gives the sign up; an observer just closes its handle.
  ~LifeSign();

  // The start count of the process that holds the sign now, or 0 when no
  // process holds it (or the test failed). On a holder's own sign, its own
  // start. An observer whose object was removed and made again under the
  // same name follows the new object. While a holder lives this makes no
  // system call (after the first call).
  uint64_t LiveStart() const;
  bool Alive() const { return LiveStart() != 0; }
  // The holder's start count; 0 on an observer's handle.
  uint64_t Start() const { return start_; }

  const std::string& name() const { return name_; }

 private:
  struct Page;
  struct Unmap {
    void operator()(const Page* page) const;
  };
  using PageMap = std::unique_ptr<const Page, Unmap>;
  class Keeper;
  LifeSign(std::string name, std::string shmName, int fd, uint64_t start);
  static PageMap MapView(int fd);
  std::string name_;
  std::string shmName_;
  // Replaced (under the exclusive lock) when an observer follows a new
  // object of the same name; view_ is the observer's read-only map of fd_'s
  // object (null until the object is large enough to hold the page).
  mutable std::shared_mutex fdMu_;
  mutable int fd_;
  mutable PageMap view_;
  uint64_t start_;
  // The holder's writable map and the thread that keeps the word in it.
  PageMap page_;
  std::unique_ptr<Keeper> keeper_;
};

}  // namespace sorvik::platform

#endif  // SORVIK_PLATFORM_LIFE_SIGN_H_
