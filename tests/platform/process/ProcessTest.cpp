// Thread ids are remembered per thread after the first ask: each thread
// still gets its own, and so does a forked child, whose thread the kernel
// numbers anew.
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <thread>

#include "platform/Process.h"

namespace sorvik::platform {
namespace {

uint32_t KernelThreadId() { return static_cast<uint32_t>(syscall(SYS_gettid)); }

TEST(ProcessTest, EachThreadAndAForkedChildHaveTheirOwnThreadId) {
  const uint32_t mine = CurrentThreadId();
  EXPECT_EQ(mine, KernelThreadId());
  EXPECT_EQ(CurrentThreadId(), mine);

  uint32_t other = 0;
  uint32_t otherKernel = 0;
  std::thread([&] {
    other = CurrentThreadId();
    otherKernel = KernelThreadId();
  }).join();
  EXPECT_EQ(other, otherKernel);
  EXPECT_NE(other, mine);

  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Only async-signal-safe calls here: the answer is the exit code.
    _exit(CurrentThreadId() == KernelThreadId() && CurrentThreadId() != mine ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the child kept its parent's thread id";
  EXPECT_EQ(CurrentThreadId(), mine);
}

}  // namespace
}  // namespace sorvik::platform
