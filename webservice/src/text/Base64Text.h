// Standard base64 text (RFC 4648 alphabet, "=" fill at the end, no line
// breaks), written straight into a buffer the caller owns, so a reply's
// base64 member is made in one pass where it will be sent from.
//
// Thread-safety: pure functions.
#ifndef SORVIK_WEBSERVICE_BASE64_TEXT_H_
#define SORVIK_WEBSERVICE_BASE64_TEXT_H_

#include <cstddef>

namespace sorvik::ws {

// Characters of the base64 text of `length` bytes: 4 per started group of
// 3 bytes.
constexpr size_t Base64Length(size_t length) { return (length + 2) / 3 * 4; }

// Writes the base64 text of `length` bytes at `out` (no NUL) and returns
// its end.
// REQUIRES: Base64Length(length) bytes at out.
char* WriteBase64(const void* bytes, size_t length, char* out);

}  // namespace sorvik::ws

#endif  // SORVIK_WEBSERVICE_BASE64_TEXT_H_
