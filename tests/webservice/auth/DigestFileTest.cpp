// Reading the valid users of a digest file and editing it through the web
// server's password-file function.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "auth/DigestFile.h"
#include "support/Md5Hex.h"

namespace sorvik::ws {
namespace {

using test::Md5Hex;
using test::ReadFile;

// Only the permission bits are returned; 0 means stat failed.
unsigned Mode(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 0777;
}

// Entries of the folder besides the digest file itself (leftovers).
std::vector<std::string> FolderEntries(const std::string& folder) {
  // Every entry is listed. The tests expect "htdigest" alone, so any file an edit leaves beside it
  // makes them fail.
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
  return names;
}

class DigestFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = test::TempDir() + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::filesystem::create_directories(folder_);
    path_ = folder_ + "/htdigest";
  }
  std::string folder_;
  std::string path_;
};

TEST_F(DigestFileTest, ValidUsersHaveThreePiecesAndTheRealm) {
  // Only lines with exactly three fields whose realm is "SorvikWS" in the same case are kept,
  // including an empty user name and a last line without a newline. Lines with another realm, two
  // fields, four fields or "sorvikws" are dropped.
  std::ofstream(path_) << "a:SorvikWS:x\nb:other:y\nc:SorvikWS\nd:SorvikWS:h:extra\n:SorvikWS:z\ne:sorvikws:q\n"
                          "f:SorvikWS:w";
  const auto users = ReadDigestUsers(path_, "SorvikWS");
  ASSERT_TRUE(users.has_value());
  EXPECT_EQ(*users, (std::vector<std::string>{"a", "", "f"}));
  // A missing file gives no value rather than an empty list.
  EXPECT_FALSE(ReadDigestUsers(folder_ + "/missing", "SorvikWS").has_value());
}

TEST_F(DigestFileTest, AddChangeDeleteKeepTheFilePrivate) {
  // Under umask 022 a plainly created file would get 0644, so a result of 0600 shows the function
  // sets the mode itself.
  const mode_t oldMask = umask(022);
  ASSERT_TRUE(ModifyDigestFile(path_, "SorvikWS", "alice", "pw1"));
  EXPECT_EQ(Mode(path_), 0600u);
  EXPECT_EQ(ReadFile(path_), "alice:SorvikWS:" + Md5Hex("alice:SorvikWS:pw1") + "\n");

  ASSERT_TRUE(ModifyDigestFile(path_, "SorvikWS", "bob", "pw2"));
  // Changing alice rewrites her line in place, so she stays before bob.
  ASSERT_TRUE(ModifyDigestFile(path_, "SorvikWS", "alice", "new"));
  EXPECT_EQ(ReadFile(path_),
            "alice:SorvikWS:" + Md5Hex("alice:SorvikWS:new") + "\nbob:SorvikWS:" + Md5Hex("bob:SorvikWS:pw2") + "\n");
  EXPECT_EQ(Mode(path_), 0600u);

  // An empty password deletes the user, and deleting one who is absent still succeeds.
  ASSERT_TRUE(ModifyDigestFile(path_, "SorvikWS", "alice", ""));
  ASSERT_TRUE(ModifyDigestFile(path_, "SorvikWS", "nobody", ""));
  EXPECT_EQ(ReadFile(path_), "bob:SorvikWS:" + Md5Hex("bob:SorvikWS:pw2") + "\n");
  EXPECT_EQ(Mode(path_), 0600u);
  EXPECT_EQ(FolderEntries(folder_), std::vector<std::string>{"htdigest"});
  umask(oldMask);
}

TEST_F(DigestFileTest, AnExistingWideOpenFileBecomesPrivateOnEdit) {
  std::ofstream(path_) << "x:other:1\n";
  chmod(path_.c_str(), 0644);
  ASSERT_TRUE(ModifyDigestFile(path_, "SorvikWS", "u", "p"));
  EXPECT_EQ(Mode(path_), 0600u);
  // A line of another realm is kept as it was, and the new user is appended at the end.
  EXPECT_EQ(ReadFile(path_), "x:other:1\nu:SorvikWS:" + Md5Hex("u:SorvikWS:p") + "\n");
}

TEST_F(DigestFileTest, ARefusedEditLeavesTheFileAsItWas) {
  ASSERT_TRUE(ModifyDigestFile(path_, "SorvikWS", "alice", "pw1"));
  const std::string before = ReadFile(path_);
  // A ':' in the user name is refused without touching the file or leaving another one.
  EXPECT_FALSE(ModifyDigestFile(path_, "SorvikWS", "bad:name", "pw"));
  EXPECT_EQ(ReadFile(path_), before);
  EXPECT_EQ(FolderEntries(folder_), std::vector<std::string>{"htdigest"});
  // A missing parent folder is not created, so the edit fails.
  EXPECT_FALSE(ModifyDigestFile(folder_ + "/no/such/folder/htdigest", "SorvikWS", "u", "p"));
}

}  // namespace
}  // namespace sorvik::ws
