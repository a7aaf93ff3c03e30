// A digest client's side for the tests, computed here from the password
// (MD5, qop "auth"): the Authorization header for one request, and the
// nonce and stale flag of a server's challenge.
#ifndef SORVIK_TESTS_WEBSERVICE_STARTUP_DIGEST_LOGIN_H_
#define SORVIK_TESTS_WEBSERVICE_STARTUP_DIGEST_LOGIN_H_

#include <string>

#include "Md5Hex.h"

namespace sorvik::test {

struct DigestLogin {
  std::string user = "alice";
  std::string password = "right";
  std::string realm = "SorvikWS";
  std::string nonce;
  std::string method = "GET";
  std::string uri;
  std::string nc = "00000001";
  std::string cnonce = "0a4f113b";

  // The value of the Authorization header.
  std::string Header() const {
    const std::string ha1 = Md5Hex(user + ":" + realm + ":" + password);
    const std::string ha2 = Md5Hex(method + ":" + uri);
    const std::string response = Md5Hex(ha1 + ":" + nonce + ":" + nc + ":" + cnonce + ":auth:" + ha2);
    return "Digest username=\"" + user + "\", realm=\"" + realm + "\", nonce=\"" + nonce + "\", uri=\"" + uri +
           "\", algorithm=MD5, response=\"" + response + "\", qop=auth, nc=" + nc + ", cnonce=\"" + cnonce + "\"";
  }
};

// The quoted value of `name` in a WWW-Authenticate value ("" when absent).
inline std::string ChallengeField(const std::string& challenge, const std::string& name) {
  const size_t at = challenge.find(name + "=\"");
  if (at == std::string::npos) return {};
  const size_t start = at + name.size() + 2;
  return challenge.substr(start, challenge.find('"', start) - start);
}

inline bool IsStale(const std::string& challenge) { return challenge.find("stale=true") != std::string::npos; }

}  // namespace sorvik::test

#endif  // SORVIK_TESTS_WEBSERVICE_STARTUP_DIGEST_LOGIN_H_
