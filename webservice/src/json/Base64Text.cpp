/*
 * Encodes bytes as base64 text straight into the caller's buffer, four characters for each three
 * input bytes. It pads the last group with "=" and writes no NUL, so callers can put quotes around
 * the text and carry on writing from the pointer it returns.
 */
#include "json/Base64Text.h"

#include <cstdint>

namespace sorvik::ws {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

char* WriteBase64(const void* bytes, size_t length, char* out) {
  const auto* in = static_cast<const unsigned char*>(bytes);
  // Whole 3-byte groups come first. For example, length 5 gives whole 3: one full group, with two
  // bytes left over.
  const size_t whole = length - length % 3;
  for (size_t i = 0; i < whole; i += 3) {
    // The three bytes form one 24-bit group, and each character below takes 6 of its bits, from
    // the highest down.
    const uint32_t group = (uint32_t{in[i]} << 16) | (uint32_t{in[i + 1]} << 8) | in[i + 2];
    out[0] = kAlphabet[group >> 18];
    out[1] = kAlphabet[(group >> 12) & 63];
    out[2] = kAlphabet[(group >> 6) & 63];
    out[3] = kAlphabet[group & 63];
    out += 4;
  }
  // With two bytes left, three characters and one "=" are written; with one byte left, two
  // characters and "==". For example, length 4 gives 8 characters in all, and length 0 writes
  // nothing.
  if (length > whole) {
    const bool two = length - whole == 2;
    const uint32_t group = (uint32_t{in[whole]} << 16) | (two ? uint32_t{in[whole + 1]} << 8 : 0);
    out[0] = kAlphabet[group >> 18];
    out[1] = kAlphabet[(group >> 12) & 63];
    out[2] = two ? kAlphabet[(group >> 6) & 63] : '=';
    out[3] = '=';
    out += 4;
  }
  return out;
}

}  // namespace sorvik::ws
