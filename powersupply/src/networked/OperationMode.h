// OperationMode: one operation mode of the networked power supply's web
// interface, as the ENUM of its "OPERATIONMODE_SET" entry lists them.
#ifndef SORVIK_POWERSUPPLY_OPERATION_MODE_H_
#define SORVIK_POWERSUPPLY_OPERATION_MODE_H_

#include <cstdint>
#include <string>

namespace sorvik::powersupply {

struct OperationMode {
  int32_t index = 0;  // position in the ENUM list
  std::string label;
  // The lowest and highest device ion mode (IONMODE_SET value) the mode
  // allows, from "/ranges.cfg".
  int32_t ionModeMinimum = 0;
  int32_t ionModeMaximum = 0;
};

}  // namespace sorvik::powersupply

#endif  // SORVIK_POWERSUPPLY_OPERATION_MODE_H_
