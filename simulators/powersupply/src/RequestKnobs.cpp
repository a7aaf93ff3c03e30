/*
 * Holds per-request test behaviour for a simulated server: delays, forced status codes, dropped
 * replies and counted failures. Each is keyed by a path, or by a path plus a query prefix. Take
 * resolves one request by picking, for each kind, the entry with the longest matching key, and it
 * consumes one failure count. Wait and Interrupt let a delay be cut short, and one mutex guards
 * all state.
 */
#include "vmusim/RequestKnobs.h"

#include <chrono>

namespace sorvik::sim::vmu {
namespace {

std::string NormalKey(std::string_view key) {
  // "/x?" and "/x" are stored as the same key.
  if (!key.empty() && key.back() == '?') key.remove_suffix(1);
  return std::string(key);
}

bool Matches(const std::string& key, std::string_view path, const std::optional<std::string>& query) {
  const size_t mark = key.find('?');
  // A key without '?' matches its exact path with any query. Key "/v?a=1" matches path "/v" with
  // query "a=1&b=2", but not "b=2&a=1" and not a missing query.
  if (mark == std::string::npos) return key == path;
  if (std::string_view(key).substr(0, mark) != path || !query) return false;
  return query->compare(0, key.size() - mark - 1, key, mark + 1) == 0;
}

// The entry of the longest key of `table` that matches, or end().
template <typename Map>
auto LongestMatch(Map& table, std::string_view path, const std::optional<std::string>& query) {
  auto best = table.end();
  for (auto it = table.begin(); it != table.end(); ++it) {
    // The longer key is more specific, so "/v?a=1" wins over "/v" for a query starting with a=1.
    if (Matches(it->first, path, query) && (best == table.end() || it->first.size() > best->first.size())) best = it;
  }
  return best;
}

// The value of the longest key of `table` that matches, if any.
template <typename T>
std::optional<T> Lookup(const std::map<std::string, T>& table, std::string_view path,
                        const std::optional<std::string>& query) {
  const auto it = LongestMatch(table, path, query);
  return it == table.end() ? std::nullopt : std::optional<T>(it->second);
}

}  // namespace

void RequestKnobs::SetDelay(std::string_view key, int ms) {
  std::lock_guard<std::mutex> lock(mu_);
  // A delay of zero or less removes the entry.
  if (ms <= 0) {
    delays_.erase(NormalKey(key));
  } else {
    delays_[NormalKey(key)] = ms;
  }
}

void RequestKnobs::SetStatus(std::string_view key, int code) {
  std::lock_guard<std::mutex> lock(mu_);
  // 0 and 200 both mean the usual reply, so either one removes the override.
  if (code == 0 || code == 200) {
    statuses_.erase(NormalKey(key));
  } else {
    statuses_[NormalKey(key)] = code;
  }
}

void RequestKnobs::SetDrop(std::string_view key, bool on) {
  std::lock_guard<std::mutex> lock(mu_);
  if (on) {
    drops_[NormalKey(key)] = true;
  } else {
    drops_.erase(NormalKey(key));
  }
}

void RequestKnobs::FailNext(int count) {
  std::lock_guard<std::mutex> lock(mu_);
  failCount_ = count > 0 ? count : 0;
}

void RequestKnobs::FailNext(std::string_view key, int count) {
  std::lock_guard<std::mutex> lock(mu_);
  if (count <= 0) {
    failCounts_.erase(NormalKey(key));
  } else {
    failCounts_[NormalKey(key)] = count;
  }
}

RequestFate RequestKnobs::Take(std::string_view path, const std::optional<std::string>& query) {
  std::lock_guard<std::mutex> lock(mu_);
  RequestFate fate;
  fate.delayMs = Lookup(delays_, path, query).value_or(0);
  fate.status = Lookup(statuses_, path, query).value_or(0);
  fate.drop = Lookup(drops_, path, query).value_or(false);
  // A global count takes precedence and drops every request until it runs out. Only then are
  // per-key counts consumed, and a key whose count reaches zero is removed; e.g. FailNext("/v", 2)
  // drops the next two matching requests.
  if (failCount_ > 0) {
    --failCount_;
    fate.drop = true;
  } else if (const auto it = LongestMatch(failCounts_, path, query); it != failCounts_.end()) {
    if (--it->second == 0) failCounts_.erase(it);
    fate.drop = true;
  }
  return fate;
}

bool RequestKnobs::Wait(int ms) {
  std::unique_lock<std::mutex> lock(mu_);
  // Returns true when the full delay passed, and false as soon as Interrupt has set the flag.
  return !cv_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return interrupted_; });
}

void RequestKnobs::Interrupt() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    interrupted_ = true;
  }
  cv_.notify_all();
}

}  // namespace sorvik::sim::vmu
