// Texts of the QxRetVal status codes, as callers show them beside a status.
//
// Thread-safety: safe from any number of threads; the function keeps no
// state of its own.
#ifndef SORVIK_TOOLS_STATUS_TEXTS_H_
#define SORVIK_TOOLS_STATUS_TEXTS_H_

#include <cstddef>

namespace sorvik::tools {

// Room for the longest text with its terminating NUL:
// "unknown QxRetVal (-2147483648)".
constexpr std::size_t kStatusTextSize = 31;

// Writes the NUL-terminated text of `code` into buffer from its first byte:
// the fixed text of codes 0..13, "unknown QxRetVal (<code>)" for any other.
// Returns buffer.
// REQUIRES: buffer holds kStatusTextSize bytes.
char* WriteStatusText(int code, char* buffer);

}  // namespace sorvik::tools

#endif  // SORVIK_TOOLS_STATUS_TEXTS_H_
