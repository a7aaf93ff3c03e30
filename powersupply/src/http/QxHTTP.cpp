/*
 * Sends single GET requests with libcurl and returns the body as text. SetAddress splits an
 * optional port off the address, and every request checks host and port again, builds the URL, and
 * runs one easy handle that lives only for that request. The body accumulates in receivedBytes_
 * through WriteCallback under a size cap, then is copied out up to its first zero byte. An
 * optional cancel flag is polled from libcurl's progress callback and also checked before the
 * transfer starts.
 */
#include "http/QxHTTP.h"

#include <curl/curl.h>

#include <cstring>
#include <limits>
#include <utility>

#include "common/NumberText.h"
#include "platform/Debug.h"
#include "platform/ExportGuard.h"
#include "settings/DllSettings.h"

namespace sorvik::powersupply {
namespace {

// libcurl's progress function (about once a second, and on every chunk):
// non-zero ends the transfer once the cancel flag is set.
int CancelProgress(void* flag, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return platform::GuardedExport("QxHTTP::CancelProgress", 1,
                                 [&] { return static_cast<const std::atomic<bool>*>(flag)->load() ? 1 : 0; });
}

// libcurl's global set-up is not safe to race with other threads on every
// version, so it runs once per process, on the first request, and is never
// undone while other users of libcurl may still run.
bool CurlReady() {
  // A function-local static is initialised once even with concurrent callers; if it fails, it
  // stays failed for the whole process and every request returns false.
  static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ready;
}

class EasyHandle {
 public:
  // The handle stays null when the global set-up or curl_easy_init fails; MakeHttpRequest checks
  // for this before any option is set.
  EasyHandle() : curl_(CurlReady() ? curl_easy_init() : nullptr) {}
  EasyHandle(const EasyHandle&) = delete;
  EasyHandle& operator=(const EasyHandle&) = delete;
  ~EasyHandle() {
    if (curl_ != nullptr) curl_easy_cleanup(curl_);
  }
  CURL* get() const { return curl_; }

 private:
  CURL* curl_;
};

// Only ASCII letters, digits, '.' and '-' are allowed, so a host cannot bring '/', '@', ':',
// spaces or line breaks into the URL.
bool HostCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
}

}  // namespace

QxHTTP::QxHTTP() : QxHTTP(TheDllSettings().vmuCaFile) {}

QxHTTP::QxHTTP(std::string caFile) : caFile_(std::move(caFile)) {}

void QxHTTP::SetAddress(const std::string& address, uint32_t port, bool https) {
  // The arguments are stored first; a colon in the address then overrides both the host and the
  // port.
  useHttps_ = https;
  host_ = address;
  port_ = port;
  const size_t colon = address.find(':');
  if (colon == std::string::npos) return;
  long long value = 0;
  FromString(address.substr(colon + 1), value);
  // A number outside the 32-bit range becomes 0. "dev:70000" keeps 70000, which ValidAddress then
  // refuses because it is above 65535.
  port_ = value >= 0 && value <= std::numeric_limits<uint32_t>::max() ? static_cast<uint32_t>(value) : 0;
  host_ = address.substr(0, colon);
}

bool QxHTTP::Init(const std::string& address, uint32_t port) {
  SetAddress(address, port, false);
  return true;
}

bool QxHTTP::InitSecure(const std::string& address, uint32_t port) {
  SetAddress(address, port, true);
  return true;
}

bool QxHTTP::ValidAddress(const std::string& host, uint32_t port) {
  // SetAddress accepts any text, so this check runs before each request.
  if (host.empty() || port < 1 || port > 65535) return false;
  for (char c : host) {
    if (!HostCharacter(c)) return false;
  }
  return true;
}

std::string QxHTTP::Url(const std::string& path) const {
  return std::string(useHttps_ ? "https://" : "http://") + host_ + ":" + ToString(port_) + path;
}

bool QxHTTP::Get(const std::string& path, std::string& reply) {
  // Cleared first, so after a failure Get leaves `reply` empty, while MakeHttpRequest leaves it
  // unchanged.
  reply.clear();
  return MakeHttpRequest(path, &reply);
}

bool QxHTTP::MakeHttpRequest(std::string path, std::string* reply) {
  if (!ValidAddress(host_, port_)) {
    // The host text is not quoted: it may hold line breaks.
    platform::DebugOutput(
        "QxHTTP: request not sent, the host must be letters, digits, '.' and '-' and the port 1 to 65535\n");
    return false;
  }
  EasyHandle handle;
  CURL* curl = handle.get();
  if (curl == nullptr) return false;
  const std::string url = Url(path);
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, timeoutMs_);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &QxHTTP::WriteCallback);
  // The body goes into the member vector, which is emptied just before the transfer.
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &receivedBytes_);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!caFile_.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, caFile_.c_str());
  // A library must not take over the process's signals (name resolution
  // time-outs would otherwise use SIGALRM).
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  // Lets libcurl refuse a body whose announced size is too large; WriteCallback applies the same
  // cap to the bytes that actually arrive.
  curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxReplyBytes));

  // The progress callback is installed only when there is a flag; NOPROGRESS must be 0 for libcurl
  // to call it.
  if (cancel_ != nullptr) {
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &CancelProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, cancel_);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  }

  receivedBytes_.clear();
  // Checked after set-up and before the transfer, so a request made after a cancel sends nothing.
  if (Cancelled()) return false;
  const CURLcode result = curl_easy_perform(curl);
  if (result != CURLE_OK) {
    platform::DebugOutput("QxHTTP: curl_easy_perform failed for: " + url + ", reason: " + curl_easy_strerror(result) +
                          "\n");
    return false;
  }
  if (reply != nullptr) {
    // The appended zero makes the buffer a C string; strlen stops at the first zero byte, so a
    // body holding a zero byte is cut at that point.
    receivedBytes_.push_back('\0');
    reply->assign(receivedBytes_.data(), std::strlen(receivedBytes_.data()));
  }
  return true;
}

bool QxHTTP::Cancelled() const { return cancel_ != nullptr && cancel_->load(); }

size_t QxHTTP::WriteCallback(char* data, size_t size, size_t count, void* target) {
  return platform::GuardedExport("QxHTTP::WriteCallback", size_t{0}, [&] {
    auto* bytes = static_cast<std::vector<char>*>(target);
    // This is checked by division first, so size times count cannot overflow. For example, size 1
    // with 9 MiB of data exceeds the 8 MiB cap, 0 is returned, and libcurl fails the transfer.
    if (size != 0 && count > kMaxReplyBytes / size) return size_t{0};
    const size_t n = size * count;
    // The body never grows past the cap, so this subtraction cannot wrap.
    if (n > kMaxReplyBytes - bytes->size()) return size_t{0};
    bytes->insert(bytes->end(), data, data + n);
    return n;
  });
}

}  // namespace sorvik::powersupply
