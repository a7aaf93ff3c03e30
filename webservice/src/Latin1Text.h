// Text conversion at the JSON boundary.
//
// The system's texts are single-byte Latin-1 (the axis unit "TOF (µs)" holds
// byte 0xB5); JSON and WebSocket text frames carry UTF-8. Every text that
// goes into JSON passes Latin1ToUtf8; text taken from JSON passes
// Utf8ToLatin1.
//
// Thread-safety: pure functions.
#ifndef SORVIK_WEBSERVICE_LATIN1_TEXT_H_
#define SORVIK_WEBSERVICE_LATIN1_TEXT_H_

#include <string>
#include <string_view>

namespace sorvik::ws {

// Each byte 0x80..0xFF becomes its two-byte UTF-8 form; the other bytes stay.
// The result is always valid UTF-8.
std::string Latin1ToUtf8(std::string_view latin1);

// Each UTF-8 character up to U+00FF becomes its single byte. A character
// above U+00FF, and each byte of a malformed sequence, becomes '?'.
std::string Utf8ToLatin1(std::string_view utf8);

}  // namespace sorvik::ws

#endif  // SORVIK_WEBSERVICE_LATIN1_TEXT_H_
