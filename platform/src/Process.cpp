#include "platform/Process.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace sorvik::platform {
namespace {

// A thread's id never changes, but asking the kernel costs a system call,
// and every export asks. A forked child's thread has a new id: the child
// forgets the parent's.
thread_local uint32_t t_threadId = 0;

void ForgetThreadId() { t_threadId = 0; }

}  // namespace

uint32_t CurrentProcessId() { return static_cast<uint32_t>(getpid()); }

uint32_t CurrentThreadId() {
  if (t_threadId == 0) {
    static const bool forgetOnFork = pthread_atfork(nullptr, nullptr, ForgetThreadId) == 0;
    (void)forgetOnFork;
    t_threadId = static_cast<uint32_t>(syscall(SYS_gettid));
  }
  return t_threadId;
}

}  // namespace sorvik::platform
