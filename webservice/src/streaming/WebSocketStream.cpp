/*
 * Finds the socket, and over TLS the server's session, behind one civetweb connection, duplicates
 * its descriptor and then reads and writes WebSocket frames on that copy. A TLS info callback
 * records each server session under its connection pointer in a mutex-guarded map once its
 * handshake ends, and Take looks it up there. For a plain connection, Take checks the socket this
 * thread last read against the connection's ports and client address, or else scans /proc/self/fd
 * for a single match. Begin makes the socket non-blocking, so Read and WriteAll loop on
 * non-blocking calls and poll. ioMutex_ covers each socket or TLS call but is released before
 * polling; writeMutex_ serialises whole Write calls and guards writable_, out_ and the closing of
 * fd_.
 */
#include "streaming/WebSocketStream.h"

#include <civetweb.h>
#include <dirent.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "platform/NoDestructor.h"
#include "streaming/SocketReads.h"
#include "streaming/WebSocketFrames.h"

namespace sorvik::ws {
namespace {

using Clock = std::chrono::steady_clock;

// mu guards byConnection against the info callback, lookups and ForgetTlsSession running at once.
struct TlsSessions {
  std::mutex mu;
  std::map<const void*, SSL*> byConnection;
};

TlsSessions& Sessions() {
  static platform::NoDestructor<TlsSessions> sessions;
  return *sessions;
}

// The server keeps its connection as the session's application data.
void OnTlsInfo(const SSL* ssl, int where, int) {
  // Records only server sessions whose handshake has just finished; every other info event is
  // ignored.
  if ((where & SSL_CB_HANDSHAKE_DONE) == 0 || !SSL_is_server(ssl)) return;
  const void* conn = SSL_get_app_data(ssl);
  if (conn == nullptr) return;
  TlsSessions& s = Sessions();
  std::lock_guard<std::mutex> lock(s.mu);
  // Overwrites any earlier entry, so a connection address that is used again maps to its newest
  // session.
  s.byConnection[conn] = const_cast<SSL*>(ssl);
}

SSL* TlsSessionOf(const mg_connection* conn) {
  TlsSessions& s = Sessions();
  std::lock_guard<std::mutex> lock(s.mu);
  auto it = s.byConnection.find(conn);
  // Null when no finished handshake was recorded for conn or ForgetTlsSession has erased it.
  return it == s.byConnection.end() ? nullptr : it->second;
}

int PortOf(const sockaddr_storage& a) {
  if (a.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(a).sin_port);
  if (a.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(a).sin6_port);
  // -1 for any other family never equals a port, so HasConnectionFacts then fails.
  return -1;
}

// The address as the server writes it into the request information.
std::string AddressText(const sockaddr_storage& a, socklen_t length) {
  char text[NI_MAXHOST] = {};
  // NI_NUMERICHOST gives the numeric address text without a name lookup.
  if (getnameinfo(reinterpret_cast<const sockaddr*>(&a), length, text, sizeof text, nullptr, 0, NI_NUMERICHOST) != 0) {
    return {};
  }
  return text;
}

// True when `fd` is a connected stream socket whose local port is the
// connection's server port and whose peer is the connection's client.
bool HasConnectionFacts(int fd, const mg_request_info& info) {
  int type = 0;
  socklen_t typeLength = sizeof type;
  sockaddr_storage local{};
  sockaddr_storage peer{};
  socklen_t localLength = sizeof local;
  socklen_t peerLength = sizeof peer;
  // Any failed call rejects fd: for example a UDP socket fails the type test, and an unconnected
  // socket fails getpeername.
  if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &typeLength) != 0 || type != SOCK_STREAM ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLength) != 0 ||
      getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0) {
    return false;
  }
  // Example: a connection with server port 443 and client port 51000 matches only a socket whose
  // local port is 443 and whose peer has port 51000 and the client's address text.
  return PortOf(local) == info.server_port && PortOf(peer) == info.remote_port &&
         AddressText(peer, peerLength) == info.remote_addr;
}

// Every socket of this process with the connection's facts. The server's
// address is not among them: two connections from one client address and
// port to two addresses of this computer both match.
std::vector<int> SocketsWithFacts(const mg_request_info& info) {
  std::vector<int> found;
  // Lists this process's open descriptors by number, one directory entry each.
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return found;
  while (const dirent* entry = readdir(dir)) {
    char* end = nullptr;
    const long fd = std::strtol(entry->d_name, &end, 10);
    // Skips names that are not whole numbers, such as "." and "..", and the descriptor of the
    // listing itself.
    if (end == entry->d_name || *end != '\0' || fd == dirfd(dir)) continue;
    if (HasConnectionFacts(static_cast<int>(fd), info)) found.push_back(static_cast<int>(fd));
  }
  closedir(dir);
  return found;
}

