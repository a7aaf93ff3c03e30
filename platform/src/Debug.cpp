#include "platform/Debug.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "platform/NoDestructor.h"

namespace sorvik::platform {
namespace {

struct Sink {
  std::mutex mu;
  DebugHook hook;
  std::vector<std::string> secrets;
  FILE* file = nullptr;
  bool opened = false;

  // The log target is chosen once, at the first text.
  FILE* Target() {
    if (!opened) {
      opened = true;
      const char* path = std::getenv("SORVIK_DEBUG_LOG");
      if (path != nullptr && *path != '\0') {
        if (std::string(path) == "-") {
          file = stderr;
        } else {
          file = std::fopen(path, "a");
        }
      }
    }
    return file;
  }
};

Sink& TheSink() {
  static NoDestructor<Sink> sink;  // texts may come from exit handlers
  return *sink;
}

// Every occurrence of every secret is found in the original text first and
// overlapping finds are masked as one, so a secret that overlaps another
// (a user name inside a password) cannot leave the rest of it readable.
std::string Redact(const std::string& text, const std::vector<std::string>& secrets) {
  std::vector<std::pair<size_t, size_t>> spans;
  for (const auto& s : secrets) {
    for (size_t pos = text.find(s); pos != std::string::npos; pos = text.find(s, pos + 1)) {
      spans.emplace_back(pos, pos + s.size());
    }
  }
  if (spans.empty()) return text;
  std::sort(spans.begin(), spans.end());
  std::string out;
  size_t done = 0;
  for (size_t i = 0; i < spans.size();) {
    size_t end = spans[i].second;
    size_t j = i + 1;
    while (j < spans.size() && spans[j].first < end) end = std::max(end, spans[j++].second);
    out.append(text, done, spans[i].first - done);
    out += "***";
    done = end;
    i = j;
  }
  out.append(text, done, std::string::npos);
  return out;
}

}  // namespace

void DebugOutput(std::string_view text) {
  Sink& sink = TheSink();
  DebugHook hook;
  std::string out;
  {
    std::lock_guard<std::mutex> lock(sink.mu);
    out = Redact(std::string(text), sink.secrets);
    if (FILE* f = sink.Target()) {
      std::fwrite(out.data(), 1, out.size(), f);
      std::fflush(f);
    }
    hook = sink.hook;
  }
  if (hook) hook(out);
}

DebugHook SetDebugCaptureHook(DebugHook hook) {
  Sink& sink = TheSink();
  std::lock_guard<std::mutex> lock(sink.mu);
  DebugHook previous = std::move(sink.hook);
  sink.hook = std::move(hook);
  return previous;
}

void RegisterSecret(std::string secret) {
  if (secret.empty()) return;
  Sink& sink = TheSink();
  std::lock_guard<std::mutex> lock(sink.mu);
  sink.secrets.push_back(std::move(secret));
}

void UnregisterSecret(const std::string& secret) {
  Sink& sink = TheSink();
  std::lock_guard<std::mutex> lock(sink.mu);
  for (auto it = sink.secrets.begin(); it != sink.secrets.end(); ++it) {
    if (*it == secret) {
      sink.secrets.erase(it);
      // Nothing stays allocated once the last secret is gone, so unloading
      // a library that used the sink leaves nothing behind.
      if (sink.secrets.empty()) std::vector<std::string>().swap(sink.secrets);
      return;
    }
  }
}

std::string LineSafe(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) c = '?';
  }
  return out;
}

}  // namespace sorvik::platform
