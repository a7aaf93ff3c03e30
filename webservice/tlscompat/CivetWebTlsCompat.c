/* OpenSSL 1.1 names that the packaged CivetWeb looks up at run time.
 *
 * The packaged CivetWeb loads OpenSSL itself (by the name "libssl.so") and
 * binds its functions by their OpenSSL 1.1 names. OpenSSL 3 has
 * SSL_get_peer_certificate only as a macro, so the lookup gives a null
 * pointer, which CivetWeb calls on every accepted TLS connection. This
 * library carries the soname "libssl.so" and depends on the real libssl and
 * libcrypto: once loaded with the program, CivetWeb's lookup finds it first
 * and resolves every other function through its dependencies. */
#include <openssl/ssl.h>

#undef SSL_get_peer_certificate

/* Same contract as in OpenSSL 1.1: the caller owns one reference. */
__attribute__((visibility("default"))) X509* SSL_get_peer_certificate(const SSL* ssl) {
  return SSL_get1_peer_certificate(ssl);
}
