// The check of every request path: which paths climb above the root or
// hold a control character.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "guards/RequestPathGuard.h"

namespace sorvik::ws {
namespace {

TEST(RequestPathAllowed, RefusesClimbsAboveTheRootAndControlCharacters) {
  struct Case {
    std::string path;
    bool allowed;
  };
  const std::vector<Case> cases = {
      {"/", true},          {"/a/b.txt", true},    {"/a/../b.txt", true},   {"/a/./../b/..", true},
      {"//a//..//b", true}, {"/a..b/..c", true},   {"/...", true},          {"/..", false},
      {"/../x", false},     {"/a/../../x", false}, {"/a/..\\..\\x", false}, {"\\..", false},
      {"/./../x", false},   {"/a\r\nb", false},    {"/a\tb", false},        {std::string("/a\x7F"), false},
      {"/\xC2\xB5", true},
  };
  for (const auto& c : cases) EXPECT_EQ(RequestPathAllowed(c.path), c.allowed) << c.path;
}

}  // namespace
}  // namespace sorvik::ws
