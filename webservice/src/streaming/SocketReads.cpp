#include "streaming/SocketReads.h"

#include <dlfcn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace sorvik::ws {
namespace {

thread_local int t_lastRead = -1;

RecvFunction NextRecv() {
  static const RecvFunction next = reinterpret_cast<RecvFunction>(dlsym(RTLD_NEXT, "recv"));
  return next;
}

}  // namespace

int LastSocketReadOnThisThread() { return t_lastRead; }

ssize_t RecvThrough(RecvFunction next, int fd, void* buffer, size_t size, int flags) {
  if (next != nullptr) return next(fd, buffer, size, flags);
  // recv is recvfrom without an address on every Linux architecture.
  return static_cast<ssize_t>(syscall(SYS_recvfrom, fd, buffer, size, flags, nullptr, nullptr));
}

}  // namespace sorvik::ws

// Defined by the program so that the web server's library binds to it.
extern "C" __attribute__((visibility("default"))) ssize_t recv(int fd, void* buffer, size_t size, int flags) {
  sorvik::ws::t_lastRead = fd;
  return sorvik::ws::RecvThrough(sorvik::ws::NextRecv(), fd, buffer, size, flags);
}
