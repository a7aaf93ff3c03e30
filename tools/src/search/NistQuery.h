// The query spectrum of a library search and its MSP text, the form in
// which the NIST MS Search program imports a spectrum.
//
// Thread-safety: plain values and a pure function.
#ifndef SORVIK_TOOLS_NIST_QUERY_H_
#define SORVIK_TOOLS_NIST_QUERY_H_

#include <string>
#include <vector>

namespace sorvik::tools {

struct NistQuery {
  int numPeaks = 0;
  std::vector<double> masses;
  std::vector<double> intensities;
  std::string name;
  std::string comment;
  std::string formula;
  double mw = 0.0;
  std::string cas;
  std::vector<std::string> synonyms;
};

// The query of a caller's sticks: named "QxToolDllQuery", every other
// descriptive field empty (MW 0).
// REQUIRES: mass and intensity hold nbrSticks values each.
NistQuery QueryFromSticks(int nbrSticks, const double* mass, const double* intensity);

// The MSP text of `query`, every line ended by CR LF: "NAME: ", then
// "COMMENT: ", "FORMULA: ", "MW: " and "CAS: " where set, one "SYNONYM: "
// line each, "Num Peaks: ", then the peaks as "<mass> <intensity>; " with a
// line break after peaks 1, 21, 41, ... and one at the end. Numbers take
// the default stream form (6 significant digits). No more peaks are written
// than both arrays and numPeaks hold.
std::string MspText(const NistQuery& query);

}  // namespace sorvik::tools

#endif  // SORVIK_TOOLS_NIST_QUERY_H_
