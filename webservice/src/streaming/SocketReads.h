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
// Thread-safety: per thread; no locks.
#ifndef SORVIK_WEBSERVICE_SOCKET_READS_H_
#define SORVIK_WEBSERVICE_SOCKET_READS_H_

namespace sorvik::ws {

// The descriptor the calling thread last passed to recv, or -1 when it has
// not called recv (or the program's recv is not this unit's).
int LastSocketReadOnThisThread();

}  // namespace sorvik::ws

#endif  // SORVIK_WEBSERVICE_SOCKET_READS_H_
