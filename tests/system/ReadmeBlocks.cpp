/*
 * Cuts README.md into sections at its "## " headings, and cuts a section into fenced or indented
 * code blocks; Replace rewrites a block before a test runs it. A section starts with the newline
 * before its heading.
 */
#include "ReadmeBlocks.h"

#include <sstream>

#include "TestSupport.h"

namespace sorvik::test {

std::string ReadmeSection(const std::string& title) {
  const std::string readme = ReadFile(std::string(SORVIK_SOURCE_DIR) + "/README.md");
  const size_t start = readme.find("\n## " + title + "\n");
  if (start == std::string::npos) return {};
  const size_t end = readme.find("\n## ", start + 1);
  return readme.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

std::vector<Block> FencedBlocks(const std::string& section) {
  std::vector<Block> blocks;
  std::istringstream lines(section);
  std::string line;
  Block* open = nullptr;
  while (std::getline(lines, line)) {
    // A "```" line opens a block, with the rest of the line as its language, or it closes the open
    // block. Lines outside any block are dropped, and an unclosed block runs to the section's end.
    if (line.rfind("```", 0) == 0) {
      if (open == nullptr) {
        blocks.push_back({line.substr(3), ""});
        open = &blocks.back();
      } else {
        open = nullptr;
      }
    } else if (open != nullptr) {
      open->text += line + "\n";
    }
  }
  return blocks;
}

std::vector<std::vector<std::string>> IndentedBlocks(const std::string& section) {
  std::vector<std::vector<std::string>> blocks;
  std::istringstream lines(section);
  std::string line;
  bool inBlock = false;
  bool afterBlank = true;
  while (std::getline(lines, line)) {
    const bool indented = line.rfind("    ", 0) == 0;
    // An indented line starts a block only after a blank line or at the start. It continues a
    // block only when no other line comes between. A blank line ends the block.
    if (indented && (inBlock || afterBlank)) {
      if (!inBlock) blocks.emplace_back();
      blocks.back().push_back(line.substr(4));
      inBlock = true;
    } else {
      inBlock = false;
    }
    afterBlank = line.empty();
  }
  return blocks;
}

std::string Replace(std::string text, const std::string& from, const std::string& to) {
  // The search resumes after the inserted `to`, so a `to` that holds `from` is not replaced again.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

}  // namespace sorvik::test
