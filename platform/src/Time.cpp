/*
 * Clock helpers over CLOCK_MONOTONIC, unaffected by wall-clock changes; TickCount wraps after 2^32
 * ms, about 49.7 days.
 */
#include "platform/Time.h"

#include <sched.h>
#include <time.h>

#include <cerrno>

namespace sorvik::platform {

uint64_t HighResNanos() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

uint32_t TickCount() { return static_cast<uint32_t>(HighResNanos() / 1000000ull); }

void Sleep(uint32_t ms) {
  if (ms == 0) {
    sched_yield();
    return;
  }
  timespec req{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  // nanosleep stores the time left in req, so after a signal only the remainder is slept.
  while (nanosleep(&req, &req) != 0 && errno == EINTR) {
  }
}

TickSource DefaultTickSource() {
  return [] { return TickCount(); };
}

}  // namespace sorvik::platform
