#include "platform/NamedEvent.h"

#include <cerrno>

#include "ShmFile.h"
#include "platform/ObjectNames.h"

namespace sorvik::platform {

// The shared page. A waiter takes the generation before it tests the state,
// and a Set changes the generation, so a waiter that had started waiting is
// released even when a Reset follows before it runs again.
struct NamedEvent::Shared {
  std::atomic<uint32_t> state;
  std::atomic<uint32_t> generation;
  std::atomic<uint32_t> waiters;
};

std::unique_ptr<NamedEvent> NamedEvent::CreateOrOpen(std::string_view name) {
  // An all-zero page is a clear event, so creators need no extra step.
  void* page = detail::MapZeroInitialised(ShmObjectName(ObjectKind::kEvent, name), sizeof(Shared), true);
  if (page == nullptr) return nullptr;
  return std::unique_ptr<NamedEvent>(new NamedEvent(std::string(name), static_cast<Shared*>(page)));
}

NamedEvent::NamedEvent(std::string name, Shared* shared) : name_(std::move(name)), shared_(shared) {}

NamedEvent::~NamedEvent() { detail::UnmapPage(shared_, sizeof(Shared)); }

bool NamedEvent::Set() {
  shared_->state.store(1);
  shared_->generation.fetch_add(1);
  // A waiter counts itself before it sleeps on the generation it read, so a
  // count of 0 here means any later sleeper sees the new generation.
  if (shared_->waiters.load() != 0) detail::FutexWakeAll(&shared_->generation);
  return true;
}

bool NamedEvent::Reset() {
  shared_->state.store(0);
  return true;
}

uint32_t NamedEvent::Waiters() const { return shared_->waiters.load(); }

WaitStatus NamedEvent::Wait(uint32_t ms) {
  const uint32_t generation = shared_->generation.load();
  if (shared_->state.load() != 0) return WaitStatus::kSignalled;
  if (ms == 0) return WaitStatus::kTimeout;

  const timespec deadline = detail::MonotonicDeadline(ms);
  const timespec* limit = ms == kInfinite ? nullptr : &deadline;
  shared_->waiters.fetch_add(1);
  WaitStatus result = WaitStatus::kTimeout;
  while (true) {
    const int rc = detail::FutexWait(&shared_->generation, generation, limit);
    if (shared_->generation.load() != generation || shared_->state.load() != 0) {
      result = WaitStatus::kSignalled;
      break;
    }
    if (rc == ETIMEDOUT) break;
    if (rc != 0 && rc != EINTR && rc != EAGAIN) {
      errno = rc;
      result = WaitStatus::kFailed;
      break;
    }
  }
  shared_->waiters.fetch_sub(1);
  return result;
}

}  // namespace sorvik::platform
