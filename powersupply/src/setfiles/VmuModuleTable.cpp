/*
 * Builds two lookups from one fixed list of set-file section names and module codes. The first
 * maps each name to a code, and a later entry of a name replaces an earlier one. The second maps
 * each code to its names and is built from the first, so replaced entries leave no trace.
 * SaveVmuIniSetFile and LoadVmuIniSetFile each build their own table, and the lookups only read
 * the maps.
 */
#include "setfiles/VmuModuleTable.h"

#include <iterator>
#include <set>
#include <utility>

namespace sorvik::powersupply {
namespace {

// In this order: a later entry of a name replaces an earlier one ("C6" ends
// as 19).
constexpr std::pair<const char*, int32_t> kEntries[] = {
    {"ambpressure", 89},
    {"Blank", 30},
    {"CORONA", 121},
    {"DEFL", 15},
    {"DEFLECTION", 123},
    {"DEFLFL", 16},
    {"DRIFT", 9},
    {"ExtractorGrid", 91},
    {"EL1", 95},
    {"EL2A", 96},
    {"EL2B", 97},
    {"Fil", 21},
    {"FilamentNo", 27},
    {"RF_MASS", 61},
    {"Mass", 61},
    {"FWIDTH", 60},
    {"GDPULSE", 74},
    {"HM", 4},
    {"HSTEMP", 25},
    {"IC", 20},
    {"IEM", 22},
    {"IFIL", 23},
    {"ILIM", 24},
    {"IMR", 124},
    {"Triggerfrequency", 88},
    {"Grid-", 84},
    {"Grid+", 83},
    {"IMSEND", 58},
    {"IMSGHV", 90},
    {"GridState", 87},
    {"IMSHV", 86},
    {"IMSLENS", 55},
    {"IONEX", 17},
    {"IONL2", 118},
    {"L1", 18},
    {"LENS1", 18},
    {"L1REF", 120},
    {"L2", 14},
    {"LENS2", 14},
    {"LENS3", 119},
    {"Lens", 3},
    {"NOZZLELENS", 115},
    {"LFAMP1", 67},
    {"LFAMP2", 69},
    {"LFAMP3", 71},
    {"LFAMP4", 73},
    {"LF1", 66},
    {"LF2", 68},
    {"LF3", 70},
    {"LF4", 72},
    {"LSK", 53},
    {"C6", 54},
    {"C1", 14},
    {"C2", 15},
    {"C3", 16},
    {"C4", 17},
    {"C5", 18},
    {"C6", 19},
    {"EP", 19},
    {"DET", 6},
    {"NDRIFT", 31},
    {"ReflectorLens", 31},
    {"Needle", 85},
    {"NEX1", 45},
    {"NEX2", 77},
    {"NEXL", 46},
    {"NMCP", 33},
    {"NOZZLE", 56},
    {"ML2", 40},
    {"NRB", 38},
    {"RGM", 38},
    {"NRL", 44},
    {"NRLb", 79},
    {"NRM", 47},
    {"NSCINT", 34},
    {"PA", 5},
    {"PDRIFT", 32},
    {"PEX1", 41},
    {"MG1", 41},
    {"PEX2", 76},
    {"MG2", 42},
    {"PM", 8},
    {"PMCP", 35},
    {"ML1", 35},
    {"PPM", 39},
    {"RGB", 37},
    {"PRL", 48},
    {"PRLb", 78},
    {"PRM", 43},
    {"MBP", 43},
    {"PSCINT", 36},
    {"Pulser2", 75},
    {"Q1B", 50},
    {"Q1EP", 57},
    {"Q1F", 49},
    {"Q2B", 52},
    {"Q2F", 51},
    {"QLENS", 122},
    {"QP2high", 82},
    {"QPhigh", 80},
    {"QPlow", 81},
    {"RBP", 1},
    {"REFBP", 101},
    {"REFBS", 107},
    {"REFERENCE", 117},
    {"REFFUP", 102},
    {"REFFUS", 108},
    {"REFHERP", 103},
    {"REFHERS", 109},
    {"REFM", 105},
    {"REFMS", 111},
    {"RM", 94},
    {"REFP", 104},
    {"REFS", 100},
    {"RFAMP1", 63},
    {"RFAMP2", 65},
    {"RF1", 62},
    {"RF2", 64},
    {"RG", 2},
    {"SCINT", 7},
    {"SKIMMER", 28},
    {"SKIM2", 116},
    {"SPL", 92},
    {"SP1", 98},
    {"SP2", 99},
    {"SRC2", 99},
    {"TL", 93},
    {"U-high", 11},
    {"U-high2", 114},
    {"U-low", 10},
    {"U-low2", 113},
    {"U+high", 13},
    {"U+low", 12},
};

}  // namespace

// Since namesByCode_ is filled from codeByName_, code 54 ends with no name once "C6" moves to 19,
// and NamesOfCode(54) is empty. A multimap keeps equal keys in insertion order, which is what
// preserves the name order.
VmuModuleTable::VmuModuleTable() {
  for (const auto& [name, code] : kEntries) codeByName_[name] = code;
  // Filled in name order, so the names of one code come in byte order.
  for (const auto& [name, code] : codeByName_) namesByCode_.emplace(code, name);
}

int32_t VmuModuleTable::CodeOf(const std::string& name) const {
  const auto it = codeByName_.find(name);
  return it == codeByName_.end() ? 0 : it->second;
}

std::vector<std::string> VmuModuleTable::NamesOfCode(int32_t code) const {
  std::vector<std::string> names;
  // Code 14 gives "C1", "L2", "LENS2". "L2" sorts before "LENS2" because '2' is below 'E'.
  const auto [first, last] = namesByCode_.equal_range(code);
  for (auto it = first; it != last; ++it) names.push_back(it->second);
  return names;
}

// Only these two codes are scaled. Similar-looking names such as "RFAMP1" (63) get 1.
double VmuModuleTable::FileScale(int32_t code) { return code == 62 || code == 64 ? 1000.0 : 1.0; }

// Counts distinct codes among the names left after replacement, so 54, whose only name moved away,
// is not counted. NameCount counts each name once, however often the list repeats it.
size_t VmuModuleTable::CodeCount() const {
  std::set<int32_t> codes;
  for (const auto& entry : namesByCode_) codes.insert(entry.first);
  return codes.size();
}

}  // namespace sorvik::powersupply
