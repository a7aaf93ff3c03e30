/*
 * Keeps a mutex-guarded, in-memory list of received requests numbered from 1 in arrival order.
 * Each entry is formatted as "req <seq> <scheme> <text>" with unprintable bytes escaped.
 */
#include "vmusim/RequestLog.h"

#include <cstdio>

namespace sorvik::sim::vmu {
namespace {

std::string Escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const unsigned char c : text) {
    // Control bytes, bytes from 0x7F up and the backslash itself become \xHH, so "a\nb" prints as
    // a\x0Ab. Escaping the backslash keeps the output unambiguous.
    if (c < 0x20 || c >= 0x7f || c == '\\') {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace

std::string FormatLogLine(const LoggedRequest& entry) {
  return "req " + std::to_string(entry.seq) + " " + entry.scheme + " " + Escape(entry.text);
}

uint64_t RequestLog::Append(std::string_view scheme, std::string_view text) {
  std::lock_guard<std::mutex> lock(mu_);
  // Entries are only ever appended here, so seq equals the entry's 1-based position.
  const uint64_t seq = entries_.size() + 1;
  entries_.push_back({seq, std::string(scheme), std::string(text)});
  return seq;
}

std::vector<LoggedRequest> RequestLog::Entries() const {
  std::lock_guard<std::mutex> lock(mu_);
  return entries_;
}

std::vector<std::string> RequestLog::Lines() const {
  std::vector<std::string> lines;
  // Formats a copy taken under the lock, so formatting runs without holding the mutex.
  for (const auto& entry : Entries()) lines.push_back(FormatLogLine(entry));
  return lines;
}

}  // namespace sorvik::sim::vmu
