#include "vmusim/RequestKnobs.h"

#include <chrono>

namespace sorvik::sim::vmu {
namespace {

std::string NormalKey(std::string_view key) {
  if (!key.empty() && key.back() == '?') key.remove_suffix(1);
  return std::string(key);
}

bool Matches(const std::string& key, std::string_view path, const std::optional<std::string>& query) {
  const size_t mark = key.find('?');
  if (mark == std::string::npos) return key == path;
  if (std::string_view(key).substr(0, mark) != path || !query) return false;
  return query->compare(0, key.size() - mark - 1, key, mark + 1) == 0;
}

// The value of the longest key of `table` that matches, if any.
template <typename T>
std::optional<T> Lookup(const std::map<std::string, T>& table, std::string_view path,
                        const std::optional<std::string>& query) {
  const std::string* best = nullptr;
  std::optional<T> value;
  for (const auto& [key, v] : table) {
    if (Matches(key, path, query) && (best == nullptr || key.size() > best->size())) {
      best = &key;
      value = v;
    }
  }
  return value;
}

}  // namespace

void RequestKnobs::SetDelay(std::string_view key, int ms) {
  std::lock_guard<std::mutex> lock(mu_);
  if (ms <= 0) {
    delays_.erase(NormalKey(key));
  } else {
    delays_[NormalKey(key)] = ms;
  }
}

void RequestKnobs::SetStatus(std::string_view key, int code) {
  std::lock_guard<std::mutex> lock(mu_);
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

RequestFate RequestKnobs::Take(std::string_view path, const std::optional<std::string>& query) {
  std::lock_guard<std::mutex> lock(mu_);
  RequestFate fate;
  fate.delayMs = Lookup(delays_, path, query).value_or(0);
  fate.status = Lookup(statuses_, path, query).value_or(0);
  fate.drop = Lookup(drops_, path, query).value_or(false);
  if (failCount_ > 0) {
    --failCount_;
    fate.drop = true;
  }
  return fate;
}

bool RequestKnobs::Wait(int ms) {
  std::unique_lock<std::mutex> lock(mu_);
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
