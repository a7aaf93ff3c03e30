// The README's sections and code blocks, for the tests that run its
// examples as they stand.
#ifndef SORVIK_TESTS_SYSTEM_README_BLOCKS_H_
#define SORVIK_TESTS_SYSTEM_README_BLOCKS_H_

#include <string>
#include <vector>

namespace sorvik::test {

// The text of the README's section `title` (a "## " heading), up to the
// next such heading; "" when there is none.
std::string ReadmeSection(const std::string& title);

struct Block {
  std::string language;
  std::string text;
};

// The fenced code blocks of `section`, in order.
std::vector<Block> FencedBlocks(const std::string& section);

// The indented code blocks of `section` (lines of four blanks and more), in
// order, without their indent.
std::vector<std::vector<std::string>> IndentedBlocks(const std::string& section);

// `text` with every `from` replaced by `to`.
std::string Replace(std::string text, const std::string& from, const std::string& to);

}  // namespace sorvik::test

#endif  // SORVIK_TESTS_SYSTEM_README_BLOCKS_H_
