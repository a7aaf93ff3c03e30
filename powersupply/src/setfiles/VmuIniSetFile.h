// The older power supply's set file: an ini file with one section per
// module name (VmuModuleTable), holding the modules' target values so a later
// session can restore them.
//
//   [File]        VersionMajor = 1, VersionMinor = 1, TimeCode = 1015499266
//   [VMU]         IonMode = NEGATIVEIONMODE (ion mode 3) or POSITIVEIONMODE
//   [FilamentNo]  Value = the active filament (only when it is 0 or 1)
//   [<name>]      Value = the module's target (x 1000 for RF1 and RF2)
//
// Names are case-sensitive ("[c1]" is not "[C1]"); every line ends with
// CR LF; two empty lines stand between sections. The [File] and [VMU] keys
// are written for information and never read.
//
// Thread-safety: the functions keep no state; the caller guards the values
// it passes (the facade lock).
#ifndef SORVIK_POWERSUPPLY_VMU_INI_SET_FILE_H_
#define SORVIK_POWERSUPPLY_VMU_INI_SET_FILE_H_

#include <cstdint>
#include <functional>
#include <string>

#include "QxRetVal.h"
#include "device/VmuRcValues.h"

namespace sorvik::powersupply {

// Writes the set file of `values` (each target under every name of its
// code, in ascending code; codes without a name are left out; an entry for
// code 27 overrides the filament). The file is written beside `path` under
// another name and then renamed over it, so a reader never sees half a
// file. Returns true when the whole file is in place; on failure returns
// false and leaves an existing file at `path` as it was.
bool SaveVmuIniSetFile(const std::string& path, const VmuRcMap& values, int32_t detectedIonMode,
                       int32_t activeFilament);

// What a load does to the device.
struct VmuIniLoadActions {
  std::function<void(int32_t filament)> setActiveFilament;
  std::function<bool(int32_t code)> hasModule;
  std::function<void(int32_t code, double value)> setTargetValue;
};

// Reads the set file at `path` and applies its sections in ascending byte
// order of their names: a [FilamentNo] value (rounded to an integer) goes to
// setActiveFilament at once; then each module value goes to setTargetValue
// (once per section, so a code with several names is set several times).
// Sections without a number in "Value" are skipped. Returns QxSuccess when
// every module value was sent, QxValueAdjusted when a name is unknown or
// its module absent (one diagnostic line each), QxError when the file cannot
// be opened or read.
QxRetVal LoadVmuIniSetFile(const std::string& path, const VmuIniLoadActions& actions);

}  // namespace sorvik::powersupply

#endif  // SORVIK_POWERSUPPLY_VMU_INI_SET_FILE_H_
