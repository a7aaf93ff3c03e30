/*
 * Builds and sends the announcement datagrams. AnnouncementText and Unescape produce the bytes,
 * and LoopbackAddress checks the destination. An Announcer must be opened before Send, which
 * counts only datagrams that went out whole.
 */
#include "Announcer.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace sorvik::sim::vmu {
namespace {

// Twelve characters, as the devices send them.
constexpr char kLeadIn[] = "Sorvik VMU: ";
static_assert(sizeof kLeadIn - 1 == 12);

// Returns -1 for a character that is not hexadecimal; both letter cases are accepted.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string AnnouncementText(const std::string& name, const std::string& ipText) {
  return std::string(kLeadIn) + name + " is on IP " + ipText + " (sorvikvmu-announcer)";
}

std::optional<std::string> Unescape(const std::string& text) {
  std::string out;
  for (size_t k = 0; k < text.size(); ++k) {
    if (text[k] != '\\') {
      out += text[k];
      continue;
    }
    // A backslash at the very end has nothing left to escape.
    if (++k == text.size()) return std::nullopt;
    switch (text[k]) {
      case '\\':
      case '"':
      case '\'':
        out += text[k];
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case '0':
        // This puts a NUL byte into the string; Send passes size(), so the byte still goes out.
        out += '\0';
        break;
      case 'x': {
        // Two hex digits must follow: "\x4" at the end fails, while "\x41" gives 'A'.
        if (k + 2 >= text.size()) return std::nullopt;
        const int high = HexDigit(text[k + 1]);
        const int low = HexDigit(text[k + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        out += static_cast<char>(high * 16 + low);
        k += 2;
        break;
      }
      default:
        return std::nullopt;
    }
  }
  return out;
}

std::optional<in_addr> LoopbackAddress(const std::string& text) {
  in_addr address{};
  if (inet_pton(AF_INET, text.c_str(), &address) != 1) return std::nullopt;
  if ((ntohl(address.s_addr) >> 24) != 127) return std::nullopt;
  return address;
}

Announcer::~Announcer() {
  if (fd_ >= 0) close(fd_);
}

bool Announcer::Open(in_addr to, uint16_t port, std::string* error) {
  // SOCK_CLOEXEC keeps the socket out of any program this process execs.
  fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) {
    *error = std::string("socket: ") + std::strerror(errno);
    return false;
  }
  target_.sin_family = AF_INET;
  target_.sin_addr = to;
  target_.sin_port = htons(port);
  return true;
}

bool Announcer::Send(const std::string& bytes, std::string* error) {
  const ssize_t n =
      sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&target_), sizeof target_);
  // A datagram sent only in part counts as a failure and leaves the count unchanged.
  if (n < 0 || static_cast<size_t>(n) != bytes.size()) {
    *error = n < 0 ? std::string(std::strerror(errno)) : std::string("short send");
    return false;
  }
  ++sent_;
  return true;
}

}  // namespace sorvik::sim::vmu
