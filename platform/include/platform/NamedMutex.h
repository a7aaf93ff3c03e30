// A mutex shared between processes by name.
//
// The same call creates or opens the mutex. It is a process-shared, robust,
// recursive pthread mutex in a shared page. All handles on one name in one
// process share one mapping, so they are one owner-counted object: a thread
// that holds it through one handle takes it again through the other, and
// must release it as often as it took it. Destroying a handle does not give
// up ownership: the holder can still release it through another handle.
//
// A mutex whose owner died while holding it is acquired by the next waiter
// as kAbandoned: the mutex is made consistent, the caller owns it, and one
// diagnostic line says so.
//
// Safe to use from several threads at once.
#ifndef SORVIK_PLATFORM_NAMED_MUTEX_H_
#define SORVIK_PLATFORM_NAMED_MUTEX_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/WaitStatus.h"

namespace sorvik::platform {

class NamedMutex {
 public:
  // Creates or opens the mutex `name`, not owned. On failure returns null
  // and leaves the reason in errno.
  static std::unique_ptr<NamedMutex> CreateOrOpen(std::string_view name);

  NamedMutex(const NamedMutex&) = delete;
  NamedMutex& operator=(const NamedMutex&) = delete;
  ~NamedMutex();

  // Waits up to `ms` milliseconds (kInfinite: no limit) for ownership.
  // Returns kSignalled or kAbandoned when the caller now owns the mutex,
  // kTimeout or kFailed otherwise.
  WaitStatus Lock(uint32_t ms);
  // Releases one level of ownership. Returns false when the calling thread
  // does not own the mutex.
  bool Unlock();

  const std::string& name() const { return name_; }

 private:
  struct Region;
  NamedMutex(std::string name, std::shared_ptr<Region> region);
  std::string name_;
  std::shared_ptr<Region> region_;
};

// Scoped ownership of a NamedMutex that was acquired by the caller.
class NamedMutexRelease {
 public:
  explicit NamedMutexRelease(NamedMutex* m) : m_(m) {}
  NamedMutexRelease(const NamedMutexRelease&) = delete;
  NamedMutexRelease& operator=(const NamedMutexRelease&) = delete;
  ~NamedMutexRelease() {
    if (m_ != nullptr) m_->Unlock();
  }

 private:
  NamedMutex* m_;
};

}  // namespace sorvik::platform

#endif  // SORVIK_PLATFORM_NAMED_MUTEX_H_
