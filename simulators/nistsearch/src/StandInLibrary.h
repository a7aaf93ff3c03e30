// The stand-in's small built-in spectral library and its scoring.
//
// Spectra are unit-mass sticks. A query is scored against every entry by
// the normalised dot product of the two spectra (match factor, 0..999) and
// of the query restricted to the entry's masses (reverse match factor);
// the probability shares 100 among the hits in proportion to their match
// factors.
#ifndef SORVIK_SIM_NISTSEARCH_STANDIN_LIBRARY_H_
#define SORVIK_SIM_NISTSEARCH_STANDIN_LIBRARY_H_

#include <map>
#include <string>
#include <vector>

namespace sorvik::sim::nist {

// Intensity per nominal mass.
using Spectrum = std::map<int, double>;

struct LibraryHit {
  std::string name;
  std::string formula;
  int mf = 0;
  int rmf = 0;
  double prob = 0.0;
  std::string cas;
  int mw = 0;
  std::string lib;
  int id = 0;
  int peaksMatched = 0;
  int peaksInEntry = 0;
};

// The entries with a match factor above 0, best first.
std::vector<LibraryHit> SearchLibrary(const Spectrum& query);

// The result line of hit `rank` (counted from 1) in the search program's
// form: Hit <rank>  : <<name>>; <<formula>>; MF: ...; Id: <id>.
std::string HitLine(int rank, const LibraryHit& hit);

}  // namespace sorvik::sim::nist

#endif  // SORVIK_SIM_NISTSEARCH_STANDIN_LIBRARY_H_
