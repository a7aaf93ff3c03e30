// Main of every test program: gives the process its own kernel-object
// namespace before anything else runs, and removes it at the end.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "TestSupport.h"
#include "platform/ObjectNames.h"

int main(int argc, char** argv) {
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
  }
  std::error_code ec;
  std::filesystem::remove_all(std::filesystem::temp_directory_path() / ("sorvik-test-" + std::to_string(getpid())), ec);
  return rc;
}
