// The MD5 of a text in lower-case hex, as a digest file holds a user's
// "user:realm:password".
#ifndef SORVIK_TESTS_WEBSERVICE_STARTUP_MD5_HEX_H_
#define SORVIK_TESTS_WEBSERVICE_STARTUP_MD5_HEX_H_

#include <openssl/evp.h>

#include <string>

namespace sorvik::test {

inline std::string Md5Hex(const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(text.data(), text.size(), digest, &n, EVP_md5(), nullptr);
  static const char* const kHex = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < n; ++i) out += {kHex[digest[i] >> 4], kHex[digest[i] & 15]};
  return out;
}

}  // namespace sorvik::test

#endif  // SORVIK_TESTS_WEBSERVICE_STARTUP_MD5_HEX_H_
