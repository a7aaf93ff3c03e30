#include "platform/Process.h"

#include <sys/syscall.h>
#include <unistd.h>

namespace sorvik::platform {

uint32_t CurrentProcessId() { return static_cast<uint32_t>(getpid()); }

uint32_t CurrentThreadId() { return static_cast<uint32_t>(syscall(SYS_gettid)); }

}  // namespace sorvik::platform
