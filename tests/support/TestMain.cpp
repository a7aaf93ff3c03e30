// Main of every test program: gives the process its own kernel-object
// namespace before anything else runs, and removes it at the end.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "TestSupport.h"
#include "platform/MessageBus.h"
#include "platform/ObjectNames.h"

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer runtime sizes a thread-local block that glibc allocated for a
// dlopen'ed library (QxToolDll's, in the tests that load it) by a header it
// expects 16 bytes before the block. When the block merely starts 16 bytes
// into a page (about one run in a hundred) that header is other data, and
// the leak check at exit crashed scanning the range it gave ("Tracer caught
// signal 11"). Those blocks hold nothing the leak check needs: a thread's
// thread-local objects are destroyed when it ends, the main thread's at exit
// before the check.
extern "C" __attribute__((visibility("default"))) const char* __asan_default_options() {
  return "intercept_tls_get_addr=0";
}
#endif

namespace {

// Removes objects left in /dev/shm by test processes that died before their
// own clean-up (namespaces "t<pid>_" whose process is gone).
void SweepDeadTestNamespaces() {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/shm", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.size() < 3 || name[0] != 't') continue;
    const size_t underscore = name.find('_');
    if (underscore == std::string::npos || underscore == 1) continue;
    const std::string digits = name.substr(1, underscore - 1);
    if (digits.find_first_not_of("0123456789") != std::string::npos || digits.size() > 9) continue;
    const pid_t pid = static_cast<pid_t>(std::stol(digits));
    if (kill(pid, 0) == 0 || errno != ESRCH) continue;
    std::filesystem::remove(entry.path(), ec);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (std::getenv("SORVIK_TEST_KEEP_NAMESPACE") == nullptr) SweepDeadTestNamespaces();
  // A namespace given from outside (a test that spawns a helper test
  // program) is kept so both processes meet.
  if (std::getenv("SORVIK_NAMESPACE") == nullptr || std::getenv("SORVIK_TEST_KEEP_NAMESPACE") == nullptr) {
    const std::string ns = "t" + std::to_string(getpid()) + "_";
    setenv("SORVIK_NAMESPACE", ns.c_str(), 1);
  }
  ::testing::InitGoogleTest(&argc, argv);
  const int rc = RUN_ALL_TESTS();
  if (std::getenv("SORVIK_TEST_KEEP_NAMESPACE") == nullptr) {
    sorvik::platform::RemoveNamespaceObjects();
    sorvik::platform::RemoveMessageBusFolder();
  }
  std::error_code ec;
  std::filesystem::remove_all(std::filesystem::temp_directory_path() / ("sorvik-test-" + std::to_string(getpid())), ec);
  return rc;
}
