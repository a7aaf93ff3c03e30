// The files the stand-in reads and writes, parsed with its own code.
//
// It reads what a client leaves for the search program: "autoimp.msd"
// beside the program names the control file, whose first line names the
// spectrum file (followed by " OVERWRITE") and whose second line holds the
// notify window; the spectrum file is in MSP form. Every read is logged.
#ifndef SORVIK_SIM_NISTSEARCH_STANDIN_FILES_H_
#define SORVIK_SIM_NISTSEARCH_STANDIN_FILES_H_

#include <optional>
#include <string>
#include <vector>

#include "StandInLibrary.h"

namespace sorvik::sim::nist {

// Appends lines to "nistms-standin.log" in the program's folder. Each line
// is written and the file closed at once, so a forked search and the
// program that handed it over never lose each other's lines.
class StandInLog {
 public:
  explicit StandInLog(std::string path) : path_(std::move(path)) {}
  void Line(const std::string& text) const;

 private:
  std::string path_;
};

// The lines of `path` without their line ends; nullopt when it cannot be
// read. Logged as "read <path>" or "unreadable <path>".
std::optional<std::vector<std::string>> ReadLines(const std::string& path, const StandInLog& log);

struct SearchRequest {
  std::string mspPath;
  std::string window;  // the control file's second line
  std::string name;
  Spectrum spectrum;
};

// Follows autoimp.msd in `folder` to the control file and the spectrum.
// nullopt (with a logged reason) when a file is missing or unusable.
std::optional<SearchRequest> ReadRequest(const std::string& folder, const StandInLog& log);

// Writes `lines`, each ended by CR LF, to `path`. False when it cannot.
bool WriteLines(const std::string& path, const std::vector<std::string>& lines);

}  // namespace sorvik::sim::nist

#endif  // SORVIK_SIM_NISTSEARCH_STANDIN_FILES_H_
