// Helpers shared by every test program.
//
// Each test process runs in its own kernel-object namespace (set by
// TestMain before anything else runs) and removes it when it ends, so
// tests can run in parallel under `ctest -j`.
#ifndef SORVIK_TESTS_TEST_SUPPORT_H_
#define SORVIK_TESTS_TEST_SUPPORT_H_

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace sorvik::test {

// How long a test waits by default for something that must come (a line, a
// frame, a state): long enough for a machine starved of CPU, and spent only
// when a test fails. A wait for something that must not come, or one that a
// test is about, gives its own deadline.
inline constexpr std::chrono::milliseconds kMustComeWait = std::chrono::seconds(60);

// Polls `condition` every millisecond until it holds or `deadline` passed.
// Returns whether it held.
bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds deadline = kMustComeWait);

// Threads of this process as /proc/self/task lists them. pthread_join
// returns once the kernel has cleared the thread's id word, early in the
// thread's exit and before its task leaves the list, so a joined thread can
// still be counted for a moment: compare counts with ThreadCountBecomes().
int ThreadsOfThisProcess();
bool ThreadCountBecomes(int expected, std::chrono::milliseconds deadline = kMustComeWait);
// Whether the task of thread id `tid` has left this process within `deadline`.
bool TaskEnds(long tid, std::chrono::milliseconds deadline = kMustComeWait);

// The namespace TestMain chose for this process.
const std::string& TestNamespace();

// Path of a program built by this project (bin folder).
std::string BinPath(const std::string& program);

// The absolute path of `name` on PATH, or "" when it is not there.
std::string FindProgram(const std::string& name);

// A fresh, empty folder for this test process; removed at exit.
std::string TempDir();

// The file's bytes ("" when it cannot be read).
std::string ReadFile(const std::string& path);

// Collects every diagnostic text while it lives.
class DebugCapture {
 public:
  DebugCapture();
  ~DebugCapture();
  DebugCapture(const DebugCapture&) = delete;
  DebugCapture& operator=(const DebugCapture&) = delete;

  std::vector<std::string> Lines() const;
  // Number of texts equal to `text`.
  int Count(const std::string& text) const;
  // Number of texts that contain `part`.
  int CountContaining(const std::string& part) const;
  bool Contains(const std::string& part) const { return CountContaining(part) > 0; }
  // Waits until a text containing `part` was captured.
  bool WaitForContaining(const std::string& part, std::chrono::milliseconds deadline = kMustComeWait) const;
  void Clear();

 private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

}  // namespace sorvik::test

#endif  // SORVIK_TESTS_TEST_SUPPORT_H_
