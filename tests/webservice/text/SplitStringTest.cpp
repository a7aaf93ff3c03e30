// Splitting a text at a delimiter: which empty pieces are kept.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "text/SplitString.h"

namespace sorvik::ws {
namespace {

TEST(SplitString, KeepsInnerAndLeadingEmptyPiecesButNoTrailingOne) {
  using V = std::vector<std::string>;
  EXPECT_EQ(SplitString("a  b", " "), (V{"a", "", "b"}));
  EXPECT_EQ(SplitString("a ", " "), (V{"a"}));
  EXPECT_EQ(SplitString(" a", " "), (V{"", "a"}));
  EXPECT_EQ(SplitString("", " "), V{});
  EXPECT_EQ(SplitString("u:SorvikWS:h", ":"), (V{"u", "SorvikWS", "h"}));
  EXPECT_EQ(SplitString("a::b", "::"), (V{"a", "b"}));
  EXPECT_EQ(SplitString("ab", ""), (V{"ab"}));
}

}  // namespace
}  // namespace sorvik::ws
