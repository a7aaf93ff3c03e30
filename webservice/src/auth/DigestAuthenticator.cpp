/*
 * Issues and checks digest nonces, and decides each request's access. A nonce is 64 lowercase hex
 * digits: the issue time and a serial in big-endian, then the first 16 bytes of an HMAC-SHA256
 * over them with a per-process key, so IssueTime can recognise its own nonces without storing
 * them. Check validates the header and compares the response, and only after a correct password
 * does it consult the mutex-guarded map of nonces that have granted counts. CheckDigestAccess
 * reaches the authenticator through a process-wide atomic pointer and answers every refusal with a
 * fresh challenge.
 */
#include "auth/DigestAuthenticator.h"

#include <civetweb.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <strings.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "auth/DigestAuthorization.h"
#include "auth/DigestFile.h"
#include "replies/ReplyBody.h"
#include "server/CallbackGuard.h"

namespace sorvik::ws {
namespace {

constexpr size_t kPayloadBytes = 16;  // issue time and serial, 8 bytes each
constexpr size_t kMacBytes = 16;
// 32 bytes at two hex digits each give 64 characters.
constexpr size_t kNonceHexLength = 2 * (kPayloadBytes + kMacBytes);
constexpr const char* kHexDigits = "0123456789abcdef";

// Big-endian: the most significant byte lands in out[0].
void PutUint64(uint64_t value, unsigned char* out) {
  for (int i = 7; i >= 0; --i) {
    out[i] = static_cast<unsigned char>(value & 0xFF);
    value >>= 8;
  }
}

uint64_t GetUint64(const unsigned char* in) {
  uint64_t value = 0;
  for (int i = 0; i < 8; ++i) value = (value << 8) | in[i];
  return value;
}

// Accepts only lowercase, as MakeNonce writes it; a nonce with an uppercase digit fails IssueTime.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The uri of the header names the request's target: its path decoded as the
// web server decodes the request's, its query byte for byte.
bool UriMatches(std::string_view uri, std::string_view decodedPath, const char* query) {
  const size_t mark = uri.find('?');
  const std::string_view path = uri.substr(0, mark);
  // The query must be present on both sides or absent on both; after a "?" in the header's uri,
  // the rest must equal the raw query exactly.
  if (mark == std::string_view::npos ? query != nullptr
                                     : (query == nullptr || uri.substr(mark + 1) != std::string_view(query))) {
    return false;
  }
  // Decoding never lengthens the text, so one byte more than the path is enough room.
  std::vector<char> decoded(path.size() + 1);
  const int n =
      mg_url_decode(path.data(), static_cast<int>(path.size()), decoded.data(), static_cast<int>(decoded.size()), 0);
  return n >= 0 && std::string_view(decoded.data(), static_cast<size_t>(n)) == decodedPath;
}

// Over equal lengths the compare takes the same time however many leading bytes match.
bool SameText(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// A client may send the response's hex digits in uppercase, but DigestResponse produces lowercase.
std::string Lowered(std::string text) {
  for (char& c : text) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return text;
}

std::atomic<DigestAuthenticator*> g_authenticator{nullptr};

}  // namespace

// Marks `count` granted in `t`'s window; false when it was granted before or
// lies below the window.
bool DigestAuthenticator::GrantCount(Tracked& t, uint32_t count) {
  // A higher count shifts the window up. For example, highest 5 with bits 0b101 and count 7 gives
  // bits 0b10101 and highest 7. A jump of 64 or more clears the window and keeps only the new
  // count's bit.
  if (count > t.highest) {
    const uint32_t shift = count - t.highest;
    t.granted = (shift >= kCountWindow ? 0 : t.granted << shift) | 1;
    t.highest = count;
    return true;
  }
  // When the count is equal to or below the highest, its bit is highest - count; a repeat of the
  // highest hits bit 0, which is always set, and is refused.
  const uint32_t below = t.highest - count;
  if (below >= kCountWindow) return false;
  const uint64_t bit = uint64_t{1} << below;
  if ((t.granted & bit) != 0) return false;
  t.granted |= bit;
  return true;
}

DigestAuthenticator::DigestAuthenticator(std::string digestFile, std::string realm, Clock clock)
    : digestFile_(std::move(digestFile)), realm_(std::move(realm)), clock_(std::move(clock)) {
  // The key exists only in this object, so nonces from an earlier run or from another
  // authenticator fail IssueTime.
  if (RAND_bytes(key_, sizeof key_) != 1) throw std::runtime_error("no random bytes for the digest nonces");
}

int64_t DigestAuthenticator::NowMs() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(clock_().time_since_epoch()).count();
}

std::string DigestAuthenticator::MakeNonce(int64_t issuedMs, uint64_t serial) const {
  // Has room for the full HMAC output; only its first kMacBytes go into the nonce.
  unsigned char bytes[kPayloadBytes + EVP_MAX_MD_SIZE];
  PutUint64(static_cast<uint64_t>(issuedMs), bytes);
  PutUint64(serial, bytes + 8);
  unsigned int macLength = 0;
  HMAC(EVP_sha256(), key_, sizeof key_, bytes, kPayloadBytes, bytes + kPayloadBytes, &macLength);
  std::string nonce;
  for (size_t i = 0; i < kPayloadBytes + kMacBytes; ++i) {
    nonce.push_back(kHexDigits[bytes[i] >> 4]);
    nonce.push_back(kHexDigits[bytes[i] & 15]);
  }
  return nonce;
}

int64_t DigestAuthenticator::IssueTime(std::string_view nonce) const {
  if (nonce.size() != kNonceHexLength) return -1;
  unsigned char bytes[kPayloadBytes + kMacBytes];
  for (size_t i = 0; i < sizeof bytes; ++i) {
    const int high = HexValue(nonce[2 * i]);
    const int low = HexValue(nonce[2 * i + 1]);
    if (high < 0 || low < 0) return -1;
    bytes[i] = static_cast<unsigned char>(high << 4 | low);
  }
  // Recomputes the nonce from its own payload; any change to the time, the serial or the MAC makes
  // the texts differ.
  const std::string expected = MakeNonce(static_cast<int64_t>(GetUint64(bytes)), GetUint64(bytes + 8));
  if (!SameText(expected, nonce)) return -1;
  return static_cast<int64_t>(GetUint64(bytes));
}

std::string DigestAuthenticator::Challenge(bool stale) {
  uint64_t serial = 0;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // The serial makes two nonces issued in the same millisecond differ.
    serial = nextSerial_++;
  }
  return "Digest realm=\"" + realm_ + "\", qop=\"auth\", nonce=\"" + MakeNonce(NowMs(), serial) + "\", algorithm=MD5" +
         (stale ? ", stale=true" : "");
}

