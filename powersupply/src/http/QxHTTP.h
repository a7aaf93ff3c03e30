// QxHTTP: the one HTTP client of SorvikDll's power-supply links.
//
// Plain GET requests, one at a time, against one host and port; the reply
// body comes back as text. An HTTP error status is no failure: the page sent
// with it (an error page, the device's busy page) is the reply. Only a
// transfer failure gives false, with the line
//   "QxHTTP: curl_easy_perform failed for: <url>, reason: <libcurl text>\n"
// through the diagnostics sink (registered secrets in the URL become "***").
//
// The host text may come from a remote caller, so before every request it
// must be letters, digits, '.' and '-' only and the port 1 to 65535; anything
// else is refused without a request. Every transfer: http or https only, no
// redirects followed, no signals, at most kTimeoutMs (5000 ms), at most kMaxReplyBytes of
// body; https always verifies the peer and its name, against the CA file of
// the settings (DllSettings) or libcurl's default trust store.
//
// Thread-safety: not thread-safe. The owner serialises all requests on one
// object; WriteCallback runs on the requesting thread.
#ifndef SORVIK_POWERSUPPLY_QX_HTTP_H_
#define SORVIK_POWERSUPPLY_QX_HTTP_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sorvik::powersupply {

class QxHTTP {
 public:
  static constexpr long kTimeoutMs = 5000;
  // A reply body beyond this size fails the request.
  static constexpr size_t kMaxReplyBytes = size_t{8} << 20;

  // Trusts the CA file of this process's settings.
  QxHTTP();
  // Trusts `caFile` (empty: libcurl's default trust store).
  explicit QxHTTP(std::string caFile);
  QxHTTP(const QxHTTP&) = delete;
  QxHTTP& operator=(const QxHTTP&) = delete;

  // Plain http to `address` and `port`. When `address` holds a colon, the
  // host is the text before the first colon and the port the decimal number
  // after it ("dev:8080x" gives 8080; "dev:abc" gives 0, which no request
  // accepts). Always returns true; the address is judged at each request.
  bool Init(const std::string& address, uint32_t port);
  // The same with https.
  bool InitSecure(const std::string& address, uint32_t port);

  // Empties `reply`, then MakeHttpRequest(path, &reply).
  bool Get(const std::string& path, std::string& reply);
  // One GET of `path` (it begins with "/" and carries its own query; it is
  // neither escaped nor checked). On success stores in `*reply` (when given)
  // the body up to its first zero byte and returns true. On failure returns
  // false and leaves `*reply` as it was.
  bool MakeHttpRequest(std::string path, std::string* reply);

  // libcurl's write function: appends the bytes to the byte vector `target`
  // and returns their count, or 0 (which ends the transfer as failed) when
  // the body would grow past kMaxReplyBytes.
  static size_t WriteCallback(char* data, size_t size, size_t count, void* target);

  // While `*flag` is true (once set by another thread), a request in
  // progress ends as failed within about a second and later ones fail
  // without a transfer, so an owner that is going away never waits a whole
  // time-out. `flag` must outlive this object; null removes it.
  void SetCancelFlag(const std::atomic<bool>* flag) { cancel_ = flag; }

  // The limit of each later transfer (kTimeoutMs unless set). Only tests
  // set it, so that a large reply on a starved machine is not cut by a
  // limit they are not about.
  void SetTransferTimeoutMs(long timeoutMs) { timeoutMs_ = timeoutMs; }

  // The URL a request of `path` goes to; the port is always written.
  std::string Url(const std::string& path) const;
  // True when `host` and `port` may be used for a request.
  static bool ValidAddress(const std::string& host, uint32_t port);

  const std::string& host() const { return host_; }
  uint32_t port() const { return port_; }
  bool useHttps() const { return useHttps_; }

 private:
  void SetAddress(const std::string& address, uint32_t port, bool https);
  bool Cancelled() const;

  std::string host_;
  uint32_t port_ = 0;
  std::vector<char> receivedBytes_;
  bool useHttps_ = false;
  std::string caFile_;
  const std::atomic<bool>* cancel_ = nullptr;
  long timeoutMs_ = kTimeoutMs;
};

}  // namespace sorvik::powersupply

#endif  // SORVIK_POWERSUPPLY_QX_HTTP_H_
