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

#include <optional>
#include <string>
#include <string_view>

namespace sorvik::ws {

// Each byte 0x80..0xFF becomes its two-byte UTF-8 form; the other bytes stay.
// The result is always valid UTF-8.
std::string Latin1ToUtf8(std::string_view latin1);

// Each UTF-8 character up to U+00FF becomes its single byte. A character
// above U+00FF, and each byte of a malformed sequence, becomes '?'.
std::string Utf8ToLatin1(std::string_view utf8);

// A text of a request's query (UTF-8 is what browsers and curl send) for
// the system: each UTF-8 character becomes its Latin-1 byte, and a byte that
// begins no well-formed UTF-8 sequence stays as it is (a client that sent
// Latin-1). nullopt when a character lies above U+00FF, which Latin-1
// cannot hold.
std::optional<std::string> QueryTextToLatin1(std::string_view text);

// The same text as a reply quotes it back: well-formed UTF-8 sequences as
// they are, any other byte taken as Latin-1. Always valid UTF-8.
std::string QueryTextToUtf8(std::string_view text);

}  // namespace sorvik::ws

#endif  // SORVIK_WEBSERVICE_LATIN1_TEXT_H_