bool DigestAuthenticator::RecordCount(const std::string& nonce, int64_t issuedMs, uint32_t count) {
  // Computed before locking; tracked nonces issued before oldest are past their lifetime.
  const int64_t oldest = NowMs() - std::chrono::milliseconds(kNonceLifetime).count();
  std::lock_guard<std::mutex> lock(mu_);
  // Nonces at or below this time were dropped from the map, and recording them afresh would reopen
  // counts that were already granted, so they are refused.
  if (issuedMs <= forgottenUpToMs_) return false;
  const auto found = tracked_.find(nonce);
  if (found != tracked_.end()) return GrantCount(found->second, count);
  // Expired entries are pruned only when a new nonce has to be added.
  for (auto it = tracked_.begin(); it != tracked_.end();) {
    it = it->second.issuedMs < oldest ? tracked_.erase(it) : std::next(it);
  }
  // When the map is full, the entry with the earliest issue time goes and its time becomes the
  // floor; an incoming nonce no newer than that floor is then refused.
  if (tracked_.size() >= kMaxTrackedNonces) {
    auto first = tracked_.begin();
    for (auto it = tracked_.begin(); it != tracked_.end(); ++it) {
      if (it->second.issuedMs < first->second.issuedMs) first = it;
    }
    forgottenUpToMs_ = std::max(forgottenUpToMs_, first->second.issuedMs);
    tracked_.erase(first);
    if (issuedMs <= forgottenUpToMs_) return false;
  }
  // A new nonce starts with its count as the highest and only bit 0 set.
  tracked_.emplace(nonce, Tracked{issuedMs, count, 1});
  return true;
}

