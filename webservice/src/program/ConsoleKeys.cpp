#include "program/ConsoleKeys.h"

#include <poll.h>

#include <cerrno>
#include <string>

namespace sorvik::ws {
namespace {

// How long the bytes of one escape sequence may trail its escape byte.
constexpr int kSequenceGapMs = 50;

ConsoleKey DecodeSequence(const std::string& seq) {
  if (seq == "OP" || seq == "[11~" || seq == "[[A") return ConsoleKey::kF1;
  if (seq == "[19~") return ConsoleKey::kF8;
  if (seq == "[24~") return ConsoleKey::kF12;
  return ConsoleKey::kOther;
}

}  // namespace

ConsoleKeys::ConsoleKeys(int fd) : fd_(fd) {
  if (isatty(fd_) == 1 && tcgetattr(fd_, &saved_) == 0) {
    termios raw = saved_;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL | IEXTEN);
    raw.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR | IXON);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    rawMode_ = tcsetattr(fd_, TCSANOW, &raw) == 0;
  }
}

ConsoleKeys::~ConsoleKeys() {
  if (rawMode_) tcsetattr(fd_, TCSANOW, &saved_);
}

int ConsoleKeys::NextByte(int waitMs) {
  if (closed_) return -1;
  pollfd pfd{fd_, POLLIN, 0};
  const int ready = poll(&pfd, 1, waitMs);
  if (ready <= 0) return -1;  // nothing, or a signal: the caller looks again
  if ((pfd.revents & POLLIN) == 0) {
    closed_ = true;
    return -1;
  }
  unsigned char byte = 0;
  const ssize_t n = read(fd_, &byte, 1);
  if (n == 1) return byte;
  if (n == 0 || (errno != EINTR && errno != EAGAIN)) closed_ = true;
  return -1;
}

KeyPress ConsoleKeys::ReadKey(int waitMs) {
  const int first = NextByte(waitMs);
  if (first < 0) return {};
  if (first == 13) return {ConsoleKey::kEnter, 0};
  if (first != 27) return {ConsoleKey::kCharacter, static_cast<char>(first)};

  const int introducer = NextByte(kSequenceGapMs);
  if (introducer < 0) return {ConsoleKey::kEscape, 0};
  std::string seq(1, static_cast<char>(introducer));
  if (introducer == 'O') {
    const int final = NextByte(kSequenceGapMs);
    if (final >= 0) seq += static_cast<char>(final);
  } else if (introducer == '[') {
    // Parameter bytes up to the final byte; the Linux console's "[[A" form
    // has a second '[' first.
    int b = NextByte(kSequenceGapMs);
    if (b == '[') {
      seq += '[';
      b = NextByte(kSequenceGapMs);
      if (b >= 0) seq += static_cast<char>(b);
    } else {
      while (b >= 0) {
        seq += static_cast<char>(b);
        if (b >= 0x40 && b <= 0x7E) break;
        b = NextByte(kSequenceGapMs);
      }
    }
  } else if (introducer == 27) {
    return {ConsoleKey::kEscape, 0};
  } else {
    // Escape followed by an ordinary key (Alt+key): not one of ours.
    return {ConsoleKey::kOther, 0};
  }
  return {DecodeSequence(seq), 0};
}

}  // namespace sorvik::ws
