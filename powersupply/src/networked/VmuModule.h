// VmuModule: the record of one module of the networked power supply (one
// output or readback: a voltage, a current, a frequency, a switch).
//
// A module owns up to six SDOs, the device's names of its values: set,
// monitor, mantissa and exponent (a monitor value in two parts), current-
// limit flag and label. An empty SDO name means the module lacks that value.
// Values are in engineering units: device integers divided by `scale`.
// Ticks are milliseconds of the client's tick source; 0 means never.
//
// A module is two records: VmuModuleConfig, what the configuration files
// say (fixed once the client has connected), and VmuModuleValues, what the
// device reports and the client has written (guarded by the client's
// value lock). VmuModule joins both into the copy callers get.
#ifndef SORVIK_POWERSUPPLY_VMU_MODULE_H_
#define SORVIK_POWERSUPPLY_VMU_MODULE_H_

#include <cstdint>
#include <string>
#include <vector>

namespace sorvik::powersupply {

// What "/vmu.cfg" and "/vmu1rc.cfg" say about a module.
struct VmuModuleConfig {
  // Module name or DESCRIPTION: the label until the device's label value
  // replaces it.
  std::string initialLabel;
  std::string labelSdo;
  std::string setSdo;  // empty: the module cannot be set
  bool onlySetManual = false;
  bool dontSave = false;
  std::string monitorSdo;
  std::string mantissaSdo;
  std::string exponentSdo;
  std::string currentLimitSdo;

  double scale = 1.0;  // 10^DIGITS
  std::string unit;
  bool hasZeroValue = false;
  double zeroValue = 0;
  double minimum = 0;  // hard limits
  double maximum = 0;
  bool hasInitValue = false;
  double initValue = 0;  // kept as configured; no command writes it
  // Limits per operation mode, indexed by the client's ion mode.
  std::vector<double> rangeMinimum;
  std::vector<double> rangeMaximum;
  int32_t rcCode = -1;     // -1: none
  bool isTrigger = false;  // a write-only action; its set value is never read
  int32_t index = -1;      // position in "/vmu.cfg" of its first entry
};

// What the device reports of a module, and what the client has written.
struct VmuModuleValues {
  std::string label;  // initialLabel, then the device's label value
  bool labelErr = false;

  double setValue = 0;
  bool setErr = false;
  uint32_t setTick = 0;
  uint32_t setErrTick = 0;

  double monitorValue = 0;
  double mantissa = 1.0;
  int32_t exponent = 0;
  bool monitorErr = false;
  // The last reading of each part of a two-part monitor was "ERR".
  bool mantissaErr = false;
  bool exponentErr = false;
  uint32_t monitorTick = 0;
  uint32_t monitorErrTick = 0;

  int32_t currentLimitFlag = 0;
  bool currentLimitErr = false;
  uint32_t currentLimitTick = 0;
  uint32_t currentLimitErrTick = 0;

  bool writePending = false;  // a written value waits for a read to confirm it
  double writtenValue = 0;
  // The set value the device last reported; what setValue goes back to when
  // a queued write does not reach the device.
  double deviceSetValue = 0;
};

// A module's configuration and values together, as a copy.
struct VmuModule : VmuModuleConfig, VmuModuleValues {};

}  // namespace sorvik::powersupply

#endif  // SORVIK_POWERSUPPLY_VMU_MODULE_H_
