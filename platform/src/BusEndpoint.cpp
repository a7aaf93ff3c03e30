// Endpoints of the message bus: a bound datagram socket each, drained by a
// receiving thread into a queue in process.
#include <dirent.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "MessageBusNames.h"
#include "platform/Debug.h"
#include "platform/MessageBus.h"
#include "platform/WaitStatus.h"

namespace sorvik::platform {
namespace {

// What crosses the socket. The sender is not part of it: the receiver takes
// it from the socket address, which a sender cannot choose freely.
struct Wire {
  uint32_t magic;
  uint32_t message;
  uint64_t wParam;
  int64_t lParam;
};
constexpr uint32_t kMagic = 0x53424D31;  // "SBM1"

// A window's queue holds at most this many messages; later posts are lost.
constexpr size_t kQueueLimit = 10000;
// How long a post waits for room when the receiver's socket is full (its
// thread has not been scheduled yet); the receiver never waits for a taker.
constexpr int kRoomWaitMs = 100;
constexpr int kBindAttempts = 64;

bool MakeAddress(const std::string& path, sockaddr_un* addr, socklen_t* len) {
  if (path.size() >= sizeof addr->sun_path) {
    errno = ENAMETOOLONG;
    return false;
  }
  std::memset(addr, 0, sizeof *addr);
  addr->sun_family = AF_UNIX;
  std::memcpy(addr->sun_path, path.c_str(), path.size() + 1);
  *len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
  return true;
}

BusHandle NewHandle(BusEndpoint::Kind kind) {
  for (;;) {
    uint32_t random = 0;
    if (getrandom(&random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
      random = static_cast<uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
               static_cast<uint32_t>(getpid());
    }
    const BusHandle handle =
        ((random & 0x3FFFFFFFu) << 1) | (kind == BusEndpoint::Kind::kTopLevel ? bus::kTopLevelBit : 0);
    if (handle != 0) return handle;
  }
}

// The address of endpoint `to`, once the bus folder passed its checks.
bool PeerAddress(BusHandle to, sockaddr_un* addr, socklen_t* len) {
  if (to == 0) {
    errno = EINVAL;
    return false;
  }
  const std::string folder = MessageBusFolder();
  if (!bus::CheckFolder(folder)) return false;
  return MakeAddress(folder + "/" + bus::EndpointName(to), addr, len);
}

// The handle of a sender's address when it is an endpoint of `folder`.
BusHandle SenderOf(const sockaddr_un& addr, socklen_t len, const std::string& folder) {
  const size_t pathBytes = len > offsetof(sockaddr_un, sun_path) ? len - offsetof(sockaddr_un, sun_path) : 0;
  if (pathBytes == 0 || addr.sun_path[0] == '\0') return 0;
  const std::string path(addr.sun_path, strnlen(addr.sun_path, pathBytes));
  if (path.size() <= folder.size() + 1 || path.compare(0, folder.size(), folder) != 0 || path[folder.size()] != '/') {
    return 0;
  }
  return bus::HandleOfName(std::string_view(path).substr(folder.size() + 1));
}

}  // namespace

struct BusEndpoint::Receiver {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<BusMessage> queue;
  int wakeFd = -1;
  std::thread thread;

