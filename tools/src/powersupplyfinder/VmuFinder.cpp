/*
 * Listens for UDP announcements of a named device and returns its address text.
 * ListenForVmuAnnouncement owns a socket bound on every local address and polls it in 100 ms steps
 * until the time-out. It parses each datagram with ParseVmuAnnouncement and takes the first one
 * whose name matches and whose sender equals the announced address. FindVmuIp wraps that in a
 * length-and-buffer contract for C callers.
 */
#include "powersupplyfinder/VmuFinder.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "platform/Debug.h"
#include "platform/Time.h"

namespace sorvik::tools {
namespace {

constexpr char kOrigin[] = "QxToolDll::ListenForVmuAnnouncement: ";
// The number of bytes in front of the device name.
constexpr size_t kLeadInSize = 12;
constexpr std::string_view kIsOnIp = "is on IP";
constexpr int kWaitMs = 100;

void Log(const std::string& text) { platform::DebugOutput(kOrigin + text + "\n"); }

// A UDP socket listening on every local address, closed with its owner.
class AnnouncementSocket {
 public:
  AnnouncementSocket() = default;
  AnnouncementSocket(const AnnouncementSocket&) = delete;
  AnnouncementSocket& operator=(const AnnouncementSocket&) = delete;
  ~AnnouncementSocket() {
    if (fd_ >= 0) close(fd_);
  }

  // False, with a line, when the socket cannot be made or bound.
  bool Open(uint16_t port) {
    // SOCK_CLOEXEC keeps the descriptor out of programs started by exec.
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) {
      Log(std::string("cannot make a UDP socket: ") + std::strerror(errno));
      return false;
    }
    const int reuse = 1;
    // A failure here is only logged; binding goes on without address reuse.
    if (setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse) != 0) {
      platform::DebugOutput("failed setsockopt\n");
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(port);
    if (bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      Log("cannot bind UDP port " + std::to_string(port) + ": " + std::strerror(errno));
      return false;
    }
    return true;
  }

  // Whether a datagram arrived within `ms`.
  bool Readable(int ms) const {
    pollfd p{fd_, POLLIN, 0};
    // A poll time-out and a poll error both give false.
    return poll(&p, 1, ms) > 0 && (p.revents & POLLIN) != 0;
  }

  // One datagram into buffer; returns its full size (larger than `size`
  // when it did not fit) or -1, and its sender in `from`.
  ssize_t Receive(char* buffer, size_t size, sockaddr_in& from) const {
    socklen_t fromSize = sizeof from;
    // MSG_TRUNC makes recvfrom report the real length of an oversized datagram, which
    // ParseVmuAnnouncement then rejects by size. MSG_DONTWAIT keeps the call from blocking.
    return recvfrom(fd_, buffer, size, MSG_TRUNC | MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &fromSize);
  }

 private:
  int fd_ = -1;
};

bool ComesFrom(const sockaddr_in& from, const std::string& ipText) {
  in_addr announced{};
  return from.sin_family == AF_INET && inet_pton(AF_INET, ipText.c_str(), &announced) == 1 &&
         announced.s_addr == from.sin_addr.s_addr;
}

std::string AddressText(const sockaddr_in& from) {
  char text[INET_ADDRSTRLEN] = {};
  return inet_ntop(AF_INET, &from.sin_addr, text, sizeof text) != nullptr ? text : "?";
}

}  // namespace

std::optional<VmuAnnouncement> ParseVmuAnnouncement(const char* data, size_t size) {
  // Also guards a truncated receive: size is then at least the buffer size, and data is never
  // read.
  if (data == nullptr || size >= kVmuAnnouncementBufferSize) return std::nullopt;
  // The text ends at its first NUL: a sender of a fixed-size buffer may
  // leave anything after it.
  std::string_view text(data, size);
  // With no NUL, find returns npos and the whole text is kept.
  text = text.substr(0, text.find('\0'));
  const size_t c = text.find(kIsOnIp);
  // At least one character of name and its blank after the lead-in.
  if (c == std::string_view::npos || c < kLeadInSize + 2) return std::nullopt;
  // Skips "is on IP" and the blank after it. With "is on IP" at 14, ipBegin is 14 + 8 + 1 = 23.
  const size_t ipBegin = c + kIsOnIp.size() + 1;
  if (ipBegin > text.size()) return std::nullopt;
  const size_t paren = text.find('(', ipBegin);
  // The address ends before the blank that precedes "(".
  if (paren == std::string_view::npos || paren < ipBegin + 2) return std::nullopt;
  // The name stops at c - 1, which drops the blank before "is on IP".
  return VmuAnnouncement{std::string(text.substr(kLeadInSize, c - 1 - kLeadInSize)),
                         std::string(text.substr(ipBegin, paren - 1 - ipBegin))};
}

std::string ListenForVmuAnnouncement(const std::string& deviceName, int timeoutMs) {
  AnnouncementSocket socket;
  if (!socket.Open(kVmuAnnouncementPort)) return std::string();
  const uint32_t start = platform::TickCount();
  // The unsigned difference survives a tick counter wrap. A timeoutMs of 0 or less ends the loop
  // at once.
  while (static_cast<int64_t>(platform::TickCount() - start) < timeoutMs) {
    if (!socket.Readable(kWaitMs)) continue;
    char buffer[kVmuAnnouncementBufferSize];
    sockaddr_in from{};
    const ssize_t received = socket.Receive(buffer, sizeof buffer, from);
    // An empty datagram or a receive error is skipped.
    if (received < 1) continue;
    const std::optional<VmuAnnouncement> announcement = ParseVmuAnnouncement(buffer, static_cast<size_t>(received));
    if (!announcement || announcement->name != deviceName) continue;
    // An announcement is accepted only when its sender matches the address it names.
    if (!ComesFrom(from, announcement->ipText)) {
      Log("skipped " + announcement->name + " announced as " + announcement->ipText + " from " + AddressText(from));
      continue;
    }
    return announcement->ipText;
  }
  return std::string();
}

QxRetVal FindVmuIp(const char* deviceName, int timeoutMs, int* length, char* ipText) {
  if (deviceName == nullptr || length == nullptr || ipText == nullptr || *length < 0) return QxError;
  // Zero-fills before listening, so every outcome leaves the buffer cleared; a *length of 0 clears
  // nothing.
  std::memset(ipText, 0, static_cast<size_t>(*length));
  const std::string ip = ListenForVmuAnnouncement(deviceName, timeoutMs);
  // Empty covers both an unheard device and a socket that could not be made or bound.
  if (ip.empty()) {
    *length = 0;
    return QxTimeout;
  }
  const int needed = static_cast<int>(ip.size()) + 1;
  // The buffer stays all zero; *length reports the size needed, NUL included.
  if (*length < needed) {
    *length = needed;
    return QxValueAdjusted;
  }
  std::memcpy(ipText, ip.c_str(), static_cast<size_t>(needed));
  *length = needed - 1;
  return QxSuccess;
}

}  // namespace sorvik::tools
