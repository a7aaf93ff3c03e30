// Shared pieces of the JSON set-file tests: files, the stand-in's write
// requests and captured lines.
#ifndef SORVIK_TESTS_POWERSUPPLY_JSONSETFILE_JSON_SET_FILE_SUPPORT_H_
#define SORVIK_TESTS_POWERSUPPLY_JSONSETFILE_JSON_SET_FILE_SUPPORT_H_

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "VmuStandIn.h"

namespace sorvik::test {

inline void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// `text` written to a new file of the test's folder; its path.
inline std::string SetFile(const std::string& name, const std::string& text) {
  const std::string path = TempDir() + "/" + name;
  WriteFile(path, text);
  return path;
}

// The write requests ("/cgi-bin/writesdo?...") of the stand-in's log from
// entry `from` on.
inline std::vector<std::string> Writes(VmuStandIn& standIn, size_t from = 0) {
  return standIn.Requests("/cgi-bin/writesdo?", from);
}

// The captured lines that begin with `prefix` (the device thread writes its
// own lines meanwhile).
inline std::vector<std::string> LinesOf(const DebugCapture& capture, const std::string& prefix) {
  std::vector<std::string> lines;
  for (const std::string& line : capture.Lines()) {
    if (line.rfind(prefix, 0) == 0) lines.push_back(line);
  }
  return lines;
}

// Descriptions of a registered data source as the registration takes them:
// char[n][256].
inline std::vector<char> Descriptions(const std::vector<std::string>& texts) {
  std::vector<char> out(256 * texts.size(), '\0');
  for (size_t i = 0; i < texts.size(); ++i) std::memcpy(&out[256 * i], texts[i].data(), texts[i].size());
  return out;
}

}  // namespace sorvik::test

#endif  // SORVIK_TESTS_POWERSUPPLY_JSONSETFILE_JSON_SET_FILE_SUPPORT_H_
