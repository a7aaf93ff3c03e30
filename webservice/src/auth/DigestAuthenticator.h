// Digest authentication of every request to SorvikWS, checked by the service
// itself against the digest file (htdigest format, MD5, qop "auth").
//
// The packaged web server's own check accepts a captured Authorization
// header again and again, for any path: it compares neither the header's
// uri with the request nor the nonce count, and its nonces never expire
// while it runs. This check refuses a header
//   - whose uri is not the request's target,
//   - whose response does not match the user's hash in the digest file,
//   - whose nonce count is 0,
//   - whose nonce this process did not issue, issued more than
//     kNonceLifetime ago, or whose count was granted before or lies
//     kCountWindow or more below the highest one granted for that nonce
//     (these three answer stale=true, so that a browser that knows the
//     password retries with the fresh nonce without asking).
// Each count is granted once, in any order within the window: a browser's
// parallel requests with one nonce may arrive out of order.
// Nonces carry their issue time and a keyed hash (HMAC-SHA256 with a key
// made at start-up), so a challenge costs no memory; a nonce is tracked
// only once a request with it was granted. At most kMaxTrackedNonces are
// tracked: when more are needed the oldest goes, and every nonce issued
// up to its time counts as too old from then on.
//
// The digest file is read on every check, so the console's changes to it
// apply at once.
//
// Thread-safety: Check and Challenge from any thread at once.
#ifndef SORVIK_WEBSERVICE_DIGEST_AUTHENTICATOR_H_
#define SORVIK_WEBSERVICE_DIGEST_AUTHENTICATOR_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

struct mg_connection;

namespace sorvik::ws {

class DigestAuthenticator {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  static constexpr std::chrono::seconds kNonceLifetime{300};
  static constexpr size_t kMaxTrackedNonces = 1024;
  // Counts below the highest granted one that are still told apart.
  static constexpr uint32_t kCountWindow = 64;

  // Checks against the users of `realm` in `digestFile`; `clock` gives the
  // time nonces are issued and aged by.
  DigestAuthenticator(std::string digestFile, std::string realm, Clock clock = std::chrono::steady_clock::now);
  DigestAuthenticator(const DigestAuthenticator&) = delete;
  DigestAuthenticator& operator=(const DigestAuthenticator&) = delete;

  enum class Outcome { kGranted, kRefused, kStale };
  struct Verdict {
    Outcome outcome = Outcome::kRefused;
    std::string user;  // set when granted
  };

  // The verdict on a request with `method`, the path `decodedPath` (as the
  // web server decoded it) and the query `query` (as sent; null when the
  // target has no "?"), carrying `authorization` (the header's value; null
  // when absent). A grant records the nonce count.
  Verdict Check(std::string_view method, std::string_view decodedPath, const char* query, const char* authorization);

  // The value of a WWW-Authenticate header with a fresh nonce, with
  // stale=true when `stale`.
  std::string Challenge(bool stale);

 private:
  struct Tracked {
    int64_t issuedMs = 0;
    uint32_t highest = 0;  // the highest count granted
    uint64_t granted = 0;  // bit i: highest - i was granted
  };

  int64_t NowMs() const;
  std::string MakeNonce(int64_t issuedMs, uint64_t serial) const;
  // The issue time of a nonce made here (any age); -1 for any other text.
  int64_t IssueTime(std::string_view nonce) const;
  // Records `count` for `nonce`; false when it was granted before, lies
  // kCountWindow or more below the highest one, or the nonce is no longer
  // tracked.
  bool RecordCount(const std::string& nonce, int64_t issuedMs, uint32_t count);
  static bool GrantCount(Tracked& tracked, uint32_t count);

  const std::string digestFile_;
  const std::string realm_;
  const Clock clock_;
  unsigned char key_[32];

  std::mutex mu_;
  uint64_t nextSerial_ = 0;                 // guarded by mu_
  int64_t forgottenUpToMs_ = INT64_MIN;     // guarded by mu_
  std::map<std::string, Tracked> tracked_;  // guarded by mu_
};

// Makes `authenticator` check every request from now on (null: none is
// checked). It must outlive the web server.
void SetDigestAuthentication(DigestAuthenticator* authenticator);

// True while requests are checked (an authenticator is set).
bool DigestAuthenticationOn();

// The web server's begin_request step: returns 0 when authentication is off
// or the request is granted (the user then shows in the access log);
// otherwise answers "401 Unauthorized" with a fresh challenge and returns
// 401.
int CheckDigestAccess(mg_connection* conn);

}  // namespace sorvik::ws

#endif  // SORVIK_WEBSERVICE_DIGEST_AUTHENTICATOR_H_
