// The WebSocket test client over TLS (OpenSSL, certificate not checked: the
// tests' server has a self-signed one).
//
// Not thread-safe: one thread per client.
#ifndef SORVIK_TESTS_WEBSERVICE_STREAMING_WSS_TEST_CLIENT_H_
#define SORVIK_TESTS_WEBSERVICE_STREAMING_WSS_TEST_CLIENT_H_

#include <openssl/ssl.h>

#include "WsTestClient.h"

namespace sorvik::test {

class WssTestClient : public WsTestClient {
 public:
  WssTestClient() : context_(SSL_CTX_new(TLS_client_method())) {}
  ~WssTestClient() override {
    EndSession();
    SSL_CTX_free(context_);
  }

  // Opens a TCP connection to 127.0.0.1:`port` and makes the TLS handshake
  // on it; then Handshake upgrades it.
  bool OpenTls(int port) {
    EndSession();
    if (!Open(port)) return false;
    ssl_ = SSL_new(context_);
    SSL_set_fd(ssl_, fd());
    return SSL_connect(ssl_) == 1;
  }

  bool ConnectTls(int port) { return OpenTls(port) && Handshake() == 101; }

 protected:
  ssize_t Transmit(const char* data, size_t size) override {
    const int n = SSL_write(ssl_, data, static_cast<int>(size));
    return n > 0 ? n : -1;
  }
  ssize_t Receive(char* data, size_t size) override {
    const int n = SSL_read(ssl_, data, static_cast<int>(size));
    return n > 0 ? n : -1;
  }
  bool Pending() const override { return SSL_pending(ssl_) > 0; }

 private:
  void EndSession() {
    if (ssl_ != nullptr) SSL_free(ssl_);
    ssl_ = nullptr;
  }

  SSL_CTX* context_;
  SSL* ssl_ = nullptr;
};

}  // namespace sorvik::test

#endif  // SORVIK_TESTS_WEBSERVICE_STREAMING_WSS_TEST_CLIENT_H_
