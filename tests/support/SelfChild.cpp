/*
 * Reruns the test executable as a helper process. StartSelfChild finds its own binary, sets an
 * environment variable naming the helper, and filters the run to "<suite>.Run". In that child,
 * RegisterSelfChild sees the variable at static-initialisation time and registers the test. The
 * test then prints "child: ..." lines through ChildReply, which the parent waits for.
 */
#include "SelfChild.h"

#include <gtest/gtest.h>
#include <limits.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace sorvik::test {
namespace {

// Names the helper a process is to play.
constexpr const char* kSuiteVariable = "SORVIK_SELF_CHILD";

class SelfChildTest : public ::testing::Test {
 public:
  explicit SelfChildTest(void (*run)()) : run_(run) {}
  void TestBody() override { run_(); }

 private:
  void (*run_)();
};

}  // namespace

std::unique_ptr<ChildProcess> StartSelfChild(const std::string& suite, const std::vector<std::string>& extraEnv) {
  char exe[PATH_MAX] = {};
  // readlink writes no terminating NUL, so the path is taken with length n; the size less one also
  // leaves the zeroed last byte in place.
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return nullptr;
  std::vector<std::string> env = extraEnv;
  env.push_back("SORVIK_TEST_KEEP_NAMESPACE=1");
  env.push_back(std::string(kSuiteVariable) + "=" + suite);
  auto child = std::make_unique<ChildProcess>(std::string(exe, static_cast<size_t>(n)),
                                              std::vector<std::string>{"--gtest_filter=" + suite + ".Run"}, env);
  // A child that started but never said "child: ready" is discarded, and the caller gets null.
  if (!child->Started() || !child->WaitForLine("child: ready")) return nullptr;
  return child;
}

bool RegisterSelfChild(const char* suite, void (*run)()) {
  const char* wanted = std::getenv(kSuiteVariable);
  // In an ordinary run the variable is absent, so nothing extra is registered.
  if (wanted == nullptr || std::strcmp(wanted, suite) != 0) return false;
  ::testing::RegisterTest(suite, "Run", nullptr, nullptr, __FILE__, __LINE__,
                          [run]() -> ::testing::Test* { return new SelfChildTest(run); });
  return true;
}

void ChildReply(const std::string& text) {
  std::printf("child: %s\n", text.c_str());
  std::fflush(stdout);
}

}  // namespace sorvik::test
