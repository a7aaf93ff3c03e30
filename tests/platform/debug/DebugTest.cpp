#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <sstream>
#include <thread>

#include "../support/PlatformChild.h"
#include "TestSupport.h"
#include "platform/Debug.h"

namespace sorvik::platform {
namespace {

TEST(DebugTest, CaptureSeesEachTextExactly) {
  test::DebugCapture capture;
  const std::vector<std::string> texts = {"SorvikDll: Creating start event failed.\n", "ShMemArray: no line break",
                                          std::string("TOF (\xB5s)\0tail", 12), ""};
  for (const auto& t : texts) DebugOutput(t);
  EXPECT_EQ(capture.Lines(), texts);
}

struct RedactCase {
  std::vector<std::string> secrets;
  std::string text;
  std::string expected;
};

TEST(DebugTest, RegisteredSecretsAreNeverWritten) {
  const RedactCase cases[] = {
      {{"0123456789abcdef0123456789abcdef"},
       "login pw=0123456789abcdef0123456789abcdef; again 0123456789abcdef0123456789abcdef\n",
       "login pw=***; again ***\n"},
      {{"abc"}, "abcabc", "******"},
      {{"ab12", "ffab12ee"}, "user ab12 pw ffab12ee\n", "user *** pw ***\n"},  // overlapping secrets
      {{"ffab12ee", "ab12"}, "pw ffab12ee\n", "pw ***\n"},
      {{"aXa"}, "aXaXa", "***"},
      {{""}, "nothing to hide", "nothing to hide"},
  };
  for (const auto& c : cases) {
    test::DebugCapture capture;
    for (const auto& s : c.secrets) RegisterSecret(s);
    DebugOutput(c.text);
    for (const auto& s : c.secrets) UnregisterSecret(s);
    DebugOutput(c.text);
    EXPECT_EQ(capture.Lines(), (std::vector<std::string>{c.expected, c.text})) << c.text;
  }
}

TEST(DebugTest, LogFileGetsRedactedTextsInOrder) {
  const std::string log = test::TempDir() + "/debug.log";
  unsetenv("SORVIK_DEBUG_LOG");  // the child must see only ours
  auto child = test::StartPlatformChild({"SORVIK_DEBUG_LOG=" + log});
  ASSERT_TRUE(child);
  ASSERT_TRUE(child->Command("secret hunter2", "child: done"));
  ASSERT_TRUE(child->Command("debug login with hunter2 ok", "child: done"));
  ASSERT_TRUE(child->Command("debug second line", "child: done"));
  child->CloseInput();
  ASSERT_EQ(child->Wait().value_or(-1), 0);

  EXPECT_EQ(test::ReadFile(log), "login with *** ok\nsecond line\n");
}

// Each call is one line of the file, with or without its own line break,
// also when calls of several writers (processes, or libraries with a sink
// each) go to the same file at once.
TEST(DebugTest, EachCallIsOneWholeLineOfTheFile) {
  const std::string log = test::TempDir() + "/debug.log";
  unsetenv("SORVIK_DEBUG_LOG");
  auto first = test::StartPlatformChild({"SORVIK_DEBUG_LOG=" + log});
  auto second = test::StartPlatformChild({"SORVIK_DEBUG_LOG=" + log});
  ASSERT_TRUE(first && second);
  ASSERT_TRUE(first->Command("debug-raw Using FFTW for correlations", "child: done"));
  ASSERT_TRUE(first->Command("debug CEncIms::MultiCorrelate: done", "child: done"));
  EXPECT_EQ(test::ReadFile(log), "Using FFTW for correlations\nCEncIms::MultiCorrelate: done\n");

  constexpr int kTexts = 200;
  constexpr size_t kSize = 20000;  // beyond any stream buffer
  ASSERT_TRUE(first->WriteLine("debug-burst " + std::to_string(kTexts) + " " + std::to_string(kSize) + " a"));
  ASSERT_TRUE(second->WriteLine("debug-burst " + std::to_string(kTexts) + " " + std::to_string(kSize) + " b"));
  // 4 MB of texts each: a loaded machine, or the sanitizer tree, takes far
  // longer than the children's usual 10 s.
  ASSERT_TRUE(first->WaitForLine("child: done", std::chrono::seconds(90)));
  ASSERT_TRUE(second->WaitForLine("child: done", std::chrono::seconds(90)));
  std::istringstream lines(test::ReadFile(log));
  std::string line;
  std::getline(lines, line);
  std::getline(lines, line);
  int whole = 0;
  int broken = 0;
  while (std::getline(lines, line)) {
    const bool one = line.size() == kSize && line.find_first_not_of(line[0]) == std::string::npos;
    (one ? whole : broken)++;
  }
  EXPECT_EQ(whole, 2 * kTexts);
  EXPECT_EQ(broken, 0);
}

// A hook is called outside the sink's lock by whatever thread logs. Taking
// it out must wait for a call still running on another thread, or the
// hook's owner is destroyed under that call.
TEST(DebugTest, TakingAHookOutWaitsForItsCallOnAnotherThread) {
  std::atomic<bool> entered{false};
  std::atomic<bool> release{false};
  std::atomic<bool> finished{false};
  SetDebugCaptureHook([&](const std::string&) {
    entered = true;
    test::WaitFor([&] { return release.load(); }, std::chrono::seconds(60));
    finished = true;
  });
  std::thread logger([] { DebugOutput("from a library thread"); });
  ASSERT_TRUE(test::WaitFor([&] { return entered.load(); }));

  std::atomic<bool> removed{false};
  bool finishedWhenRemoved = false;
  std::thread remover([&] {
    SetDebugCaptureHook(nullptr);
    finishedWhenRemoved = finished.load();
    removed = true;
  });
  EXPECT_FALSE(test::WaitFor([&] { return removed.load(); }, std::chrono::milliseconds(300)))
      << "the hook was taken out while a call of it still ran";
  release = true;
  remover.join();
  logger.join();
  EXPECT_TRUE(finishedWhenRemoved);
}

// Waiting for calls in flight must not deadlock a hook that logs itself
// while it is taken out, nor a hook that takes itself out.
TEST(DebugTest, AHookMayLogAndTakeItselfOut) {
  {
    std::atomic<bool> entered{false};
    std::atomic<bool> release{false};
    thread_local int depth = 0;
    SetDebugCaptureHook([&](const std::string& text) {
      if (depth > 0) return;
      ++depth;
      entered = true;
      test::WaitFor([&] { return release.load(); }, std::chrono::seconds(60));
      DebugOutput("logged by the hook: " + text);
      --depth;
    });
    std::thread logger([] { DebugOutput("first"); });
    ASSERT_TRUE(test::WaitFor([&] { return entered.load(); }));
    std::thread remover([&] { SetDebugCaptureHook(nullptr); });
    release = true;
    remover.join();
    logger.join();
  }
  {
    int calls = 0;
    DebugHook returned;
    SetDebugCaptureHook([&](const std::string&) {
      ++calls;
      returned = SetDebugCaptureHook(nullptr);
    });
    DebugOutput("once");
    DebugOutput("not seen");
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(static_cast<bool>(returned));
  }
}

}  // namespace
}  // namespace sorvik::platform
