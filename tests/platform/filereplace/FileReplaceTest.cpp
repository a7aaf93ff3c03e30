// Whole-file replacement: the content in place, the old file's permission
// bits kept, links replaced rather than followed, and every failure leaving
// the old file and no temporary file behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

#include "TestSupport.h"
#include "platform/FileReplace.h"

namespace sorvik::platform {
namespace {

using test::ReadFile;

void WriteFile(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Names in `folder` that look like a temporary file of ReplaceFile.
int Leftovers(const std::string& folder) {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().filename().string().find(".tmp-") != std::string::npos) ++count;
  }
  return count;
}

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0);
  return st.st_mode & 07777;
}

TEST(FileReplaceTest, NewAndReplacedFilesHoldExactlyTheBytes) {
  const std::string path = test::TempDir() + "/a.json";
  const std::string first("[\n1,\r\n\0x]", 9);
  ASSERT_TRUE(ReplaceFile(path, first));
  EXPECT_EQ(ReadFile(path), first);
  // Shorter than before: nothing of the old content may remain.
  ASSERT_TRUE(ReplaceFile(path, "[]"));
  EXPECT_EQ(ReadFile(path), "[]");
  ASSERT_TRUE(ReplaceFile(path, ""));
  EXPECT_EQ(ReadFile(path), "");
  EXPECT_EQ(Leftovers(test::TempDir()), 0);
}

TEST(FileReplaceTest, KeepsTheOldFilesPermissionBits) {
  const std::string path = test::TempDir() + "/private.json";
  WriteFile(path, "old");
  ASSERT_EQ(chmod(path.c_str(), 0600), 0);
  ASSERT_TRUE(ReplaceFile(path, "new"));
  EXPECT_EQ(ModeOf(path), 0600u);
  EXPECT_EQ(ReadFile(path), "new");
}

TEST(FileReplaceTest, ALinkAtThePathIsReplacedNotFollowed) {
  const std::string target = test::TempDir() + "/elsewhere";
  const std::string path = test::TempDir() + "/link.json";
  WriteFile(target, "untouched");
  ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
  ASSERT_TRUE(ReplaceFile(path, "new"));
  EXPECT_FALSE(std::filesystem::is_symlink(path));
  EXPECT_EQ(ReadFile(path), "new");
  EXPECT_EQ(ReadFile(target), "untouched");
}

TEST(FileReplaceTest, FailuresLeaveTheOldStateAndNoTemporaryFile) {
  const std::string folder = test::TempDir();
  // A folder at the path cannot be replaced by a file.
  const std::string dir = folder + "/dir";
  std::filesystem::create_directory(dir);
  errno = 0;
  EXPECT_FALSE(ReplaceFile(dir, "x"));
  EXPECT_NE(errno, 0);
  EXPECT_TRUE(std::filesystem::is_directory(dir));
  // A folder that does not exist.
  EXPECT_FALSE(ReplaceFile(folder + "/missing/a.json", "x"));
  EXPECT_FALSE(std::filesystem::exists(folder + "/missing"));
  // A write that stops part way (the file-size limit standing in for a full
  // disk).
  const std::string path = folder + "/keep.json";
  WriteFile(path, "[\"old\"]");
  signal(SIGXFSZ, SIG_IGN);
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit tiny = saved;
  tiny.rlim_cur = 16;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tiny), 0);
  const bool written = ReplaceFile(path, std::string(64, 'x'));
  const int error = errno;
  setrlimit(RLIMIT_FSIZE, &saved);
  EXPECT_FALSE(written);
  EXPECT_EQ(error, EFBIG);
  EXPECT_EQ(ReadFile(path), "[\"old\"]");
  EXPECT_EQ(Leftovers(folder), 0);
}

}  // namespace
}  // namespace sorvik::platform
