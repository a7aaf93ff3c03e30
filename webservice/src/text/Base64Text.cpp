/*
 * Encodes bytes as base64 into a buffer the caller owns, turning each 3 bytes into 4 characters
 * and padding a final group of 1 or 2 bytes with "=". A table built at compile time maps each
 * 12-bit value to its two characters, so a whole group takes two copies.
 */
#include "text/Base64Text.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace sorvik::ws {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The two characters of every 12 bits: a group of 3 bytes takes two
// look-ups instead of four.
constexpr auto kPairs = [] {
  // Entry i holds the characters of its top 6 and low 6 bits; i = 65 gives 'B', 'B'.
  std::array<char, 2 * 4096> pairs{};
  for (int i = 0; i < 4096; ++i) {
    pairs[2 * i] = kAlphabet[i >> 6];
    pairs[2 * i + 1] = kAlphabet[i & 63];
  }
  return pairs;
}();

}  // namespace

char* WriteBase64(const void* bytes, size_t length, char* out) {
  const auto* in = static_cast<const unsigned char*>(bytes);
  // Bytes in complete groups; a length of 7 gives 6, which leaves 1 byte for the padded tail.
  const size_t whole = length - length % 3;
  for (size_t i = 0; i < whole; i += 3) {
    const uint32_t group = (uint32_t{in[i]} << 16) | (uint32_t{in[i + 1]} << 8) | in[i + 2];
    std::memcpy(out, &kPairs[2 * (group >> 12)], 2);
    std::memcpy(out + 2, &kPairs[2 * (group & 4095)], 2);
    out += 4;
  }
  if (length > whole) {
    const bool two = length - whole == 2;
    // Missing bytes count as zero; one leftover byte gives two characters followed by "==".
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
