#include "streaming/SocketReads.h"

#include <dlfcn.h>
#include <sys/types.h>

#include <cerrno>

namespace sorvik::ws {
namespace {

thread_local int t_lastRead = -1;

using RecvFunction = ssize_t (*)(int, void*, size_t, int);

RecvFunction NextRecv() {
  static const RecvFunction next = reinterpret_cast<RecvFunction>(dlsym(RTLD_NEXT, "recv"));
  return next;
}

}  // namespace

int LastSocketReadOnThisThread() { return t_lastRead; }

}  // namespace sorvik::ws

// Defined by the program so that the web server's library binds to it; the
// call itself goes on to the next recv (the C library's, or a sanitizer's
// in front of it).
extern "C" __attribute__((visibility("default"))) ssize_t recv(int fd, void* buffer, size_t size, int flags) {
  sorvik::ws::t_lastRead = fd;
  const auto next = sorvik::ws::NextRecv();
  if (next == nullptr) {
    errno = ENOSYS;
    return -1;
  }
  return next(fd, buffer, size, flags);
}
