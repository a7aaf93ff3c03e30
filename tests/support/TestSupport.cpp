/*
 * Holds the shared test helpers: a one-millisecond polling loop, thread counts read from
 * /proc/self/task, the namespace and path lookups, a per-process temporary folder and a file
 * reader. WaitFor is the single polling loop: ThreadCountBecomes, TaskEnds and
 * DebugCapture::WaitForContaining all wrap their checks in it. DebugCapture installs a hook while
 * it lives that appends each diagnostic text to lines_. Every read and write of lines_ takes mu_,
 * so texts captured on other threads and the test's queries never overlap.
 */
#include "TestSupport.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/Debug.h"

namespace sorvik::test {

// The condition is checked once more after the deadline, so one that turned true during the last
// sleep still counts; a zero deadline still checks twice.
bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds deadline) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (true) {
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= end) return condition();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

int ThreadsOfThisProcess() {
  int count = 0;
  // Each entry is one thread of this process, the main thread included, so a single-threaded
  // process counts 1.
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++count;
  return count;
}

bool ThreadCountBecomes(int expected, std::chrono::milliseconds deadline) {
  return WaitFor([expected] { return ThreadsOfThisProcess() == expected; }, deadline);
}

bool TaskEnds(long tid, std::chrono::milliseconds deadline) {
  const std::filesystem::path entry = "/proc/self/task/" + std::to_string(tid);
  // The entry disappears once the task has left the process; until then exists() keeps the wait
  // going.
  return WaitFor([&entry] { return !std::filesystem::exists(entry); }, deadline);
}

const std::string& TestNamespace() {
  // Read once on the first call, after TestMain has set the variable; a later change is not seen,
  // and an unset variable gives "".
  static const std::string ns = [] {
    const char* v = std::getenv("SORVIK_NAMESPACE");
    return std::string(v != nullptr ? v : "");
  }();
  return ns;
}

std::string BinPath(const std::string& program) { return std::string(SORVIK_TEST_BIN_DIR) + "/" + program; }

std::string FindProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  // An unset PATH falls back to /usr/bin and /bin; an empty entry, as in "/a::/b", is tried as the
  // current folder "./name".
  std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    const std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

std::string TempDir() {
  static const std::string dir = [] {
    // Same folder TestMain removes at exit. Clearing it first drops what an earlier process with
    // the same pid left, so the folder starts empty.
    std::string d = (std::filesystem::temp_directory_path() / ("sorvik-test-" + std::to_string(getpid()))).string();
    std::filesystem::remove_all(d);
    std::filesystem::create_directories(d);
    return d;
  }();
  return dir;
}

std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

DebugCapture::DebugCapture() {
  // Appends under mu_, the lock every reader takes, since the hook can run on threads other than
  // the test's.
  platform::SetDebugCaptureHook([this](const std::string& text) {
    std::lock_guard<std::mutex> lock(mu_);
    lines_.push_back(text);
  });
}

// Clearing the hook stops calls into this object once it is destroyed.
DebugCapture::~DebugCapture() { platform::SetDebugCaptureHook(nullptr); }

std::vector<std::string> DebugCapture::Lines() const {
  std::lock_guard<std::mutex> lock(mu_);
  return lines_;
}

int DebugCapture::Count(const std::string& text) const {
  std::lock_guard<std::mutex> lock(mu_);
  int n = 0;
  for (const auto& l : lines_) n += (l == text) ? 1 : 0;
  return n;
}

int DebugCapture::CountContaining(const std::string& part) const {
  std::lock_guard<std::mutex> lock(mu_);
  int n = 0;
  for (const auto& l : lines_) n += (l.find(part) != std::string::npos) ? 1 : 0;
  return n;
}

bool DebugCapture::WaitForContaining(const std::string& part, std::chrono::milliseconds deadline) const {
  // Contains takes the lock on each poll, so capture goes on between polls.
  return WaitFor([&] { return Contains(part); }, deadline);
}

void DebugCapture::Clear() {
  std::lock_guard<std::mutex> lock(mu_);
  lines_.clear();
}

}  // namespace sorvik::test
