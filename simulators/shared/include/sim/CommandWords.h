// The words of a stand-in's command line and its answers, shared by the
// command readers of the stand-ins (the recorder and the power-supply
// devices). Header-only; every function is pure and safe from any thread.
#ifndef SORVIK_SIMULATORS_SHARED_SIM_COMMAND_WORDS_H_
#define SORVIK_SIMULATORS_SHARED_SIM_COMMAND_WORDS_H_

#include <algorithm>
#include <charconv>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sorvik::sim {

// The words of `line`, split at runs of blanks and tabs.
inline std::vector<std::string_view> SplitWords(std::string_view line) {
  std::vector<std::string_view> words;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    const size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > start) words.push_back(line.substr(start, i - start));
  }
  return words;
}

// The text after the first `skip` words of `line` and the one blank after
// them (the rest may hold blanks of its own).
inline std::string_view Rest(std::string_view line, int skip) {
  size_t i = 0;
  for (int w = 0; w < skip; ++w) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
  }
  if (i < line.size()) ++i;
  return line.substr(std::min(i, line.size()));
}

// `text` as a whole number of type T in `base`; nullopt when anything of it
// is no digit or the value does not fit.
template <typename T>
std::optional<T> ParseNumber(std::string_view text, int base = 10) {
  T value{};
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (text.empty() || result.ec != std::errc() || result.ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

// The answer "ok <command> [<rest>]".
inline std::string OkLine(std::string_view command, std::string_view rest = {}) {
  std::string line = "ok " + std::string(command);
  if (!rest.empty()) line += " " + std::string(rest);
  return line;
}

// The answer "err <command> <reason>".
inline std::string ErrLine(std::string_view command, std::string_view reason) {
  return "err " + std::string(command) + " " + std::string(reason);
}

}  // namespace sorvik::sim

#endif  // SORVIK_SIMULATORS_SHARED_SIM_COMMAND_WORDS_H_
