// Which socket the calling thread last read with recv.
//
// The packaged web server gives a handler no access to its connection's
// socket, and the connection's facts it does give (client address and
// port, server port) do not tell apart two sockets that differ only in the
// server address. Its worker reads a request with recv on the calling
// thread and then runs the request's handlers on that same thread, so the
// descriptor of the thread's last recv is the connection's socket. This
// unit puts itself in front of the C library's recv for the whole process
// (the program defines recv; the server's library binds to it) to note
// that descriptor per thread.
//
// The call then goes on to the next recv (the C library's, or a
// sanitizer's in front of it); where the dynamic linker finds none (a
// static link), to the system call itself.
//
// Thread-safety: per thread; no locks.
#ifndef SORVIK_WEBSERVICE_SOCKET_READS_H_
#define SORVIK_WEBSERVICE_SOCKET_READS_H_

#include <sys/types.h>

#include <cstddef>

namespace sorvik::ws {

using RecvFunction = ssize_t (*)(int fd, void* buffer, size_t size, int flags);

// What the program's recv does after noting `fd`: reads with `next`, or
// with the system call when `next` is null. Every answer comes back as it
// was given: the byte count, 0 at the end of the stream, or -1 with errno.
ssize_t RecvThrough(RecvFunction next, int fd, void* buffer, size_t size, int flags);

// The descriptor the calling thread last passed to recv, or -1 when it has
// not called recv (or the program's recv is not this unit's).
int LastSocketReadOnThisThread();

}  // namespace sorvik::ws

#endif  // SORVIK_WEBSERVICE_SOCKET_READS_H_
