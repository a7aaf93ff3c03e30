// One hit of a library search, read from a "Hit " line of the search
// program's result file, and the texts of its fields.
//
// A hit line holds, in this order: the name and the formula each in
// double angle brackets, "MF: ", "RMF: ", "Prob: ", "CAS:" and "Mw: " each
// up to a semicolon, the library as "Lib: <<...>>;" and "Id: " up to a full
// stop. Each marker is looked for after the end of the previous field.
//
// Thread-safety: plain values and pure functions.
#ifndef SORVIK_TOOLS_NIST_HIT_H_
#define SORVIK_TOOLS_NIST_HIT_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace sorvik::tools {

struct NistHit {
  std::string name;
  std::string formula;
  int32_t mf = 0;   // match factor
  int32_t rmf = 0;  // reverse match factor
  float prob = 0.0f;
  std::string cas;
  int32_t mw = 0;
  std::string lib;
  int32_t id = 0;
};

// Fields 0..8: name, formula, MF, RMF, Prob, CAS, Mw, Lib, Id.
constexpr int kNistHitFieldCount = 9;

// The hit of one result line. A number that does not parse reads 0. When a
// marker is missing, the fields found before it are kept and the others
// keep their defaults.
NistHit ParseNistHitLine(std::string_view line);

// The text of `field`: strings as stored, integers in decimal, Prob in the
// default stream form (6 significant digits).
// REQUIRES: 0 <= field < kNistHitFieldCount.
std::string NistHitFieldText(const NistHit& hit, int field);

}  // namespace sorvik::tools

#endif  // SORVIK_TOOLS_NIST_HIT_H_
