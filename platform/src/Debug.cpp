#include "platform/Debug.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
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
  int fd = -1;
  bool opened = false;

  // The log target is chosen once, at the first text. Opened for appending,
  // so each write lands whole at the end, after what other writers (another
  // process, another library's sink) wrote.
  int Target() {
    if (!opened) {
      opened = true;
      const char* path = std::getenv("SORVIK_DEBUG_LOG");
      if (path != nullptr && *path != '\0') {
        fd = std::string(path) == "-" ? STDERR_FILENO : open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
      }
    }
    return fd;
  }
};

// Writes `line` with one write call, so no other writer's text can land
// inside it (a short write, which only a full disk or a signal causes, goes
// on with the rest).
void WriteLine(int fd, const std::string& line) {
  size_t done = 0;
  while (done < line.size()) {
    const ssize_t n = write(fd, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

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
    const int fd = sink.Target();
    // Every call is one line of the file, also a text without its own
    // line break.
    if (fd >= 0) WriteLine(fd, out.empty() || out.back() != '\n' ? out + '\n' : out);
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
