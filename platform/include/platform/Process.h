// Process and thread identity.
#ifndef SORVIK_PLATFORM_PROCESS_H_
#define SORVIK_PLATFORM_PROCESS_H_

#include <cstdint>

namespace sorvik::platform {

uint32_t CurrentProcessId();
// The kernel thread id (unique across the system while the thread lives).
uint32_t CurrentThreadId();

}  // namespace sorvik::platform

#endif  // SORVIK_PLATFORM_PROCESS_H_
