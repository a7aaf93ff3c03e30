// VmuConfiguration: where the networked power supply is and what it has,
// as its configuration files say: the modules by name (VmuModuleConfig),
// the operation modes and whether the ion mode can change.
//
// CNewVmu builds one while it connects, from "/vmu.cfg", "/ranges.cfg" and
// "/vmu1rc.cfg" in this order, and then holds it as a const object: once
// Connect has returned, nothing changes it, so every thread reads it without
// a lock. The module values live apart, under CNewVmu's value lock.
//
// Thread-safety: a plain value; the readers change only the object they are
// called on.
#ifndef SORVIK_POWERSUPPLY_VMU_CONFIGURATION_H_
#define SORVIK_POWERSUPPLY_VMU_CONFIGURATION_H_

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "networked/OperationMode.h"
#include "networked/VmuModule.h"

struct cJSON;

namespace sorvik::powersupply {

struct VmuConfiguration {
  std::string host;
  uint32_t port = 80;
  std::map<std::string, VmuModuleConfig> modules;
  std::vector<std::string> operationModeLabels;
  std::vector<OperationMode> operationModes;
  bool ionModeChangePossible = false;
  bool ionModeChangeSupported = false;
  // Modules "/vmu.cfg" gave an unusable DIGITS; the range file cannot
  // bring them back.
  std::set<std::string> rejectedModules;

  // Fills the modules and the operation modes from the text of "/vmu.cfg".
  void ReadVmuCfg(const std::string& text);
  // Applies the text of "/ranges.cfg" (the ion modes of the operation modes).
  void ApplyRangesCfg(const std::string& text);
  // Fills RC codes and the per-mode ranges from the text of "/vmu1rc.cfg",
  // pads missing ranges with the hard limits and warns about ranges beyond
  // them.
  void InitializeRanges(const std::string& text);
  // Applies the text of "/vmu1rc.cfg": its range count sets the operation
  // modes of a device in compatibility mode, then InitializeRanges. False,
  // with a line, when the text is not JSON.
  bool ApplyRcCfg(const std::string& text);

  // The first module (in name order) of RC code `code`, or null; its name
  // goes to `*name` when given.
  const VmuModuleConfig* ModuleOfCode(int32_t code, std::string* name = nullptr) const;

 private:
  void ApplyOperationModeCount(const std::string& vmu1rc);
  void ReadOperationModes(const cJSON* labels);
  void CheckRanges(const std::string& name, VmuModuleConfig& module) const;
};

}  // namespace sorvik::powersupply

#endif  // SORVIK_POWERSUPPLY_VMU_CONFIGURATION_H_
