/*
 * Serializes request records to single text lines and parses them back, and keeps an in-memory,
 * mutex-guarded log of them. A line reads `req <seq> <event>` followed by ` name="value"` pairs,
 * with values escaped so that FormatRequestLine output is accepted again by ParseRequestLine.
 * RequestLog stamps each appended record with the next sequence number, and every accessor returns
 * copies taken under the same lock.
 */
#include "recorder/RequestLog.h"

#include <charconv>
#include <cstdio>

namespace sorvik::sim {
namespace {

// Backslash-escapes quotes and backslashes, and writes control and non-ASCII bytes as `\xHH` in
// upper case, so a value never holds a raw quote, line end or high byte: `a"b` becomes `a\"b` and
// byte 0x0A becomes `\x0A`.
std::string Escape(std::string_view v) {
  std::string out;
  for (unsigned char c : v) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Gives -1 for a non-hex character so callers can reject a bad `\x` escape. Both cases are
// accepted, while Escape writes only upper case.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Reads a quoted value starting at line[pos] == '"'; advances pos past it.
std::optional<std::string> ReadQuoted(std::string_view line, size_t& pos) {
  if (pos >= line.size() || line[pos] != '"') return std::nullopt;
  ++pos;
  std::string out;
  while (pos < line.size()) {
    const char c = line[pos++];
    if (c == '"') return out;
    if (c != '\\') {
      out += c;
      continue;
    }
    // A line that ends right after a backslash is malformed.
    if (pos >= line.size()) return std::nullopt;
    const char e = line[pos++];
    if (e == '"' || e == '\\') {
      out += e;
    } else if (e == 'x' && pos + 2 <= line.size() && HexDigit(line[pos]) >= 0 && HexDigit(line[pos + 1]) >= 0) {
      out += static_cast<char>(HexDigit(line[pos]) * 16 + HexDigit(line[pos + 1]));
      pos += 2;
    } else {
      return std::nullopt;
    }
  }
  // Running off the end without a closing quote means the value is unterminated.
  return std::nullopt;
}

}  // namespace

// With duplicate names the first field wins.
std::optional<std::string> RequestRecord::Field(std::string_view name) const {
  for (const auto& [n, v] : fields) {
    if (n == name) return v;
  }
  return std::nullopt;
}

std::string FormatRequestLine(const RequestRecord& r) {
  std::string line = "req " + std::to_string(r.seq) + " " + r.event;
  for (const auto& [name, value] : r.fields) line += " " + name + "=\"" + Escape(value) + "\"";
  return line;
}

std::optional<RequestRecord> ParseRequestLine(std::string_view line) {
  // The sequence number must run up to a space, so a line with no event after the number is
  // rejected.
  if (line.substr(0, 4) != "req ") return std::nullopt;
  size_t pos = 4;
  RequestRecord r;
  const size_t seqEnd = line.find(' ', pos);
  if (seqEnd == std::string_view::npos) return std::nullopt;
  const auto res = std::from_chars(line.data() + pos, line.data() + seqEnd, r.seq);
  // The whole token must be digits; `req 12x start` fails because ptr stops before the space.
  if (res.ec != std::errc() || res.ptr != line.data() + seqEnd) return std::nullopt;
  pos = seqEnd + 1;
  size_t end = line.find(' ', pos);
  if (end == std::string_view::npos) end = line.size();
  r.event = std::string(line.substr(pos, end - pos));
  if (r.event.empty()) return std::nullopt;
  pos = end;
  // Each remaining field must be exactly one space, a non-empty name free of spaces, tabs and
  // quotes, `=`, and a quoted value. Anything else fails the whole line.
  while (pos < line.size()) {
    if (line[pos] != ' ') return std::nullopt;
    ++pos;
    const size_t eq = line.find('=', pos);
    if (eq == std::string_view::npos || eq == pos) return std::nullopt;
    std::string name(line.substr(pos, eq - pos));
    if (name.find_first_of(" \t\"") != std::string::npos) return std::nullopt;
    pos = eq + 1;
    auto value = ReadQuoted(line, pos);
    if (!value) return std::nullopt;
    r.fields.emplace_back(std::move(name), std::move(*value));
  }
  return r;
}

uint64_t RequestLog::Append(RequestRecord r) {
  std::lock_guard<std::mutex> lock(mu_);
  // Any seq the caller set is overwritten. Clear leaves next_ untouched, so numbering continues
  // after a clear.
  r.seq = next_++;
  records_.push_back(std::move(r));
  return records_.back().seq;
}

std::vector<RequestRecord> RequestLog::Records() const {
  std::lock_guard<std::mutex> lock(mu_);
  return records_;
}

std::vector<RequestRecord> RequestLog::RecordsOf(std::string_view event) const {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<RequestRecord> out;
  for (const auto& r : records_) {
    if (r.event == event) out.push_back(r);
  }
  return out;
}

size_t RequestLog::CountOf(std::string_view event) const {
  std::lock_guard<std::mutex> lock(mu_);
  size_t n = 0;
  for (const auto& r : records_) n += r.event == event ? 1 : 0;
  return n;
}

size_t RequestLog::Size() const {
  std::lock_guard<std::mutex> lock(mu_);
  return records_.size();
}

void RequestLog::Clear() {
  std::lock_guard<std::mutex> lock(mu_);
  records_.clear();
}

}  // namespace sorvik::sim
