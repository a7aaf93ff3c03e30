/*
 * Parses a Digest Authorization header into its named fields and computes the MD5 response to
 * compare against. The parser walks the header with one index: first the scheme token, then
 * comma-separated name=value pairs whose values are tokens or quoted strings. Unknown names are
 * skipped, and a second copy of a known name rejects the whole header. ParseNonceCount reads nc,
 * and DigestResponse hashes HA1 with the method, uri, nonce, nc, cnonce and qop.
 */
#include "auth/DigestAuthorization.h"

#include <openssl/evp.h>
#include <strings.h>

#include <iterator>
#include <utility>

namespace sorvik::ws {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// RFC 9110 token characters.
bool IsTokenChar(char c) {
  const auto u = static_cast<unsigned char>(c);
  // Control bytes, space, DEL and bytes from 0x80 up are not token characters, and neither are the
  // separators listed below.
  if (u <= 0x20 || u >= 0x7F) return false;
  for (const char* p = "()<>@,;:\\\"/[]?={}"; *p != '\0'; ++p) {
    if (c == *p) return false;
  }
  return true;
}

void SkipBlanks(std::string_view text, size_t* at) {
  while (*at < text.size() && IsBlank(text[*at])) ++*at;
}

std::string_view ReadToken(std::string_view text, size_t* at) {
  const size_t start = *at;
  while (*at < text.size() && IsTokenChar(text[*at])) ++*at;
  // Returns an empty view when the first character is not a token character, and leaves at
  // unchanged.
  return text.substr(start, *at - start);
}

// A quoted string starting at the opening quote; false when it never ends.
bool ReadQuoted(std::string_view text, size_t* at, std::string* value) {
  // Skips the opening quote; a backslash takes the next byte literally, so \" puts a quote into
  // the value.
  ++*at;
  while (*at < text.size()) {
    const char c = text[(*at)++];
    if (c == '"') return true;
    if (c == '\\') {
      // A backslash as the last byte leaves the string unterminated.
      if (*at >= text.size()) return false;
      value->push_back(text[(*at)++]);
    } else {
      value->push_back(c);
    }
  }
  return false;
}

struct FieldEntry {
  std::string_view name;
  std::string DigestAuthorization::*field;
};

// A field's index here is its bit in the parser's seen mask; nine fields fit in an unsigned.
constexpr FieldEntry kFields[] = {
    {"username", &DigestAuthorization::username}, {"realm", &DigestAuthorization::realm},
    {"nonce", &DigestAuthorization::nonce},       {"uri", &DigestAuthorization::uri},
    {"response", &DigestAuthorization::response}, {"algorithm", &DigestAuthorization::algorithm},
    {"qop", &DigestAuthorization::qop},           {"nc", &DigestAuthorization::nc},
    {"cnonce", &DigestAuthorization::cnonce},
};

// The index of `name` in kFields (case-insensitive); -1 for another name.
int FieldIndex(std::string_view name) {
  for (size_t i = 0; i < std::size(kFields); ++i) {
    if (name.size() == kFields[i].name.size() && strncasecmp(name.data(), kFields[i].name.data(), name.size()) == 0) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

}  // namespace

std::optional<DigestAuthorization> ParseDigestAuthorization(std::string_view header) {
  // An overlong header is refused before any parsing.
  if (header.size() > kMaxAuthorizationLength) return std::nullopt;
  size_t at = 0;
  SkipBlanks(header, &at);
  const std::string_view scheme = ReadToken(header, &at);
  // The scheme matches without regard to case, so "digest" passes; it must be followed by a blank
  // or by the end of the header.
  if (scheme.size() != 6 || strncasecmp(scheme.data(), "Digest", 6) != 0) return std::nullopt;
  if (at < header.size() && !IsBlank(header[at])) return std::nullopt;

  DigestAuthorization fields;
  // Fields seen: a second copy of one makes the header ambiguous.
  unsigned seen = 0;
  bool first = true;
  while (true) {
    SkipBlanks(header, &at);
    if (at >= header.size()) break;
    if (!first) {
      // After the first pair, each pair must follow a comma, so "a=1 b=2" is refused.
      if (header[at] != ',') return std::nullopt;
      ++at;
      SkipBlanks(header, &at);
      // Empty list elements are allowed.
      if (at >= header.size() || header[at] == ',') continue;
    }
    first = false;
    const std::string_view name = ReadToken(header, &at);
    SkipBlanks(header, &at);
    if (name.empty() || at >= header.size() || header[at] != '=') return std::nullopt;
    ++at;
    SkipBlanks(header, &at);
    std::string value;
    if (at < header.size() && header[at] == '"') {
      if (!ReadQuoted(header, &at, &value)) return std::nullopt;
    } else {
      // An unquoted value must be a non-empty token: unquoted uri=/x reads an empty token because
      // "/" is a separator, so the header is refused.
      value = std::string(ReadToken(header, &at));
      if (value.empty()) return std::nullopt;
    }
    const int index = FieldIndex(name);
    // Unknown fields are still checked for syntax, then ignored.
    if (index < 0) continue;
    if ((seen & (1u << index)) != 0) return std::nullopt;
    seen |= 1u << index;
    fields.*kFields[index].field = std::move(value);
  }
  return fields;
}

std::optional<uint32_t> ParseNonceCount(std::string_view nc) {
  // nc must be exactly eight hex digits in either case: "0000000a" gives 10 and eight f's give
  // 4294967295, so the value cannot overflow.
  if (nc.size() != 8) return std::nullopt;
  uint32_t value = 0;
  for (const char c : nc) {
    uint32_t digit = 0;
    if (c >= '0' && c <= '9') {
      digit = static_cast<uint32_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<uint32_t>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<uint32_t>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
    value = (value << 4) | digit;
  }
  return value;
}

std::string Md5Hex(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (EVP_Digest(text.data(), text.size(), digest, &n, EVP_md5(), nullptr) != 1) return {};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  // Writes the digest as lowercase hex, two digits per byte.
  for (unsigned i = 0; i < n; ++i) {
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 15]);
  }
  return out;
}

std::string DigestResponse(std::string_view ha1, std::string_view method, const DigestAuthorization& fields) {
  // HA2 is the MD5 of method:uri, taken from the header's uri that Check has already matched to
  // the request. The response is the MD5 of HA1:nonce:nc:cnonce:qop:HA2 in lowercase hex, with nc
  // and cnonce used as sent.
  const std::string ha2 = Md5Hex(std::string(method) + ":" + fields.uri);
  return Md5Hex(std::string(ha1) + ":" + fields.nonce + ":" + fields.nc + ":" + fields.cnonce + ":" + fields.qop + ":" +
                ha2);
}

}  // namespace sorvik::ws
