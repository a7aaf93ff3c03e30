// A manual-reset event shared between processes by name.
//
// The same call creates or opens the event (whichever process comes first
// creates it, clear). The state lives in a shared page: a state word and a
// generation counter per direction, each waited on with a shared futex.
// Set() wakes every thread already waiting for the event, even when a
// Reset() follows at once; Reset() likewise wakes every thread already
// waiting for it to clear, even when a Set() follows at once.
//
// An event object is safe to use from several threads at once. Events are
// never unlinked by their users; a test's teardown removes its namespace.
#ifndef SORVIK_PLATFORM_NAMED_EVENT_H_
#define SORVIK_PLATFORM_NAMED_EVENT_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/WaitStatus.h"

namespace sorvik::platform {

class NamedEvent {
 public:
  // Creates or opens the event `name`. On failure returns null and leaves
  // the reason in errno.
  static std::unique_ptr<NamedEvent> CreateOrOpen(std::string_view name);

  NamedEvent(const NamedEvent&) = delete;
  NamedEvent& operator=(const NamedEvent&) = delete;
  ~NamedEvent();

  // Sets the event; every waiter wakes. Returns false on failure.
  bool Set();
  // Clears the event. Returns false on failure.
  bool Reset();
  // Waits until the event is set or `ms` milliseconds passed (kInfinite:
  // no limit). Wait(0) is the zero-time test. Returns kSignalled, kTimeout
  // or kFailed.
  WaitStatus Wait(uint32_t ms);
  // Zero-time test.
  bool IsSet() { return Wait(0) == WaitStatus::kSignalled; }
  // Waits until the event is clear: kSignalled at once when it is, else
  // when a Reset() happens within `ms` milliseconds (kInfinite: no limit);
  // kTimeout when it stayed set that long; kFailed on failure (errno holds
  // the reason). The thread sleeps meanwhile.
  WaitStatus WaitForReset(uint32_t ms);

  // Number of threads, in every process, inside Wait (Waiters) or
  // WaitForReset (ResetWaiters) on this event now. A waiter that was killed
  // while waiting stays counted. For tests that must know a waiter is
  // already waiting, and for diagnostics.
  uint32_t Waiters() const;
  uint32_t ResetWaiters() const;

  const std::string& name() const { return name_; }

 private:
  struct Shared;
  NamedEvent(std::string name, Shared* shared);
  std::string name_;
  Shared* shared_;
};

}  // namespace sorvik::platform

#endif  // SORVIK_PLATFORM_NAMED_EVENT_H_
