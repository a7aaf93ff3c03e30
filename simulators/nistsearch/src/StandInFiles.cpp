/*
 * Reads the request a client leaves for the search program and writes the replies. ReadRequest
 * follows autoimp.msd to the control file and takes the spectrum path and window from it.
 * ReadSpectrum then gathers the spectrum file's peak text for AddPeaks. Every read goes through
 * ReadLines and is logged by StandInLog, and WriteLines ends each written line with CR LF.
 */
#include "StandInFiles.h"

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace sorvik::sim::nist {
namespace {

constexpr char kOverwrite[] = " OVERWRITE";

bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

// Peaks are "<mass> <intensity>" pairs, each closed by a semicolon, over as
// many lines as the writer chose.
void AddPeaks(const std::string& text, Spectrum& spectrum) {
  // Each piece between semicolons is parsed on its own: "43 999; 42.6 70;" adds 999 at 43 and then
  // 70 more at 43, since masses are rounded to the nearest integer. Text after the last semicolon
  // is tried too.
  std::istringstream pairs(text);
  std::string pair;
  while (std::getline(pairs, pair, ';')) {
    const char* p = pair.c_str();
    char* end = nullptr;
    const double mass = std::strtod(p, &end);
    if (end == p) continue;
    const char* q = end;
    const double intensity = std::strtod(q, &end);
    // A piece without two numbers, a mass outside 0 up to a million, or an infinite or NaN
    // intensity is skipped without a log line.
    if (end == q || !(mass >= 0.0 && mass < 1e6) || !std::isfinite(intensity)) continue;
    spectrum[static_cast<int>(std::lround(mass))] += intensity;
  }
}

bool ReadSpectrum(SearchRequest& request, const StandInLog& log) {
  const auto lines = ReadLines(request.mspPath, log);
  if (!lines) return false;
  // Every line after the "Num Peaks: " line counts as peak text, whatever count that line gives;
  // NAME is only taken before it.
  bool inPeaks = false;
  std::string peaks;
  for (const std::string& line : *lines) {
    if (inPeaks) {
      // The added blank keeps the last number of one line from running into the first number of
      // the next.
      peaks += line + " ";
    } else if (StartsWith(line, "NAME: ")) {
      request.name = line.substr(6);
    } else if (StartsWith(line, "Num Peaks: ")) {
      inPeaks = true;
    }
  }
  AddPeaks(peaks, request.spectrum);
  // True once the peaks line was seen, even if no pair followed it.
  return inPeaks;
}

}  // namespace

void StandInLog::Line(const std::string& text) const {
  std::ofstream out(path_, std::ios::app | std::ios::binary);
  out << text << '\n';
}

std::optional<std::vector<std::string>> ReadLines(const std::string& path, const StandInLog& log) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    log.Line("unreadable " + path);
    return std::nullopt;
  }
  log.Line("read " + path);
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line)) {
    // Drops the CR of CR LF line ends, so files written on Windows give the same lines.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

std::optional<SearchRequest> ReadRequest(const std::string& folder, const StandInLog& log) {
  // `folder` must end with a separator, because file names are appended to it directly.
  const auto autoimp = ReadLines(folder + "autoimp.msd", log);
  if (!autoimp || autoimp->empty()) return std::nullopt;
  const auto control = ReadLines(autoimp->front(), log);
  if (!control || control->empty()) return std::nullopt;
  SearchRequest request;
  request.mspPath = control->front();
  const std::string overwrite = kOverwrite;
  // "/tmp/a.msp OVERWRITE" becomes "/tmp/a.msp"; a path without the suffix is kept whole.
  if (request.mspPath.size() >= overwrite.size() &&
      request.mspPath.compare(request.mspPath.size() - overwrite.size(), overwrite.size(), overwrite) == 0) {
    request.mspPath.resize(request.mspPath.size() - overwrite.size());
  }
  if (control->size() > 1) request.window = (*control)[1];
  if (!ReadSpectrum(request, log)) {
    log.Line("no peaks in " + request.mspPath);
    return std::nullopt;
  }
  return request;
}

bool WriteLines(const std::string& path, const std::vector<std::string>& lines) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  for (const std::string& line : lines) out << line << "\r\n";
  out.close();
  // The state is checked after close, so a failed open, write or flush each gives false.
  return static_cast<bool>(out);
}

}  // namespace sorvik::sim::nist
