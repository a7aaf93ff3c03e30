#include "platform/Debug.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/NoDestructor.h"

namespace sorvik::platform {
namespace {

// An installed hook and the number of its calls in flight, so that taking
// it out can wait until no other thread still runs it.
struct InstalledHook {
  explicit InstalledHook(DebugHook f) : fn(std::move(f)) {}
  const DebugHook fn;
  int calls = 0;  // guarded by Sink::mu
};

// The hook calls this thread is in, innermost first: a hook may log, and a
// hook may take itself out. Frames live on the callers' stacks, so the
// thread-local is a plain pointer that needs no destructor (one would keep
// the library from being unloaded while the thread lives).
struct HookFrame {
  const InstalledHook* hook;
  const HookFrame* outer;
};
thread_local const HookFrame* t_hookFrames = nullptr;

struct Sink {
  std::mutex mu;
  std::condition_variable hookCallEnded;
  std::shared_ptr<InstalledHook> hook;
  std::vector<std::string> secrets;
  enum class Where { kUnchosen, kNowhere, kStandardError, kFile };
  Where where = Where::kUnchosen;
  int fd = -1;
  // Set when the library is unloaded: the descriptor is closed then, and a
  // text that still comes (from a later exit handler) opens the file for
  // itself only.
  bool unloaded = false;

  // The log target is chosen once, at the first text. Opened for appending,
  // so each write lands whole at the end, after what other writers (another
  // process, another library's sink) wrote.
  int Target() {
    if (where == Where::kUnchosen) {
      const char* path = std::getenv("SORVIK_DEBUG_LOG");
      where = path == nullptr || *path == '\0' ? Where::kNowhere
              : std::string_view(path) == "-"  ? Where::kStandardError
                                               : Where::kFile;
      if (where == Where::kStandardError) fd = STDERR_FILENO;
      if (where == Where::kFile) fd = OpenFile();
    } else if (where == Where::kFile && unloaded && fd < 0) {
      fd = OpenFile();
    }
    return fd;
  }

  // No copy of the path is kept, so an unloaded library leaves nothing.
  static int OpenFile() {
    const char* path = std::getenv("SORVIK_DEBUG_LOG");
    if (path == nullptr || *path == '\0') return -1;
    return open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  }

  void CloseFile() {
    if (fd >= 0 && fd != STDERR_FILENO) close(fd);
    if (fd != STDERR_FILENO) fd = -1;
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

// Closes the log file when the library holding this sink is unloaded (and
// at exit), so each load and unload of a library leaves no descriptor open.
__attribute__((destructor)) void CloseLogAtUnload() {
  Sink& sink = TheSink();
  std::lock_guard<std::mutex> lock(sink.mu);
  sink.unloaded = true;
  sink.CloseFile();
}

// Holds one call of an installed hook: counted while it runs, and on this
// thread's list of hook calls.
class HookCall {
 public:
  HookCall(Sink& sink, std::shared_ptr<InstalledHook> hook) : sink_(sink), hook_(std::move(hook)) {
    frame_ = {hook_.get(), t_hookFrames};
    t_hookFrames = &frame_;
  }
  ~HookCall() {
    t_hookFrames = frame_.outer;
    std::lock_guard<std::mutex> lock(sink_.mu);
    --hook_->calls;
    sink_.hookCallEnded.notify_all();
  }
  HookCall(const HookCall&) = delete;
  HookCall& operator=(const HookCall&) = delete;

  void Run(const std::string& text) const { hook_->fn(text); }

 private:
  Sink& sink_;
  std::shared_ptr<InstalledHook> hook_;
  HookFrame frame_{};
};

}  // namespace

void DebugOutput(std::string_view text) {
  Sink& sink = TheSink();
  std::shared_ptr<InstalledHook> hook;
  std::string out;
  {
    std::lock_guard<std::mutex> lock(sink.mu);
    out = Redact(std::string(text), sink.secrets);
    const int fd = sink.Target();
    // Every call is one line of the file, also a text without its own
    // line break.
    if (fd >= 0) WriteLine(fd, out.empty() || out.back() != '\n' ? out + '\n' : out);
    if (sink.unloaded) sink.CloseFile();
    hook = sink.hook;
    if (hook) ++hook->calls;
  }
  // Called outside the lock, so a hook may log itself.
  if (hook) HookCall(sink, std::move(hook)).Run(out);
}

DebugHook SetDebugCaptureHook(DebugHook hook) {
  Sink& sink = TheSink();
  std::unique_lock<std::mutex> lock(sink.mu);
  std::shared_ptr<InstalledHook> previous = std::move(sink.hook);
  sink.hook = hook ? std::make_shared<InstalledHook>(std::move(hook)) : nullptr;
  if (!previous) return {};
  // The calls this thread is in itself (taking the hook out from inside it)
  // cannot end first; every other thread's call must.
  int own = 0;
  for (const HookFrame* f = t_hookFrames; f != nullptr; f = f->outer) own += f->hook == previous.get() ? 1 : 0;
  sink.hookCallEnded.wait(lock, [&] { return previous->calls == own; });
  // A copy: an outer frame of this thread may still be running this one.
  return previous->fn;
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
