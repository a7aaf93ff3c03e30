// Keys typed on SorvikWS's console.
//
// When the input is a terminal it is switched to raw mode (no echo, no line
// buffering, Enter reads as 13, Ctrl-C still raises SIGINT) for the
// object's lifetime. Function keys arrive as terminal escape sequences
// (xterm, VT220, rxvt and Linux console forms); a lone escape byte is the
// Escape key.
//
// Thread-safety: one thread at a time.
#ifndef SORVIK_WEBSERVICE_CONSOLE_KEYS_H_
#define SORVIK_WEBSERVICE_CONSOLE_KEYS_H_

#include <termios.h>
#include <unistd.h>

namespace sorvik::ws {

enum class ConsoleKey {
  kNone,  // nothing waiting
  kEscape,
  kF1,
  kF8,
  kF12,
  kEnter,      // byte 13
  kCharacter,  // any other single byte, in KeyPress::character
  kOther,      // an escape sequence of another key (arrows, F2, ...)
};

struct KeyPress {
  ConsoleKey key = ConsoleKey::kNone;
  char character = 0;
};

class ConsoleKeys {
 public:
  // Reads from `fd`, which stays owned by the caller.
  explicit ConsoleKeys(int fd = STDIN_FILENO);
  // Restores the terminal's previous mode.
  ~ConsoleKeys();
  ConsoleKeys(const ConsoleKeys&) = delete;
  ConsoleKeys& operator=(const ConsoleKeys&) = delete;

  // True when the input is a terminal (and now in raw mode).
  bool IsTerminal() const { return rawMode_; }
  // True once the input has hung up or ended; no key comes after that.
  bool Closed() const { return closed_; }

  // The next key, waiting at most `waitMs` for its first byte; kNone when
  // none came.
  KeyPress ReadKey(int waitMs);

 private:
  // The next byte, or -1 when none arrives within `waitMs`.
  int NextByte(int waitMs);

  int fd_;
  bool rawMode_ = false;
  bool closed_ = false;
  termios saved_{};
};

}  // namespace sorvik::ws

#endif  // SORVIK_WEBSERVICE_CONSOLE_KEYS_H_
