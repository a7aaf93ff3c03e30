// The configuration texts a networked power-supply stand-in serves and the
// SDOs (named device values) it holds.
//
// The built-in profile is one small supply with every kind of entry the
// client reads:
//
//   module           RC   entries (roles, type, flags)
//   LENS1            20   SET (DIGITS 2, V, ZEROVAL, INIT), MON, FLAG1, LABEL
//   EXTRACTOR        14   SET (DIGITS 1, V, ZEROVAL, ONLYSETMANUAL), MON
//   RFFREQ           62   SET and MON in Hz
//   RFAMP            89   SET and MON with float ("07") SDOs, ZEROVAL, DONTSAVE
//   DEGAS            75   TRIGGER and MON
//   PRESSURE          6   MANT (DIGITS 3, mbar) and EXP, monitor only
//   IONMODE          -1   SET; one fixed value per operation mode
//   OPERATIONMODE    -1   SET with ENUM of two operation modes, fixed per mode
//   INTERLOCK        -1   SET and MON
//   FILAMENT_SELECT  -1   SET
//   SPARE_SET             a SET role of TYPE MON, which the client does not handle
//
// "/ranges.cfg" gives IONMODE 1 to operation mode 0 and 2 to mode 1;
// "/vmu1rc.cfg" gives the RC codes and two ranges (positive, negative) per
// settable module. SDO names are the node (two hexadecimal digits), the
// object index (four), the sub-index (two) and the data type (two: "04"
// integer, "07" float): "1F64010104".
#ifndef SORVIK_SIMULATORS_POWERSUPPLY_VMU_PROFILE_H_
#define SORVIK_SIMULATORS_POWERSUPPLY_VMU_PROFILE_H_

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace sorvik::sim::vmu {

struct VmuProfile {
  // The file texts; nullopt for a file the device does not have (404).
  std::optional<std::string> vmuCfg;
  std::optional<std::string> rangesCfg;
  std::optional<std::string> vmu1rcCfg;
  // SDO name and value text, in the order of "/vmu.cfg".
  std::vector<std::pair<std::string, std::string>> sdos;
};

VmuProfile BuiltInProfile();

// Reads "vmu.cfg", "ranges.cfg" and "vmu1rc.cfg" from `folder` (a missing
// file is left out). Every "CAN" of "vmu.cfg" becomes an SDO with the value
// "0", or with its module name for a TYPE "CONST" entry. Returns false with
// the reason in *error when the folder cannot be read.
bool LoadProfile(const std::string& folder, VmuProfile* profile, std::string* error);

}  // namespace sorvik::sim::vmu

#endif  // SORVIK_SIMULATORS_POWERSUPPLY_VMU_PROFILE_H_
