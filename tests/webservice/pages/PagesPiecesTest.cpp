// The pieces of the upload, in process.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "TestSupport.h"
#include "pages/FileUploadHandler.h"
#include "pages/UploadFile.h"

namespace sorvik::test {
namespace {

namespace fs = std::filesystem;
using ws::UploadFile;

// Slash and backslash both split components, so only the last one is kept. A name is refused when
// its last component is empty, "." or "..", starts with a dot, holds a control or zero byte, or is
// longer than 255 bytes.
TEST(UploadFileName, KeepsTheFinalComponentOrRefuses) {
  struct Case {
    std::string clientName;
    std::optional<std::string> name;
  };
  const std::vector<Case> cases = {
      {"a.txt", "a.txt"},
      {"dir/sub\\a.txt", "a.txt"},
      {"..\\..\\a", "a"},
      {"a..", "a.."},
      {"\xC2\xB5 x.txt", "\xC2\xB5 x.txt"},
      {std::string(255, 'n'), std::string(255, 'n')},
      {std::string(256, 'n'), std::nullopt},
      {"", std::nullopt},
      {"a/", std::nullopt},
      {".", std::nullopt},
      {"x/..", std::nullopt},
      {".hidden", std::nullopt},
      {".upload-1-2", std::nullopt},
      {"a\nb", std::nullopt},
      {std::string("a\0b", 3), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ws::UploadFileName(c.clientName), c.name) << c.clientName;
}

// The third argument counts the terminating zero: "/up/a" has 5 characters, so 6 fits and 5 is
// refused. A trailing slash on the folder is not doubled, and an empty folder or a name that is
// not one plain component is refused.
TEST(UploadTargetPath, LiesDirectlyInTheFolderAndFitsWithItsZero) {
  EXPECT_EQ(ws::UploadTargetPath("/up", "a", 6), "/up/a");
  EXPECT_EQ(ws::UploadTargetPath("/up", "a", 5), std::nullopt) << "no room for the zero";
  EXPECT_EQ(ws::UploadTargetPath("/up/", "a", 64), "/up/a");
  EXPECT_EQ(ws::UploadTargetPath("/", "a", 64), "/a");
  EXPECT_EQ(ws::UploadTargetPath("", "a", 64), std::nullopt);
  for (const char* name : {"..", ".", "b/a", ""}) {
    EXPECT_EQ(ws::UploadTargetPath("/up", name, 64), std::nullopt) << name;
  }
}

class UploadFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = TempDir() + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::create_directories(folder_);
  }
  size_t Entries() const { return static_cast<size_t>(std::distance(fs::directory_iterator(folder_), {})); }
  std::string folder_;
};

// Create puts a temporary file in the folder, hence two entries, and until Commit "f" still reads
// through the link. Commit replaces the link itself, the target keeps its bytes, and one entry
// remains.
TEST_F(UploadFileTest, CommitReplacesALinkAndLeavesItsTargetAlone) {
  std::ofstream(TempDir() + "/target") << "precious";
  fs::create_symlink(TempDir() + "/target", folder_ + "/f");
  auto file = UploadFile::Create(folder_);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(Entries(), 2u) << "link and temporary file";
  ASSERT_TRUE(file->Append("new ", 4));
  ASSERT_TRUE(file->Append("bytes", 5));
  EXPECT_EQ(file->size(), 9u);
  EXPECT_EQ(ReadFile(folder_ + "/f"), "precious") << "nothing visible before the commit";
  ASSERT_TRUE(file->Commit("f"));
  file.reset();
  EXPECT_FALSE(fs::is_symlink(folder_ + "/f"));
  EXPECT_EQ(ReadFile(folder_ + "/f"), "new bytes");
  EXPECT_EQ(ReadFile(TempDir() + "/target"), "precious");
  EXPECT_EQ(Entries(), 1u);
}

TEST_F(UploadFileTest, AnUncommittedOrFailedFileLeavesNothing) {
  std::ofstream(folder_ + "/old") << "old";
  // The unnamed pointer is destroyed uncommitted at the end of this statement and takes its
  // temporary file with it.
  UploadFile::Create(folder_)->Append("x", 1);
  EXPECT_EQ(Entries(), 1u);

  fs::create_directories(folder_ + "/dir");
  auto file = UploadFile::Create(folder_);
  ASSERT_NE(file, nullptr);
  EXPECT_FALSE(file->Commit("dir")) << "a folder is never replaced";
  // After a failed commit even a good name is refused, and "old" keeps its contents.
  EXPECT_FALSE(file->Commit("old")) << "one commit per file";
  file.reset();
  EXPECT_EQ(Entries(), 2u);
  EXPECT_EQ(ReadFile(folder_ + "/old"), "old");

  // Create does not make a missing folder: it returns null and leaves errno at ENOENT.
  EXPECT_EQ(UploadFile::Create(folder_ + "/missing"), nullptr);
  EXPECT_EQ(errno, ENOENT);
}

}  // namespace
}  // namespace sorvik::test
