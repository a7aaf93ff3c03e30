// The socket of one WebSocket connection, taken over from the web server
// once it has answered the handshake.
//
// The packaged server reads every frame whole into memory before its data
// handler runs, and over TLS reads without the lock its writers take. So
// the connection's connect handler finds the connection's own socket (and,
// over TLS, the server's session on it) and the ready handler does its
// reads and writes here, on the server's worker thread (reads) and the
// push thread (writes), until it returns; the server then finds the
// connection ended and closes it.
//
// The socket is found beyond doubt or not at all: over TLS through the
// server's session of the connection, otherwise as the socket the worker
// read the request from (SocketReads.h), checked against the connection's
// server port and client address and port; without that note, only when
// exactly one socket of the process has those facts. The stream works on
// a descriptor of its own (a duplicate), which only Release and the
// destructor close, after every write has ended: what it writes can never
// reach a descriptor number the server has closed and given to another
// connection.
//
// Thread-safety: one reader and any number of writers at once. Writes are
// whole frames under one lock (the frames of one Write are never split by
// another's); every call into the TLS session is under a second lock that
// is never held while waiting for the socket. Shutdown from any thread
// before Release.
#ifndef SORVIK_WEBSERVICE_WEB_SOCKET_STREAM_H_
#define SORVIK_WEBSERVICE_WEB_SOCKET_STREAM_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>

struct mg_connection;
struct ssl_st;

namespace sorvik::ws {

class WebSocketStream {
 public:
  // The socket of `conn` (and its TLS session when the connection is TLS).
  // Null when it cannot be found beyond doubt or duplicated; *why then
  // says which (for the log) and the connection is left to the server.
  // REQUIRES: called on the worker thread that serves `conn`, in a handler
  // of its request; TLS connections are found only when the server's TLS
  // set-up ran TrackTlsSessions.
  static std::unique_ptr<WebSocketStream> Take(const mg_connection* conn, std::string* why);

  // True when bytes from the client are waiting unread (before the
  // handshake answer, bytes the client must not have sent).
  bool InputWaiting();

  // Makes the socket non-blocking for the reads and writes here. False
  // when it cannot.
  // REQUIRES: the server has written the handshake answer.
  bool Begin();

  // Closes the stream's own descriptor (the server's socket and session
  // stay the server's).
  ~WebSocketStream();
  WebSocketStream(const WebSocketStream&) = delete;
  WebSocketStream& operator=(const WebSocketStream&) = delete;

  // Reads what has arrived into `buffer`, waiting at most `waitMs`: the
  // byte count, 0 when nothing came in time, -1 when the connection ended
  // or failed (or was shut down).
  int Read(uint8_t* buffer, size_t size, int waitMs);

  struct Frame {
    int opcode;
    const void* data;
    size_t length;
  };
  // Writes `frames` (final, unmasked) one after the other. False when the
  // stream no longer writes, or when they could not all be written within
  // `timeout`: the stream is then shut down, since a frame cut short cannot
  // be followed by another. After a close frame the stream writes no more.
  bool Write(std::initializer_list<Frame> frames, std::chrono::milliseconds timeout);
  // Writes no more after the frames already being written.
  void StopWrites();

  // Ends both directions: a waiting Read or Write returns at once.
  void Shutdown();
  // Writes no more and tells the client so (TCP FIN) once a write under
  // way has ended; reads go on.
  void ShutdownWrites();

  // Ends the stream's use of the connection: waits for a write under way,
  // then closes its own descriptor. Afterwards Write returns false and
  // nothing touches the socket or the TLS session.
  // REQUIRES: the reader has stopped reading; called before the server
  // gets the connection back.
  void Release();

 private:
  WebSocketStream(int fd, ssl_st* ssl);
  // Writes all of out_ by `deadline`.
  bool WriteAll(std::chrono::steady_clock::time_point deadline);

  int fd_;             // the stream's own; -1 once released (writeMutex_)
  ssl_st* const ssl_;  // null for a plain connection
  std::mutex ioMutex_;
  std::mutex writeMutex_;
  bool writable_ = true;  // guarded by writeMutex_
  std::string out_;       // guarded by writeMutex_
};

// Registers with the server's TLS context `sslContext` (an SSL_CTX*) so
// that the TLS session of each connection can be found by Take. Call from
// the server's TLS set-up callback.
void TrackTlsSessions(void* sslContext);
// Forgets the TLS session of `conn` (its connection closes).
void ForgetTlsSession(const mg_connection* conn);

}  // namespace sorvik::ws

#endif  // SORVIK_WEBSERVICE_WEB_SOCKET_STREAM_H_