  void Run(int fd, const std::string& folder, BusHandle handle) {
    for (;;) {
      pollfd fds[2] = {{fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
      if (poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        // Nothing more reaches this endpoint's queue: say so once.
        DebugOutput("MessageBus: endpoint " + std::to_string(handle) +
                    " stops receiving, poll failed. errno: " + std::to_string(errno) + "\n");
        return;
      }
      if ((fds[1].revents & POLLIN) != 0) return;
      Drain(fd, folder);
    }
  }

  void Drain(int fd, const std::string& folder) {
    for (;;) {
      // One byte more than a message, so a longer datagram shows as such.
      unsigned char buf[sizeof(Wire) + 1];
      sockaddr_un from{};
      socklen_t fromLen = sizeof from;
      const ssize_t n = recvfrom(fd, buf, sizeof buf, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &fromLen);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return;
      Wire wire;
      if (static_cast<size_t>(n) != sizeof wire) continue;
      std::memcpy(&wire, buf, sizeof wire);
      if (wire.magic != kMagic) continue;
      BusMessage m;
      m.message = wire.message;
      m.wParam = wire.wParam;
      m.lParam = wire.lParam;
      m.sender = SenderOf(from, fromLen, folder);
      std::lock_guard<std::mutex> lock(mu);
      if (queue.size() >= kQueueLimit) continue;
      queue.push_back(m);
      cv.notify_all();
    }
  }
};

std::unique_ptr<BusEndpoint> BusEndpoint::Create(Kind kind) {
  if (!EnsureMessageBusFolder()) return nullptr;
  const std::string folder = MessageBusFolder();
  const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  const timeval roomWait{0, kRoomWaitMs * 1000};
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &roomWait, sizeof roomWait);
  for (int attempt = 0; attempt < kBindAttempts; ++attempt) {
    const BusHandle handle = NewHandle(kind);
    const std::string path = folder + "/" + bus::EndpointName(handle);
    sockaddr_un addr;
    socklen_t len;
    if (!MakeAddress(path, &addr, &len)) break;
    if (bind(fd, reinterpret_cast<const sockaddr*>(&addr), len) == 0) {
      // From here the endpoint owns the socket and its name.
      std::unique_ptr<BusEndpoint> endpoint(new BusEndpoint(kind, handle, fd, path));
      if (endpoint->StartReceiver()) return endpoint;
      const int savedErrno = errno;
      endpoint.reset();
      errno = savedErrno;
      return nullptr;
    }
    // A taken name (a live endpoint or one a crashed program left) just
    // means another handle.
    if (errno != EADDRINUSE) break;
  }
  const int savedErrno = errno;
  close(fd);
  errno = savedErrno;
  return nullptr;
}

BusEndpoint::BusEndpoint(Kind kind, BusHandle handle, int fd, std::string path)
    : kind_(kind), handle_(handle), fd_(fd), path_(std::move(path)) {}

bool BusEndpoint::StartReceiver() {
  auto receiver = std::make_unique<Receiver>();
  receiver->wakeFd = eventfd(0, EFD_CLOEXEC);
  if (receiver->wakeFd < 0) return false;
  const std::string folder = path_.substr(0, path_.rfind('/'));
  Receiver* r = receiver.get();
  const int socketFd = fd_;
  const BusHandle handle = handle_;
  try {
    r->thread = std::thread([r, socketFd, folder, handle] { r->Run(socketFd, folder, handle); });
  } catch (const std::system_error& e) {
    close(r->wakeFd);
    errno = e.code().value();
    return false;
  }
  receiver_ = std::move(receiver);
  return true;
}

BusEndpoint::~BusEndpoint() {
  if (receiver_) {
    const uint64_t one = 1;
    while (write(receiver_->wakeFd, &one, sizeof one) < 0 && errno == EINTR) {
    }
    receiver_->thread.join();
    close(receiver_->wakeFd);
  }
  unlink(path_.c_str());
  close(fd_);
}

bool BusPeerGone(int error) { return error == ENOENT || error == ECONNREFUSED; }

bool BusEndpoint::Post(BusHandle to, uint32_t message, uint64_t wParam, int64_t lParam) const {
  sockaddr_un addr;
  socklen_t len;
  if (!PeerAddress(to, &addr, &len)) return false;
  const Wire wire{kMagic, message, wParam, lParam};
  for (;;) {
    const ssize_t n = sendto(fd_, &wire, sizeof wire, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&addr), len);
    if (n == static_cast<ssize_t>(sizeof wire)) return true;
    if (n < 0 && errno == EINTR) continue;
    return false;
  }
}

bool BusEndpoint::Reaches(BusHandle to) const {
  sockaddr_un addr;
  socklen_t len;
  if (!PeerAddress(to, &addr, &len)) return false;
  // Connecting a datagram socket looks the peer up as a send does (missing
  // name, no socket bound) and sends nothing.
  const int probe = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (probe < 0) return false;
  int rc;
  do {
    rc = connect(probe, reinterpret_cast<const sockaddr*>(&addr), len);
  } while (rc < 0 && errno == EINTR);
  const int savedErrno = errno;
  close(probe);
  errno = savedErrno;
  return rc == 0;
}

int BusEndpoint::Broadcast(uint32_t message, uint64_t wParam, int64_t lParam) const {
  const std::string folder = MessageBusFolder();
  if (!bus::CheckFolder(folder)) return -1;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return -1;
  std::vector<BusHandle> targets;
  while (dirent* entry = readdir(dir)) {
    const BusHandle handle = bus::HandleOfName(entry->d_name);
    if ((handle & bus::kTopLevelBit) != 0) targets.push_back(handle);
  }
  closedir(dir);
  int reached = 0;
  for (BusHandle target : targets) {
    if (Post(target, message, wParam, lParam)) ++reached;
  }
  return reached;
}

bool BusEndpoint::Take(uint32_t message, BusMessage* out) {
  std::lock_guard<std::mutex> lock(receiver_->mu);
  auto& q = receiver_->queue;
  const auto it = std::find_if(q.begin(), q.end(), [message](const BusMessage& m) { return m.message == message; });
  if (it == q.end()) return false;
  *out = *it;
  q.erase(it);
  return true;
}

bool BusEndpoint::Wait(uint32_t message, uint32_t ms) {
  std::unique_lock<std::mutex> lock(receiver_->mu);
  const auto pending = [this, message] {
    const auto& q = receiver_->queue;
    return std::any_of(q.begin(), q.end(), [message](const BusMessage& m) { return m.message == message; });
  };
  if (ms == kInfinite) {
    receiver_->cv.wait(lock, pending);
    return true;
  }
  return receiver_->cv.wait_for(lock, std::chrono::milliseconds(ms), pending);
}

}  // namespace sorvik::platform
