/*
 * Opens a set of loopback connections, some silent and some fed one byte a second by a background
 * thread, and offers a probe that times an ordinary GET alongside them. The constructor opens
 * every socket, leaves the first `idle` of them unwritten, then starts the drip thread. The
 * destructor sets the stop flag under the mutex, wakes the thread and joins it before closing the
 * sockets, so the thread never sends on a closed descriptor. AllClosedByServer reads the sockets
 * until each reports an end, and Probe works on its own connection under one shrinking deadline.
 */
#include "HostileClients.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <string_view>

namespace sorvik::test {
namespace {

using Clock = std::chrono::steady_clock;

// Returns a connected socket or -1; a failed connect closes the descriptor before returning.
int ConnectTo(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// A request header that never ends; over TLS the start of a handshake
// record that announces 512 bytes.
std::string_view DripText(bool tls) {
  // Built once; the header is about 4150 bytes, so at one byte a second it would run for over an
  // hour.
  static const std::string plain =
      "GET /Sorvik?method=QxSorvikRunning HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Pad: " + std::string(4096, 'a');
  static const std::string record = std::string("\x16\x03\x01\x02\x00", 5) + std::string(512, '\x01');
  return tls ? record : plain;
}

// Applies the rest of `deadline` from `start` as the socket's send and
// receive time-outs; false when it has passed.
bool ApplyDeadline(int fd, Clock::time_point start, std::chrono::milliseconds deadline) {
  // Remaining time in microseconds: a 2 s deadline with 500 ms used gives 1500000, split into 1 s
  // and 500000 µs.
  const auto left = std::chrono::duration_cast<std::chrono::microseconds>(start + deadline - Clock::now());
  if (left.count() <= 0) return false;
  timeval tv{static_cast<time_t>(left.count() / 1000000), static_cast<suseconds_t>(left.count() % 1000000)};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  return true;
}

}  // namespace

HostileClients::HostileClients(int port, int idle, int dripping, bool tls) : tls_(tls) {
  // Failed connects are skipped, so fds_ may hold fewer than idle + dripping; Opened reports the
  // real count.
  for (int i = 0; i < idle + dripping; ++i) {
    const int fd = ConnectTo(port);
    if (fd >= 0) fds_.push_back(fd);
  }
  idle_ = static_cast<size_t>(idle);
  // The thread starts last, after fds_ and idle_ are set for Drip to read.
  dripper_ = std::thread([this] { Drip(); });
}

HostileClients::~HostileClients() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
  }
  stop_.notify_all();
  dripper_.join();
  for (const int fd : fds_) close(fd);
}

void HostileClients::Drip() {
  const std::string_view text = DripText(tls_);
  std::unique_lock<std::mutex> lock(mu_);
  // One byte per pass to every dripping socket; the lock is held during the sends and released
  // inside wait_for, where the destructor can set stopping_.
  for (size_t at = 0; at < text.size() && !stopping_; ++at) {
    // MSG_DONTWAIT keeps a full send buffer from blocking with the lock held, MSG_NOSIGNAL avoids
    // SIGPIPE on a socket the server closed; the results are ignored.
    for (size_t i = idle_; i < fds_.size(); ++i) send(fds_[i], &text[at], 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    // One byte a second is the pace of the attack, not a wait for a result.
    stop_.wait_for(lock, std::chrono::seconds(1), [this] { return stopping_; });
  }
}

bool HostileClients::AllClosedByServer(std::chrono::milliseconds deadline) {
  const Clock::time_point end = Clock::now() + deadline;
  // closed marks each socket seen ending; open counts those still to be seen.
  std::vector<bool> closed(fds_.size(), false);
  size_t open = fds_.size();
  while (open > 0 && Clock::now() < end) {
    std::vector<pollfd> polls;
    std::vector<size_t> index;
    for (size_t i = 0; i < fds_.size(); ++i) {
      if (closed[i]) continue;
      polls.push_back({fds_[i], POLLIN, 0});
      index.push_back(i);
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    // The poll time-out is clamped at zero; on time-out or error the loop checks the deadline
    // again.
    if (poll(polls.data(), polls.size(), static_cast<int>(std::max<int64_t>(left.count(), 0))) <= 0) continue;
    for (size_t k = 0; k < polls.size(); ++k) {
      if (polls[k].revents == 0) continue;
      char buffer[4096];
      // Data the server sends is read and dropped; a read of zero or an error marks the socket
      // closed.
      const ssize_t n = recv(polls[k].fd, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n <= 0) {
        closed[index[k]] = true;
        --open;
      }
    }
  }
  return open == 0;
}

std::optional<std::chrono::milliseconds> Probe(int port, bool tls, const char* path,
                                               std::chrono::milliseconds deadline) {
  const Clock::time_point start = Clock::now();
  const int fd = ConnectTo(port);
  if (fd < 0) return std::nullopt;
  // Closes the socket on every return path, after the TLS objects declared later are freed.
  struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } closer{fd};
  const std::string request = std::string("GET ") + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  std::string reply;
  if (!tls) {
    if (!ApplyDeadline(fd, start, deadline)) return std::nullopt;
    if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
      return std::nullopt;
    }
    char buffer[4096];
    // Reads until the first CRLF, a whole status line, with each read bounded by the time left;
    // once the deadline passes the loop stops and the check below decides.
    while (reply.find("\r\n") == std::string::npos && ApplyDeadline(fd, start, deadline)) {
      const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) return std::nullopt;
      reply.append(buffer, static_cast<size_t>(n));
    }
  } else {
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
    std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(ctx.get()), SSL_free);
    SSL_set_fd(ssl.get(), fd);
    // The time left is applied again before each blocking TLS step, the handshake and the write.
    if (!ApplyDeadline(fd, start, deadline) || SSL_connect(ssl.get()) != 1) return std::nullopt;
    if (!ApplyDeadline(fd, start, deadline) ||
        SSL_write(ssl.get(), request.data(), static_cast<int>(request.size())) <= 0) {
      return std::nullopt;
    }
    char buffer[4096];
    while (reply.find("\r\n") == std::string::npos && ApplyDeadline(fd, start, deadline)) {
      const int n = SSL_read(ssl.get(), buffer, sizeof buffer);
      if (n <= 0) return std::nullopt;
      reply.append(buffer, static_cast<size_t>(n));
    }
  }
  // The reply must start with "HTTP/1." and hold a CRLF; otherwise nothing is returned, as when
  // the deadline ended the reading.
  if (reply.rfind("HTTP/1.", 0) != 0 || reply.find("\r\n") == std::string::npos) return std::nullopt;
  // Elapsed time counts from before the connect.
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
}

}  // namespace sorvik::test
