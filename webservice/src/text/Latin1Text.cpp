#include "text/Latin1Text.h"

#include <cstdint>

namespace sorvik::ws {

namespace {

void AppendLatin1AsUtf8(std::string& out, uint8_t b) {
  if (b < 0x80) {
    out.push_back(static_cast<char>(b));
  } else {
    out.push_back(static_cast<char>(0xC0 | (b >> 6)));
    out.push_back(static_cast<char>(0x80 | (b & 0x3F)));
  }
}

// The length of the well-formed UTF-8 sequence at utf8[i] and its code
// point in *cp; 0 for a byte that does not begin one (an overlong form, a
// surrogate, a value beyond U+10FFFF, a stray or cut-off byte).
size_t Utf8Sequence(std::string_view utf8, size_t i, uint32_t* cp) {
  const auto b = static_cast<uint8_t>(utf8[i]);
  if (b < 0x80) {
    *cp = b;
    return 1;
  }
  size_t length = 0;
  uint32_t value = 0;
  if (b >= 0xC2 && b <= 0xDF) {
    length = 2;
    value = b & 0x1F;
  } else if (b >= 0xE0 && b <= 0xEF) {
    length = 3;
    value = b & 0x0F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    length = 4;
    value = b & 0x07;
  }
  if (length == 0 || i + length > utf8.size()) return 0;
  for (size_t k = 1; k < length; ++k) {
    const auto cont = static_cast<uint8_t>(utf8[i + k]);
    if ((cont & 0xC0) != 0x80) return 0;
    value = (value << 6) | (cont & 0x3F);
  }
  if ((length == 3 && (value < 0x800 || (value >= 0xD800 && value <= 0xDFFF))) ||
      (length == 4 && (value < 0x10000 || value > 0x10FFFF))) {
    return 0;
  }
  *cp = value;
  return length;
}

// Walks `text` by its well-formed UTF-8 sequences: onSequence(code point,
// the sequence's bytes) for each, onStray(byte) for each byte that begins
// none. Stops at the first onSequence that returns false, and returns
// false then.
template <typename OnSequence, typename OnStray>
bool ForEachUtf8(std::string_view text, OnSequence&& onSequence, OnStray&& onStray) {
  size_t i = 0;
  while (i < text.size()) {
    uint32_t cp = 0;
    const size_t length = Utf8Sequence(text, i, &cp);
    if (length == 0) {
      onStray(static_cast<uint8_t>(text[i]));
      ++i;
      continue;
    }
    if (!onSequence(cp, text.substr(i, length))) return false;
    i += length;
  }
  return true;
}

}  // namespace

std::string Latin1ToUtf8(std::string_view latin1) {
  std::string out;
  out.reserve(latin1.size());
  for (const char c : latin1) AppendLatin1AsUtf8(out, static_cast<uint8_t>(c));
  return out;
}

std::string Utf8ToLatin1(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  ForEachUtf8(
      utf8,
      [&](uint32_t cp, std::string_view) {
        out.push_back(cp <= 0xFF ? static_cast<char>(cp) : '?');
        return true;
      },
      [&](uint8_t) { out.push_back('?'); });
  return out;
}

std::optional<std::string> QueryTextToLatin1(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const bool whole = ForEachUtf8(
      text,
      [&](uint32_t cp, std::string_view) {
        if (cp > 0xFF) return false;
        out.push_back(static_cast<char>(cp));
        return true;
      },
      [&](uint8_t b) { out.push_back(static_cast<char>(b)); });
  if (!whole) return std::nullopt;
  return out;
}

std::string QueryTextToUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  ForEachUtf8(
      text,
      [&](uint32_t, std::string_view sequence) {
        out.append(sequence);
        return true;
      },
      [&](uint8_t b) { AppendLatin1AsUtf8(out, b); });
  return out;
}

}  // namespace sorvik::ws
