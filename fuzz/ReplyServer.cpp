/*
 * Serves canned HTTP replies on loopback from one background thread. The constructor binds the
 * socket and starts Serve, which accepts connections one at a time for Answer. Answer takes its
 * body from the queue that SetReplies fills under mu_.
 */
#include "ReplyServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace sorvik::fuzz {
namespace {

constexpr int kPollMs = 50;
// Requests of the clients under test are a line and a few headers.
constexpr size_t kMaxRequestBytes = 65536;

[[noreturn]] void Fail(const char* what) {
  std::perror(what);
  std::abort();
}

bool SendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a vanished peer into an error instead of SIGPIPE; short sends go round
    // the loop again.
    const ssize_t n = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

ReplyServer::ReplyServer() {
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0) Fail("ReplyServer socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // sin_port is left zero, so bind picks a free port and getsockname reads it back.
  socklen_t length = sizeof address;
  if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener_, 16) != 0 ||
      getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    Fail("ReplyServer bind");
  }
  port_ = ntohs(address.sin_port);
  // The thread starts last, so Serve finds listener_ and port_ already set.
  thread_ = std::thread(&ReplyServer::Serve, this);
}

ReplyServer::~ReplyServer() {
  stop_ = true;
  // Serve checks stop_ only after a poll of up to 50 ms or a finished answer, so join can wait
  // that long. The socket is closed only after the thread has stopped using it.
  thread_.join();
  close(listener_);
}

void ReplyServer::SetReplies(std::vector<std::string> bodies) {
  std::lock_guard<std::mutex> lock(mu_);
  bodies_.assign(std::make_move_iterator(bodies.begin()), std::make_move_iterator(bodies.end()));
}

std::string ReplyServer::NextBody() {
  std::lock_guard<std::mutex> lock(mu_);
  if (bodies_.empty()) return {};
  std::string body = std::move(bodies_.front());
  bodies_.pop_front();
  return body;
}

void ReplyServer::Serve() {
  while (!stop_) {
    pollfd p{listener_, POLLIN, 0};
    if (poll(&p, 1, kPollMs) <= 0) continue;
    const int connection = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) continue;
    Answer(connection);
    close(connection);
  }
}

// Reads the request head, then answers it.
void ReplyServer::Answer(int connection) {
  std::string request;
  char buffer[4096];
  while (request.find("\r\n\r\n") == std::string::npos && request.size() < kMaxRequestBytes) {
    pollfd p{connection, POLLIN, 0};
    // Each read waits up to a second. A client that stalls or closes before the blank line gets no
    // reply and uses up no body.
    if (poll(&p, 1, kPollMs * 20) <= 0) return;
    const ssize_t n = recv(connection, buffer, sizeof buffer, 0);
    if (n <= 0) return;
    request.append(buffer, static_cast<size_t>(n));
  }
  const std::string body = NextBody();
  const std::string head =
      "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
      "\r\nConnection: close\r\n\r\n";
  if (SendAll(connection, head)) SendAll(connection, body);
  // Shutting down the write side sends end of stream before Serve closes the socket.
  shutdown(connection, SHUT_WR);
}

}  // namespace sorvik::fuzz