// The plain connection's socket: the one the worker read the request
// from, or else the only socket with its facts. -1 when neither holds.
int FindPlainSocket(const mg_request_info& info, std::string* why) {
  // The socket this thread last read, noted by SocketReads; it is preferred because it names the
  // exact connection even when several sockets share the facts.
  const int read = LastSocketReadOnThisThread();
  if (read >= 0 && HasConnectionFacts(read, info)) return read;
  const std::vector<int> found = SocketsWithFacts(info);
  // Only a single match is beyond doubt; zero or several leave the socket unknown.
  if (found.size() == 1) return found.front();
  *why = found.empty() ? "no socket of this process has its addresses"
                       : std::to_string(found.size()) + " sockets of this process have its addresses";
  return -1;
}

int MillisecondsUntil(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  // Clamps a passed deadline to 0, so poll never gets a negative, endless timeout; 3.4 ms left
  // gives 3.
  return left <= 0 ? 0 : static_cast<int>(left);
}

}  // namespace

// SSL_CTX_set_info_callback replaces any info callback already set on the context.
void TrackTlsSessions(void* sslContext) { SSL_CTX_set_info_callback(static_cast<SSL_CTX*>(sslContext), OnTlsInfo); }

void ForgetTlsSession(const mg_connection* conn) {
  TlsSessions& s = Sessions();
  std::lock_guard<std::mutex> lock(s.mu);
  // Erasing stops a later connection at the same address from finding this session.
  s.byConnection.erase(conn);
}

std::unique_ptr<WebSocketStream> WebSocketStream::Take(const mg_connection* conn, std::string* why) {
  const mg_request_info* info = mg_get_request_info(conn);
  if (info == nullptr) {
    *why = "no request information";
    return nullptr;
  }
  SSL* ssl = nullptr;
  int fd = -1;
  if (info->is_ssl != 0) {
    ssl = TlsSessionOf(conn);
    if (ssl == nullptr) {
      *why = "its TLS session is not known";
      return nullptr;
    }
    fd = SSL_get_fd(ssl);
    // Checking the session's descriptor against the facts ties the session and the socket to this
    // connection.
    if (fd < 0 || !HasConnectionFacts(fd, *info)) {
      *why = "its TLS session is not on its socket";
      return nullptr;
    }
  } else {
    fd = FindPlainSocket(*info, why);
    if (fd < 0) return nullptr;
  }
  // The duplicate is close-on-exec; the stream closes only this copy, so the server's own
  // descriptor stays open for the server.
  const int own = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (own < 0) {
    *why = std::string("its socket cannot be duplicated: ") + std::strerror(errno);
    return nullptr;
  }
  return std::unique_ptr<WebSocketStream>(new WebSocketStream(own, ssl));
}

WebSocketStream::WebSocketStream(int fd, ssl_st* ssl) : fd_(fd), ssl_(ssl) {}

WebSocketStream::~WebSocketStream() {
  if (fd_ >= 0) close(fd_);
}

bool WebSocketStream::InputWaiting() {
  std::lock_guard<std::mutex> lock(ioMutex_);
  // SSL_pending counts bytes already decrypted inside the session, which polling the socket cannot
  // see.
  if (ssl_ != nullptr && SSL_pending(ssl_) > 0) return true;
  pollfd p{fd_, POLLIN, 0};
  return poll(&p, 1, 0) > 0 && (p.revents & POLLIN) != 0;
}

bool WebSocketStream::Begin() {
  if (ssl_ != nullptr) {
    std::lock_guard<std::mutex> lock(ioMutex_);
    // Writes may then end part-way through a buffer and go on from there.
    SSL_set_mode(ssl_, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  }
  // The flag is the socket's, shared with the server's descriptor.
  const int flags = fcntl(fd_, F_GETFL);
  // False when either fcntl call fails.
  return flags >= 0 && fcntl(fd_, F_SETFL, flags | O_NONBLOCK) == 0;
}

int WebSocketStream::Read(uint8_t* buffer, size_t size, int waitMs) {
  bool waited = false;
  while (true) {
    short wanted = POLLIN;
    {
      std::lock_guard<std::mutex> lock(ioMutex_);
      if (ssl_ != nullptr) {
        ERR_clear_error();
        // Capped at 2^30 because SSL_read takes an int length.
        const int n = SSL_read(ssl_, buffer, static_cast<int>(std::min<size_t>(size, 1 << 30)));
        if (n > 0) return n;
        const int error = SSL_get_error(ssl_, n);
        // A TLS read can need to send first, for example during a renegotiation; it then waits
        // until the socket is writable.
        if (error == SSL_ERROR_WANT_WRITE) {
          wanted = POLLOUT;
        } else if (error != SSL_ERROR_WANT_READ) {
          return -1;
        }
      } else {
        const ssize_t n = recv(fd_, buffer, size, MSG_DONTWAIT);
        if (n > 0) return static_cast<int>(n);
        // recv returning 0 means the peer closed, reported as -1 like a failure.
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) return -1;
      }
    }
    // At most one wait per call: if the retry after polling still finds nothing, Read returns 0,
    // whether poll timed out or woke without data.
    if (waited) return 0;
    pollfd p{fd_, wanted, 0};
    // Polls without ioMutex_, so a writer can make TLS calls while the reader waits.
    const int ready = poll(&p, 1, waitMs);
    if (ready < 0 && errno != EINTR) return -1;
    waited = true;
  }
}

