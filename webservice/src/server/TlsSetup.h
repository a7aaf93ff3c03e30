// The TLS set-up of SorvikWS's web server (OpenSSL).
//
// Thread-safety: InitSslContext runs once per server start, on the thread
// that starts the server, before any connection is accepted.
#ifndef SORVIK_WEBSERVICE_TLS_SETUP_H_
#define SORVIK_WEBSERVICE_TLS_SETUP_H_

namespace sorvik::ws {

// The cipher list offered for TLS 1.2 and below: forward-secret AEAD and
// CBC suites only; no anonymous, null, export, DES, RC4, 3DES, MD5 or PSK.
inline constexpr const char* kCipherList =
    "ECDHE-RSA-AES128-GCM-SHA256:ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES256-GCM-SHA384:"
    "ECDHE-ECDSA-AES256-GCM-SHA384:DHE-RSA-AES128-GCM-SHA256:DHE-DSS-AES128-GCM-SHA256:kEDH+AESGCM:"
    "ECDHE-RSA-AES128-SHA256:ECDHE-ECDSA-AES128-SHA256:ECDHE-RSA-AES128-SHA:ECDHE-ECDSA-AES128-SHA:"
    "ECDHE-RSA-AES256-SHA384:ECDHE-ECDSA-AES256-SHA384:ECDHE-RSA-AES256-SHA:ECDHE-ECDSA-AES256-SHA:"
    "DHE-RSA-AES128-SHA256:DHE-RSA-AES128-SHA:DHE-DSS-AES128-SHA256:DHE-RSA-AES256-SHA256:DHE-DSS-AES256-SHA:"
    "DHE-RSA-AES256-SHA:!aNULL:!eNULL:!EXPORT:!DES:!RC4:!3DES:!MD5:!PSK";

// The web server's TLS initialisation callback (`sslContext` is an
// SSL_CTX*, `userData` unused). Sets, in order: automatic ECDH curve
// selection; a fixed 4096-bit Diffie-Hellman group with generator 2 (left
// unset when it cannot be built); single DH use and server cipher
// preference; kCipherList. Returns 0 so that the server then loads the
// certificate itself; -1 (the server does not start) when the set-up threw.
int InitSslContext(void* sslContext, void* userData);

}  // namespace sorvik::ws

#endif  // SORVIK_WEBSERVICE_TLS_SETUP_H_
