// Outcome of a wait on an event or a mutex.
#ifndef SORVIK_PLATFORM_WAIT_STATUS_H_
#define SORVIK_PLATFORM_WAIT_STATUS_H_

#include <cstdint>

namespace sorvik::platform {

// kAbandoned is only reported by mutexes: the previous owner died while it
// held the mutex; the caller now owns it (the mutex was made consistent).
enum class WaitStatus { kSignalled, kAbandoned, kTimeout, kFailed };

inline constexpr uint32_t kInfinite = 0xFFFFFFFFu;

// True when the wait gave the caller the object (mutex acquired or event set).
inline bool Acquired(WaitStatus s) { return s == WaitStatus::kSignalled || s == WaitStatus::kAbandoned; }

}  // namespace sorvik::platform

#endif  // SORVIK_PLATFORM_WAIT_STATUS_H_
