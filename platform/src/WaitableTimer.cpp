/*
 * Keeps a named timer's last due time and set count in a shared-memory page, so every process that
 * opens the same name sees the same values. CreateOrOpen makes the page when it is missing, while
 * Open only maps an existing one. Both return null when mapping fails. Set stores the time and
 * then bumps the count; nothing here waits or fires.
 */
#include "platform/WaitableTimer.h"

#include <atomic>

#include "ShmFile.h"
#include "platform/ObjectNames.h"

namespace sorvik::platform {

// The shared page; all zero is a timer never set.
struct WaitableTimer::Shared {
  std::atomic<int64_t> lastDueTime;
  std::atomic<uint64_t> setCount;
};

std::unique_ptr<WaitableTimer> WaitableTimer::CreateOrOpen(std::string_view name) {
  Shared* shared =
      static_cast<Shared*>(detail::MapZeroInitialised(ShmObjectName(ObjectKind::kTimer, name), sizeof(Shared), true));
  // Null here carries the errno left by MapZeroInitialised.
  if (shared == nullptr) return nullptr;
  return std::unique_ptr<WaitableTimer>(new WaitableTimer(std::string(name), shared));
}

std::unique_ptr<WaitableTimer> WaitableTimer::Open(std::string_view name) {
  Shared* shared =
      static_cast<Shared*>(detail::MapZeroInitialised(ShmObjectName(ObjectKind::kTimer, name), sizeof(Shared), false));
  if (shared == nullptr) return nullptr;
  return std::unique_ptr<WaitableTimer>(new WaitableTimer(std::string(name), shared));
}

WaitableTimer::WaitableTimer(std::string name, Shared* shared) : name_(std::move(name)), shared_(shared) {}

WaitableTimer::~WaitableTimer() { detail::UnmapPage(shared_, sizeof(Shared)); }

bool WaitableTimer::Set(int64_t dueTime100ns) {
  shared_->lastDueTime.store(dueTime100ns);
  // Counted after the store, so an observer that sees the count sees the time.
  shared_->setCount.fetch_add(1);
  return true;
}

int64_t WaitableTimer::LastDueTime() const { return shared_->lastDueTime.load(); }

uint64_t WaitableTimer::SetCount() const { return shared_->setCount.load(); }

}  // namespace sorvik::platform
