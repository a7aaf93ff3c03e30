// Clocks and sleeping.
#ifndef SORVIK_PLATFORM_TIME_H_
#define SORVIK_PLATFORM_TIME_H_

#include <cstdint>
#include <functional>

namespace sorvik::platform {

// Milliseconds from CLOCK_MONOTONIC, wrapping at 2^32.
uint32_t TickCount();
// Nanoseconds from CLOCK_MONOTONIC (the high-resolution counter).
uint64_t HighResNanos();
// Sleeps `ms` milliseconds; Sleep(0) yields.
void Sleep(uint32_t ms);

// A millisecond tick source that code which ages values by the clock takes,
// so tests can drive time without waiting. Default: TickCount.
using TickSource = std::function<uint32_t()>;
TickSource DefaultTickSource();

}  // namespace sorvik::platform

#endif  // SORVIK_PLATFORM_TIME_H_
