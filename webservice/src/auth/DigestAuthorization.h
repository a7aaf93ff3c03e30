// The client's side of HTTP digest authentication as SorvikWS reads it: the
// fields of an "Authorization: Digest ..." header, and the response a
// client must compute from them (MD5, qop "auth").
//
// The header is outside input: the parser takes any bytes and either
// returns every field it found (quoted strings unescaped) or nothing.
//
// Thread-safety: pure functions.
#ifndef SORVIK_WEBSERVICE_DIGEST_AUTHORIZATION_H_
#define SORVIK_WEBSERVICE_DIGEST_AUTHORIZATION_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sorvik::ws {

// The fields of a digest Authorization header; a field the header did not
// carry is empty.
struct DigestAuthorization {
  std::string username;
  std::string realm;
  std::string nonce;
  std::string uri;
  std::string response;
  std::string algorithm;
  std::string qop;
  std::string nc;
  std::string cnonce;
};

// Reads `header` ("Digest" followed by comma-separated name=value pairs,
// each value a token or a quoted string). Returns nullopt when the scheme
// is not Digest (case-insensitive), a pair is malformed, a name appears
// twice, or the text is longer than kMaxAuthorizationLength. Unknown names
// are skipped.
std::optional<DigestAuthorization> ParseDigestAuthorization(std::string_view header);

inline constexpr size_t kMaxAuthorizationLength = 4096;

// The nonce count as a number: exactly 8 hexadecimal digits; nullopt
// otherwise.
std::optional<uint32_t> ParseNonceCount(std::string_view nc);

// Lower-case hexadecimal MD5 of `text`.
std::string Md5Hex(std::string_view text);

// The response of qop "auth": MD5(ha1 ":" nonce ":" nc ":" cnonce ":" qop
// ":" MD5(method ":" uri)), with `ha1` as the digest file holds it.
std::string DigestResponse(std::string_view ha1, std::string_view method, const DigestAuthorization& fields);

}  // namespace sorvik::ws

#endif  // SORVIK_WEBSERVICE_DIGEST_AUTHORIZATION_H_
