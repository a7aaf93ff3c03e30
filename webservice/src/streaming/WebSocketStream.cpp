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

#include "platform/NoDestructor.h"
#include "streaming/WebSocketFrames.h"

namespace sorvik::ws {
namespace {

using Clock = std::chrono::steady_clock;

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
  if ((where & SSL_CB_HANDSHAKE_DONE) == 0 || !SSL_is_server(ssl)) return;
  const void* conn = SSL_get_app_data(ssl);
  if (conn == nullptr) return;
  TlsSessions& s = Sessions();
  std::lock_guard<std::mutex> lock(s.mu);
  s.byConnection[conn] = const_cast<SSL*>(ssl);
}

SSL* TlsSessionOf(const mg_connection* conn) {
  TlsSessions& s = Sessions();
  std::lock_guard<std::mutex> lock(s.mu);
  auto it = s.byConnection.find(conn);
  return it == s.byConnection.end() ? nullptr : it->second;
}

int PortOf(const sockaddr_storage& a) {
  if (a.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(a).sin_port);
  if (a.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(a).sin6_port);
  return -1;
}

// The address as the server writes it into the request information.
std::string AddressText(const sockaddr_storage& a, socklen_t length) {
  char text[NI_MAXHOST] = {};
  if (getnameinfo(reinterpret_cast<const sockaddr*>(&a), length, text, sizeof text, nullptr, 0, NI_NUMERICHOST) != 0) {
    return {};
  }
  return text;
}

// The server gives no access to a connection's socket: it is the one
// socket of this process whose local port is the connection's server port
// and whose peer is the connection's client.
int FindSocket(const mg_request_info& info) {
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  int found = -1;
  while (const dirent* entry = readdir(dir)) {
    char* end = nullptr;
    const long fd = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0' || fd == dirfd(dir)) continue;
    sockaddr_storage local{};
    sockaddr_storage peer{};
    socklen_t localLength = sizeof local;
    socklen_t peerLength = sizeof peer;
    const int f = static_cast<int>(fd);
    if (getsockname(f, reinterpret_cast<sockaddr*>(&local), &localLength) != 0 ||
        getpeername(f, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0) {
      continue;
    }
    if (PortOf(local) == info.server_port && PortOf(peer) == info.remote_port &&
        AddressText(peer, peerLength) == info.remote_addr) {
      found = f;
      break;
    }
  }
  closedir(dir);
  return found;
}

int MillisecondsUntil(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(left);
}

}  // namespace

void TrackTlsSessions(void* sslContext) { SSL_CTX_set_info_callback(static_cast<SSL_CTX*>(sslContext), OnTlsInfo); }

void ForgetTlsSession(const mg_connection* conn) {
  TlsSessions& s = Sessions();
  std::lock_guard<std::mutex> lock(s.mu);
  s.byConnection.erase(conn);
}

std::unique_ptr<WebSocketStream> WebSocketStream::Take(const mg_connection* conn) {
  const mg_request_info* info = mg_get_request_info(conn);
  if (info == nullptr) return nullptr;
  SSL* ssl = nullptr;
  int fd = -1;
  if (info->is_ssl != 0) {
    ssl = TlsSessionOf(conn);
    if (ssl == nullptr) return nullptr;
    fd = SSL_get_fd(ssl);
    // Writes may then end part-way through a buffer and go on from there.
    SSL_set_mode(ssl, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  } else {
    fd = FindSocket(*info);
  }
  if (fd < 0) return nullptr;
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return nullptr;
  return std::unique_ptr<WebSocketStream>(new WebSocketStream(fd, ssl));
}

WebSocketStream::WebSocketStream(int fd, ssl_st* ssl) : fd_(fd), ssl_(ssl) {}

int WebSocketStream::Read(uint8_t* buffer, size_t size, int waitMs) {
  bool waited = false;
  while (true) {
    short wanted = POLLIN;
    {
      std::lock_guard<std::mutex> lock(ioMutex_);
      if (ssl_ != nullptr) {
        ERR_clear_error();
        const int n = SSL_read(ssl_, buffer, static_cast<int>(std::min<size_t>(size, 1 << 30)));
        if (n > 0) return n;
        const int error = SSL_get_error(ssl_, n);
        if (error == SSL_ERROR_WANT_WRITE) {
          wanted = POLLOUT;
        } else if (error != SSL_ERROR_WANT_READ) {
          return -1;
        }
      } else {
        const ssize_t n = recv(fd_, buffer, size, MSG_DONTWAIT);
        if (n > 0) return static_cast<int>(n);
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) return -1;
      }
    }
    if (waited) return 0;
    pollfd p{fd_, wanted, 0};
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
  for (const Frame& frame : frames) {
    out_ += EncodeFrameHeader(frame.opcode, frame.length);
    out_.append(static_cast<const char*>(frame.data), frame.length);
  }
  if (WriteAll(deadline)) return true;
  writable_ = false;
  Shutdown();
  return false;
}

bool WebSocketStream::WriteAll(Clock::time_point deadline) {
  size_t sent = 0;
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
          continue;
        }
        const int error = SSL_get_error(ssl_, n);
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
    if (waitMs == 0) return false;
    // The reader takes what arrives; a write that waits for it only polls.
    pollfd p{fd_, wanted, 0};
    if (poll(&p, 1, wanted == POLLIN ? std::min(waitMs, 10) : waitMs) < 0 && errno != EINTR) return false;
    if ((p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) return false;
  }
  return true;
}

void WebSocketStream::StopWrites() {
  std::lock_guard<std::mutex> lock(writeMutex_);
  writable_ = false;
}

void WebSocketStream::Shutdown() { shutdown(fd_, SHUT_RDWR); }

}  // namespace sorvik::ws
