#include "platform/NamedEvent.h"

#include <cerrno>

#include "ShmFile.h"
#include "platform/ObjectNames.h"

namespace sorvik::platform {

// The shared page. A waiter takes the generation before it tests the state,
// and a Set changes the generation, so a waiter that had started waiting is
// released even when a Reset follows before it runs again. The reset side
// mirrors it with its own counter. Pages made before the reset side existed
// are grown with zeros, which is a valid start for it.
struct NamedEvent::Shared {
  std::atomic<uint32_t> state;
  std::atomic<uint32_t> generation;
  std::atomic<uint32_t> waiters;
  std::atomic<uint32_t> resets;
  std::atomic<uint32_t> resetWaiters;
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
  shared_->resets.fetch_add(1);
  if (shared_->resetWaiters.load() != 0) detail::FutexWakeAll(&shared_->resets);
  return true;
}

uint32_t NamedEvent::Waiters() const { return shared_->waiters.load(); }

uint32_t NamedEvent::ResetWaiters() const { return shared_->resetWaiters.load(); }

namespace {

// Sleeps on `counter` until it moves away from `seen` or `done()` holds,
// until `ms` passed. `waiters` counts the sleeper while it sleeps.
template <typename Done>
WaitStatus WaitForChange(std::atomic<uint32_t>* counter, uint32_t seen, std::atomic<uint32_t>* waiters, uint32_t ms,
                         Done done) {
  const timespec deadline = detail::MonotonicDeadline(ms);
  const timespec* limit = ms == kInfinite ? nullptr : &deadline;
  waiters->fetch_add(1);
  WaitStatus result = WaitStatus::kTimeout;
  while (true) {
    const int rc = detail::FutexWait(counter, seen, limit);
    if (counter->load() != seen || done()) {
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
  waiters->fetch_sub(1);
  return result;
}

}  // namespace

WaitStatus NamedEvent::Wait(uint32_t ms) {
  const uint32_t generation = shared_->generation.load();
  if (shared_->state.load() != 0) return WaitStatus::kSignalled;
  if (ms == 0) return WaitStatus::kTimeout;
  return WaitForChange(&shared_->generation, generation, &shared_->waiters, ms,
                       [this] { return shared_->state.load() != 0; });
}

WaitStatus NamedEvent::WaitForReset(uint32_t ms) {
  const uint32_t resets = shared_->resets.load();
  if (shared_->state.load() == 0) return WaitStatus::kSignalled;
  if (ms == 0) return WaitStatus::kTimeout;
  return WaitForChange(&shared_->resets, resets, &shared_->resetWaiters, ms,
                       [this] { return shared_->state.load() == 0; });
}

}  // namespace sorvik::platform
