/*
 * Listens on a loopback port and forwards each connection to one of two local backend ports,
 * chosen by the client's first byte: a TLS handshake byte goes to the TLS port, and anything else
 * goes to the plain port. Start binds and launches AcceptLoop, which starts one relay thread per
 * connection and joins finished ones. RunRelay peeks the first byte, connects the backend and
 * calls Pump to copy bytes in both directions. An eventfd watched by every poll, the stopping_
 * flag and the set of open sockets, all guarded by mu_, let Stop end the acceptor and all relays
 * before joining them.
 */
#include "vmusim/ProtocolSplitter.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace sorvik::sim::vmu {
namespace {

// First byte of every TLS record that opens a handshake.
constexpr unsigned char kTlsHandshake = 0x16;

sockaddr_in Loopback(int port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  return addr;
}

// Loops over partial sends and retries on EINTR. MSG_NOSIGNAL makes a closed peer return an error
// instead of raising SIGPIPE, and a zero-byte send also counts as failure.
bool SendAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

int ConnectLoopback(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const sockaddr_in addr = Loopback(port);
  if (connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

ProtocolSplitter::~ProtocolSplitter() { Stop(); }

bool ProtocolSplitter::Start(int port, int plainPort, int tlsPort, std::string* error) {
  plainPort_ = plainPort;
  tlsPort_ = tlsPort;
  listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  wakeFd_ = eventfd(0, EFD_CLOEXEC);
  const int yes = 1;
  const sockaddr_in addr = Loopback(port);
  sockaddr_in bound{};
  socklen_t boundSize = sizeof bound;
  // Any failing step closes whatever was opened and leaves both descriptors at -1, which Stop
  // treats as not started.
  if (listenFd_ < 0 || wakeFd_ < 0 || setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes) != 0 ||
      bind(listenFd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 || listen(listenFd_, 64) != 0 ||
      getsockname(listenFd_, reinterpret_cast<sockaddr*>(&bound), &boundSize) != 0) {
    *error = "cannot listen on port " + std::to_string(port) + ": " + std::strerror(errno);
    if (listenFd_ >= 0) close(listenFd_);
    if (wakeFd_ >= 0) close(wakeFd_);
    listenFd_ = wakeFd_ = -1;
    return false;
  }
  // Reads back the port actually bound, which differs from the requested one when the system picks
  // it, as for port 0.
  port_ = ntohs(bound.sin_port);
  acceptor_ = std::thread([this] { AcceptLoop(); });
  return true;
}

void ProtocolSplitter::Stop() {
  // A second call, e.g. from the destructor after an explicit Stop, finds -1 and does nothing.
  if (listenFd_ < 0) return;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Setting stopping_ under the same lock as openFds_ and relays_ makes Track and AcceptLoop
    // refuse new sockets from this point on.
    stopping_ = true;
    // Unblocks relays that wait in a send to a peer that does not read.
    for (const int fd : openFds_) shutdown(fd, SHUT_RDWR);
  }
  // The eventfd counter is never read back, so it stays readable and wakes the acceptor and every
  // relay's poll.
  eventfd_write(wakeFd_, 1);
  acceptor_.join();
  std::list<std::unique_ptr<Relay>> relays;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // The acceptor is already joined, so no relay can be added now. Joining outside the lock lets
    // finishing relays call Untrack, which needs mu_.
    relays.swap(relays_);
  }
  for (auto& relay : relays) relay->thread.join();
  close(listenFd_);
  close(wakeFd_);
  listenFd_ = wakeFd_ = -1;
}

void ProtocolSplitter::AcceptLoop() {
  for (;;) {
    pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    // The one-second timeout lets finished relay threads be joined even while no connection
    // arrives.
    const int n = poll(fds, 2, 1000);
    if (n < 0 && errno != EINTR) return;
    if ((fds[1].revents & POLLIN) != 0) return;
    ReapFinished();
    if (n <= 0 || (fds[0].revents & POLLIN) == 0) continue;
    const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard<std::mutex> lock(mu_);
    // Checked under the lock so that no relay is added after Stop has swapped the list out.
    if (stopping_) {
      close(fd);
      return;
    }
    relays_.push_back(std::make_unique<Relay>());
    Relay* relay = relays_.back().get();
    relay->thread = std::thread([this, relay, fd] {
      RunRelay(fd);
      // done marks the thread as ready to join for ReapFinished; the Relay object stays owned by
      // relays_ until then.
      relay->done = true;
    });
  }
}

void ProtocolSplitter::ReapFinished() {
  std::list<std::unique_ptr<Relay>> finished;
  {
    std::lock_guard<std::mutex> lock(mu_);
    for (auto it = relays_.begin(); it != relays_.end();) {
      auto next = std::next(it);
      // splice moves the node without invalidating next, so the walk continues.
      if ((*it)->done) finished.splice(finished.end(), relays_, it);
      it = next;
    }
  }
  // Joined outside the lock; these threads have already returned from RunRelay, so the joins
  // return promptly.
  for (auto& relay : finished) relay->thread.join();
}

bool ProtocolSplitter::Track(int fd) {
  std::lock_guard<std::mutex> lock(mu_);
  if (stopping_) return false;
  openFds_.insert(fd);
  return true;
}

void ProtocolSplitter::Untrack(int fd) {
  std::lock_guard<std::mutex> lock(mu_);
  openFds_.erase(fd);
}

void ProtocolSplitter::RunRelay(int clientFd) {
  // A connection accepted just as Stop begins is closed without relaying.
  if (!Track(clientFd)) {
    close(clientFd);
    return;
  }
  // Both protocols start with the client's bytes, so the first one decides.
  pollfd fds[2] = {{clientFd, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
  unsigned char first = 0;
  int serverFd = -1;
  // Waits with no timeout for the client's first byte or the stop signal.
  while (poll(fds, 2, -1) < 0 && errno == EINTR) {
  }
  // MSG_PEEK leaves the byte in the socket, so the backend still receives the complete stream. If
  // the client closed without sending, recv returns 0 and no backend is contacted.
  if ((fds[1].revents & POLLIN) == 0 && recv(clientFd, &first, 1, MSG_PEEK) == 1) {
    serverFd = ConnectLoopback(first == kTlsHandshake ? tlsPort_ : plainPort_);
  }
  // The backend socket is tracked too, so Stop's shutdown also unblocks a relay stuck sending to
  // it.
  if (serverFd >= 0 && Track(serverFd)) {
    Pump(clientFd, serverFd);
    Untrack(serverFd);
  }
  if (serverFd >= 0) close(serverFd);
  Untrack(clientFd);
  close(clientFd);
}

void ProtocolSplitter::Pump(int clientFd, int serverFd) {
  struct Direction {
    int from;
    int to;
    bool open;
  };
  Direction dirs[2] = {{clientFd, serverFd, true}, {serverFd, clientFd, true}};
  char buf[16384];
  // Each direction ends on its own: end of stream from one side becomes a write shutdown on the
  // other, and the loop exits once both sides have finished.
  while (dirs[0].open || dirs[1].open) {
    pollfd fds[3] = {
        {dirs[0].open ? clientFd : -1, POLLIN, 0}, {dirs[1].open ? serverFd : -1, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    if (poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if ((fds[2].revents & POLLIN) != 0) return;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].revents == 0) continue;
      const ssize_t n = recv(dirs[i].from, buf, sizeof buf, 0);
      if (n < 0 && errno == EINTR) continue;
      // Any other read error or a failed send ends the whole relay; RunRelay then closes both
      // sockets.
      if (n < 0) return;
      if (n == 0) {
        dirs[i].open = false;
        shutdown(dirs[i].to, SHUT_WR);
      } else if (!SendAll(dirs[i].to, buf, static_cast<size_t>(n))) {
        return;
      }
    }
  }
}

}  // namespace sorvik::sim::vmu
