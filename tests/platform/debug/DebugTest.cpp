#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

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
  ASSERT_TRUE(first->WaitForLine("child: done"));
  ASSERT_TRUE(second->WaitForLine("child: done"));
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

}  // namespace
}  // namespace sorvik::platform
