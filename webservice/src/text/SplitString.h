// Splitting a text at a delimiter: the lists of the -p option, the lines of
// the digest file and the words of the WebSocket commands.
//
// Thread-safety: pure function.
#ifndef SORVIK_WEBSERVICE_SPLIT_STRING_H_
#define SORVIK_WEBSERVICE_SPLIT_STRING_H_

#include <string>
#include <vector>

namespace sorvik::ws {

// The pieces of `text` between occurrences of `delimiter`, in order. Empty
// pieces between adjacent delimiters or before a leading one are kept; a
// trailing delimiter adds no empty last piece; an empty text gives none.
// An empty delimiter gives the whole text as one piece.
std::vector<std::string> SplitString(const std::string& text, const std::string& delimiter);

}  // namespace sorvik::ws

#endif  // SORVIK_WEBSERVICE_SPLIT_STRING_H_