DigestAuthenticator::Verdict DigestAuthenticator::Check(std::string_view method, std::string_view decodedPath,
                                                        const char* query, const char* authorization) {
  Verdict verdict;
  // The outcome defaults to kRefused, so each early return leads to a challenge without stale.
  if (authorization == nullptr) return verdict;
  const std::optional<DigestAuthorization> fields = ParseDigestAuthorization(authorization);
  if (!fields || fields->username.empty() || fields->realm != realm_ || fields->qop != "auth" ||
      fields->cnonce.empty() || (!fields->algorithm.empty() && strcasecmp(fields->algorithm.c_str(), "MD5") != 0)) {
    return verdict;
  }
  const std::optional<uint32_t> count = ParseNonceCount(fields->nc);
  // nc must be eight hex digits, and a count of 0 is refused outright.
  if (!count || *count == 0 || !UriMatches(fields->uri, decodedPath, query)) return verdict;
  const std::optional<std::string> hash = ReadDigestHash(digestFile_, realm_, fields->username);
  if (!hash || !SameText(DigestResponse(*hash, method, *fields), Lowered(fields->response))) return verdict;

  // The password is right; what remains is whether this nonce may be used.
  verdict.outcome = Outcome::kStale;
  // From here on every failure is stale: the nonce was not made here, is from the future, is older
  // than kNonceLifetime, or its count cannot be granted.
  const int64_t issuedMs = IssueTime(fields->nonce);
  const int64_t ageMs = NowMs() - issuedMs;
  if (issuedMs < 0 || ageMs < 0 || ageMs > std::chrono::milliseconds(kNonceLifetime).count()) return verdict;
  if (!RecordCount(fields->nonce, issuedMs, *count)) return verdict;
  verdict.outcome = Outcome::kGranted;
  verdict.user = fields->username;
  return verdict;
}

void SetDigestAuthentication(DigestAuthenticator* authenticator) { g_authenticator.store(authenticator); }

bool DigestAuthenticationOn() { return g_authenticator.load() != nullptr; }

int CheckDigestAccess(mg_connection* conn) {
  DigestAuthenticator* authenticator = g_authenticator.load();
  // With no authenticator set, every request passes.
  if (authenticator == nullptr) return 0;
  // A check that fails refuses rather than lets the request through.
  return GuardedRequest("SorvikWS::CheckDigestAccess", conn, [&] {
    const mg_request_info* request = mg_get_request_info(conn);
    DigestAuthenticator::Verdict verdict;
    if (request != nullptr && request->request_method != nullptr && request->request_uri != nullptr) {
      verdict = authenticator->Check(request->request_method, request->request_uri, request->query_string,
                                     mg_get_header(conn, "Authorization"));
    }
    if (verdict.outcome == DigestAuthenticator::Outcome::kGranted) {
      // The access log shows this user. The server frees the text when the
      // request ends, as it does the name its own check stores there.
      auto* info = const_cast<mg_request_info*>(request);
      // The name is copied with strdup because the server frees remote_user along with the
      // request; a value that is already there is kept.
      if (info->remote_user == nullptr) info->remote_user = strdup(verdict.user.c_str());
      return 0;
    }
    const bool stale = verdict.outcome == DigestAuthenticator::Outcome::kStale;
    // Refused and stale answers both carry a fresh nonce; only stale tells the client to retry
    // without asking for the password.
    return SendChallenge(conn, authenticator->Challenge(stale));
  });
}

}  // namespace sorvik::ws
