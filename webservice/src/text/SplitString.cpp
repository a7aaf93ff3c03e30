/*
 * Cuts a text into the pieces between occurrences of the delimiter, searching each time from just
 * past the previous match.
 */
#include "text/SplitString.h"

namespace sorvik::ws {

std::vector<std::string> SplitString(const std::string& text, const std::string& delimiter) {
  std::vector<std::string> pieces;
  if (text.empty()) return pieces;
  if (delimiter.empty()) return {text};
  size_t start = 0;
  while (true) {
    const size_t found = text.find(delimiter, start);
    if (found == std::string::npos) break;
    pieces.push_back(text.substr(start, found - start));
    start = found + delimiter.size();
  }
  // Skipped when the text ends with the delimiter, so "a,b," split at "," gives two pieces, not
  // three.
  if (start < text.size()) pieces.push_back(text.substr(start));
  return pieces;
}

}  // namespace sorvik::ws
