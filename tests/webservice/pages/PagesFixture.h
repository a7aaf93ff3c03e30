// The fixture of the page tests: SorvikWS as a process of its own, started
// in the test's folder with its document root "docs" and an upload folder
// of the test's choice; clients are curl and RawHttp.h.
#ifndef SORVIK_TESTS_WEBSERVICE_PAGES_PAGES_FIXTURE_H_
#define SORVIK_TESTS_WEBSERVICE_PAGES_PAGES_FIXTURE_H_

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "support/RawHttp.h"
#include "support/ServiceFixture.h"

namespace sorvik::test {

namespace fs = std::filesystem;

class PagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    signal(SIGPIPE, SIG_IGN);
    cwd_ = EnterTestFolder();
    ASSERT_FALSE(cwd_.empty());
    docs_ = cwd_ + "/docs";
    upload_ = cwd_ + "/upload";
    fs::create_directories(docs_);
  }

  void TearDown() override {
    if (service_) {
      service_->child().Kill(SIGTERM);
      EXPECT_EQ(service_->child().Wait(), 0);
    }
  }

  // Starts SorvikWS with the document root and upload folder and `extra`
  // arguments.
  void Start(const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args = {"-p0", "-d" + docs_, "-u" + upload_};
    args.insert(args.end(), extra.begin(), extra.end());
    service_ = std::make_unique<ServiceProcess>(args);
    ASSERT_TRUE(service_->WaitUntilRunning());
  }

  int port() const { return service_->port(); }
  std::string Url(const std::string& path) const { return service_->Url(path); }

  // Every entry below `folder` (links not followed): relative path -> "dir",
  // "link" or "file"; with `contents`, "file " followed by the file's bytes.
  static std::map<std::string, std::string> Tree(const std::string& folder, bool contents = false) {
    std::map<std::string, std::string> tree;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
      const std::string name = fs::relative(it->path(), folder).string();
      if (it->is_symlink()) {
        tree[name] = "link";
      } else if (it->is_directory()) {
        tree[name] = "dir";
      } else {
        tree[name] = contents ? "file " + ReadFile(it->path().string()) : "file";
      }
    }
    return tree;
  }

  // The entries of the upload folder with their contents (empty when it
  // does not exist).
  std::map<std::string, std::string> Uploaded() const { return Tree(upload_, true); }

  static void Write(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
  }

  std::unique_ptr<ServiceProcess> service_;
  std::string cwd_;
  std::string docs_;
  std::string upload_;
};

}  // namespace sorvik::test

#endif  // SORVIK_TESTS_WEBSERVICE_PAGES_PAGES_FIXTURE_H_
