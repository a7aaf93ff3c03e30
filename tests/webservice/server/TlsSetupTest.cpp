// The TLS context settings of the web server.
#include <civetweb.h>
#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <string>
#include <vector>

#include "server/TlsSetup.h"

namespace sorvik::ws {
namespace {

// Lists the suite names the context would offer, in the context's own order. TLS 1.3 suites appear
// under names starting with "TLS_", which the last loop of the test skips.
std::vector<std::string> CipherNames(const SSL_CTX* ctx) {
  std::vector<std::string> names;
  const STACK_OF(SSL_CIPHER)* list = SSL_CTX_get_ciphers(ctx);
  for (int i = 0; i < sk_SSL_CIPHER_num(list); ++i) names.push_back(SSL_CIPHER_get_name(sk_SSL_CIPHER_value(list, i)));
  return names;
}

// Exact, case-sensitive linear search.
bool Has(const std::vector<std::string>& names, const std::string& name) {
  for (const auto& n : names) {
    if (n == name) return true;
  }
  return false;
}

// A nonzero result from mg_check_feature means the linked civetweb was built with TLS.
TEST(TlsSetup, ThePackagedServerSupportsTls) { EXPECT_NE(mg_check_feature(MG_FEATURES_TLS), 0u); }

TEST(TlsSetup, ContextGetsServerPreferenceAndOnlyForwardSecretCiphers) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  ASSERT_NE(ctx, nullptr);
  // The test expects 0 from a context set up with a null second argument.
  EXPECT_EQ(InitSslContext(ctx, nullptr), 0);
  EXPECT_NE(SSL_CTX_get_options(ctx) & SSL_OP_CIPHER_SERVER_PREFERENCE, 0u);

  const auto names = CipherNames(ctx);
  for (const char* wanted : {"ECDHE-RSA-AES128-GCM-SHA256", "ECDHE-ECDSA-AES256-GCM-SHA384",
                             "DHE-RSA-AES128-GCM-SHA256", "DHE-RSA-AES256-SHA"}) {
    EXPECT_TRUE(Has(names, wanted)) << wanted;
  }
  // These cover static RSA key exchange, 3DES, RC4, null encryption, anonymous DH and PSK, none of
  // which may survive the cipher list.
  for (const char* refused : {"AES128-SHA", "AES256-GCM-SHA384", "DES-CBC3-SHA", "RC4-SHA", "NULL-SHA256",
                              "ADH-AES128-SHA", "PSK-AES128-CBC-SHA"}) {
    EXPECT_FALSE(Has(names, refused)) << refused;
  }
  // Every TLS 1.2 suite left exchanges keys with (EC)DHE.
  for (const auto& n : names) {
    // rfind(prefix, 0) == 0 is a starts-with test.
    if (n.rfind("TLS_", 0) == 0) continue;  // TLS 1.3 suites
    EXPECT_TRUE(n.rfind("ECDHE-", 0) == 0 || n.rfind("DHE-", 0) == 0) << n;
  }
  SSL_CTX_free(ctx);
}

}  // namespace
}  // namespace sorvik::ws
