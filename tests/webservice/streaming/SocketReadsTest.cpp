// The program's recv where the dynamic linker finds no recv after it (a
// static link): the system call answers as the C library's recv would.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "streaming/SocketReads.h"

namespace sorvik::test {
namespace {

TEST(SocketReads, WithoutANextRecvTheSystemCallGivesEveryAnswer) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  char buffer[16] = {};
  const auto read = [&](size_t size, int flags) { return ws::RecvThrough(nullptr, pair[0], buffer, size, flags); };

  errno = 0;
  EXPECT_EQ(read(sizeof buffer, MSG_DONTWAIT), -1) << "nothing waiting";
  EXPECT_EQ(errno, EAGAIN);
  ASSERT_EQ(send(pair[1], "hello", 5, 0), 5);
  EXPECT_EQ(read(sizeof buffer, MSG_PEEK), 5);
  EXPECT_EQ(read(3, 0), 3) << "a longer then a shorter read";
  EXPECT_EQ(std::string(buffer, 3), "hel");
  EXPECT_EQ(read(sizeof buffer, 0), 2);
  EXPECT_EQ(std::string(buffer, 2), "lo");
  close(pair[1]);
  EXPECT_EQ(read(sizeof buffer, 0), 0) << "the end of the stream";
  close(pair[0]);
  errno = 0;
  EXPECT_EQ(ws::RecvThrough(nullptr, -1, buffer, sizeof buffer, 0), -1) << "no descriptor";
  EXPECT_EQ(errno, EBADF);
}

}  // namespace
}  // namespace sorvik::test
