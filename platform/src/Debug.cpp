#include "platform/Debug.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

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
  static Sink* sink = new Sink();  // never destroyed: texts may come from exit handlers
  return *sink;
}

std::string Redact(std::string text, const std::vector<std::string>& secrets) {
  for (const auto& s : secrets) {
    size_t pos = 0;
    while ((pos = text.find(s, pos)) != std::string::npos) {
      text.replace(pos, s.size(), "***");
      pos += 3;
    }
  }
  return text;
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
      return;
    }
  }
}

}  // namespace sorvik::platform
