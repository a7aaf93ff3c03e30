// VmuModuleTable: the names of the older power supply's modules, as its set
// files name their sections, and the module codes they stand for.
//
// Some codes have several names (code 14 is "C1", "L2" and "LENS2"); each
// name has one code. Code 27 ("FilamentNo") is the active filament, not a
// module value. Codes 62 and 64 ("RF1", "RF2") are stored in set files in
// thousandths of the facade's unit (kStoredInThousandths).
//
// Thread-safety: immutable after construction; any number of readers.
#ifndef SORVIK_POWERSUPPLY_VMU_MODULE_TABLE_H_
#define SORVIK_POWERSUPPLY_VMU_MODULE_TABLE_H_

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace sorvik::powersupply {

class VmuModuleTable {
 public:
  static constexpr int32_t kFilamentCode = 27;

  VmuModuleTable();

  // The code of `name` (names are compared byte by byte, so "c1" is not
  // "C1"); 0 for a name the table lacks (no module has code 0).
  int32_t CodeOf(const std::string& name) const;
  // Every name of `code` in ascending byte order; empty for a code without
  // a name.
  std::vector<std::string> NamesOfCode(int32_t code) const;
  // The factor between the value map's unit and the set file's: 1000 for
  // the codes stored in thousandths, 1 otherwise.
  static double FileScale(int32_t code);

  size_t NameCount() const { return codeByName_.size(); }
  size_t CodeCount() const;

 private:
  std::map<std::string, int32_t> codeByName_;
  std::multimap<int32_t, std::string> namesByCode_;
};

}  // namespace sorvik::powersupply

#endif  // SORVIK_POWERSUPPLY_VMU_MODULE_TABLE_H_
