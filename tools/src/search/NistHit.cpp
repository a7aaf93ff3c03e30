/*
 * Parses a search result line into a NistHit by scanning nine marker pairs in order. Each search
 * starts after the previous field's close marker. NistHitFieldText turns the fields back into
 * text. kMarkers, SetField and NistHitFieldText share the field numbering 0..8.
 */
#include "search/NistHit.h"

#include <string>

#include "common/NumberText.h"

namespace sorvik::tools {
namespace {

struct FieldMarkers {
  std::string_view open;
  std::string_view close;
};

// The order must match the field numbers. The Lib close marker ">>;" includes its semicolon.
constexpr FieldMarkers kMarkers[kNistHitFieldCount] = {
    {"<<", ">>"},  {"<<", ">>"},  {"MF: ", ";"},      {"RMF: ", ";"}, {"Prob: ", ";"},
    {"CAS:", ";"}, {"Mw: ", ";"}, {"Lib: <<", ">>;"}, {"Id: ", "."},
};

// value starts at 0, and the result of FromString is not checked.
int32_t IntOf(std::string_view text) {
  int value = 0;
  FromString(std::string(text), value);
  return value;
}

void SetField(NistHit& hit, int field, std::string_view text) {
  switch (field) {
    case 0:
      hit.name = text;
      break;
    case 1:
      hit.formula = text;
      break;
    case 2:
      hit.mf = IntOf(text);
      break;
    case 3:
      hit.rmf = IntOf(text);
      break;
    case 4:
      FromString(std::string(text), hit.prob);
      break;
    case 5:
      hit.cas = text;
      break;
    case 6:
      hit.mw = IntOf(text);
      break;
    case 7:
      hit.lib = text;
      break;
    default:
      hit.id = IntOf(text);
      break;
  }
}

}  // namespace

NistHit ParseNistHitLine(std::string_view line) {
  NistHit hit;
  size_t pos = 0;
  for (int field = 0; field < kNistHitFieldCount; ++field) {
    const size_t open = line.find(kMarkers[field].open, pos);
    // Parsing stops at the first missing marker; later fields keep their defaults.
    if (open == std::string_view::npos) break;
    const size_t begin = open + kMarkers[field].open.size();
    const size_t close = line.find(kMarkers[field].close, begin);
    if (close == std::string_view::npos) break;
    SetField(hit, field, line.substr(begin, close - begin));
    // Moving past the close marker means that the formula's "<<" is searched for only after the
    // name's ">>".
    pos = close + kMarkers[field].close.size();
  }
  return hit;
}

std::string NistHitFieldText(const NistHit& hit, int field) {
  switch (field) {
    case 0:
      return hit.name;
    case 1:
      return hit.formula;
    case 2:
      return ToString(hit.mf);
    case 3:
      return ToString(hit.rmf);
    case 4:
      return ToString(hit.prob);
    case 5:
      return hit.cas;
    case 6:
      return ToString(hit.mw);
    case 7:
      return hit.lib;
    default:
      return ToString(hit.id);
  }
}

}  // namespace sorvik::tools