bool WebSocketStream::Write(std::initializer_list<Frame> frames, std::chrono::milliseconds timeout) {
  const Clock::time_point deadline = Clock::now() + timeout;
  std::lock_guard<std::mutex> lock(writeMutex_);
  if (!writable_) return false;
  // One buffer per call: the frames leave in as few segments as they fit.
  out_.clear();
  bool closes = false;
  for (const Frame& frame : frames) {
    out_ += EncodeFrameHeader(frame.opcode, frame.length);
    out_.append(static_cast<const char*>(frame.data), frame.length);
    closes = closes || frame.opcode == kOpcodeClose;
  }
  // Nothing may follow a close frame: the stream stops writing under the
  // same lock, so a writer waiting for it finds the stream closed.
  if (WriteAll(deadline)) {
    if (closes) writable_ = false;
    return true;
  }
  // Any failure clears writable_ and shuts the socket down, which also wakes a Read waiting in
  // poll.
  writable_ = false;
  Shutdown();
  return false;
}

bool WebSocketStream::WriteAll(Clock::time_point deadline) {
  size_t sent = 0;
  // sent keeps the progress across partial writes; after WANT_WRITE the retry passes the same
  // pointer and length.
  while (sent < out_.size()) {
    short wanted = POLLOUT;
    {
      std::lock_guard<std::mutex> lock(ioMutex_);
      const size_t left = out_.size() - sent;
      if (ssl_ != nullptr) {
        ERR_clear_error();
        const int n = SSL_write(ssl_, out_.data() + sent, static_cast<int>(std::min<size_t>(left, 1 << 30)));
        if (n > 0) {
          sent += static_cast<size_t>(n);
          // Retries at once without polling; ioMutex_ is released at the end of the block and
          // taken again.
          continue;
        }
        const int error = SSL_get_error(ssl_, n);
        // TLS needs incoming bytes to continue; the reader takes them, so the wait below is capped
        // at 10 ms before retrying.
        if (error == SSL_ERROR_WANT_READ) {
          wanted = POLLIN;
        } else if (error != SSL_ERROR_WANT_WRITE) {
          return false;
        }
      } else {
        const ssize_t n = send(fd_, out_.data() + sent, left, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
          sent += static_cast<size_t>(n);
          continue;
        }
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) return false;
      }
    }
    const int waitMs = MillisecondsUntil(deadline);
    // Bytes left at the deadline make the write fail.
    if (waitMs == 0) return false;
    // The reader takes what arrives; a write that waits for it only polls.
    pollfd p{fd_, wanted, 0};
    if (poll(&p, 1, wanted == POLLIN ? std::min(waitMs, 10) : waitMs) < 0 && errno != EINTR) return false;
    // An error or hang-up on the socket fails at once instead of looping until the deadline.
    if ((p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) return false;
  }
  return true;
}

void WebSocketStream::StopWrites() {
  std::lock_guard<std::mutex> lock(writeMutex_);
  // Taking writeMutex_ waits for a Write that is under way.
  writable_ = false;
}

void WebSocketStream::Shutdown() {
  // shutdown keeps the descriptor number owned but wakes any poll in Read or WriteAll.
  if (fd_ >= 0) shutdown(fd_, SHUT_RDWR);
}

void WebSocketStream::ShutdownWrites() {
  std::lock_guard<std::mutex> lock(writeMutex_);
  writable_ = false;
  // Under writeMutex_, the FIN goes out only after a Write that is under way has finished.
  if (fd_ >= 0) shutdown(fd_, SHUT_WR);
}

void WebSocketStream::Release() {
  std::lock_guard<std::mutex> lock(writeMutex_);
  writable_ = false;
  // Under writeMutex_, no Write is sending while the descriptor closes; fd_ = -1 then makes the
  // destructor and Shutdown skip it.
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

}  // namespace sorvik::ws
