// VmuRcValues: the facade's record of one power-supply module, and the map
// of them by module code ("RC code") that the device clients fill.
//
// Values are in the device's units. A new entry (made by a lookup that
// inserts) is all zero and false.
//
// Thread-safety: plain data; the facade lock guards the facade's map.
#ifndef SORVIK_POWERSUPPLY_VMU_RC_VALUES_H_
#define SORVIK_POWERSUPPLY_VMU_RC_VALUES_H_

#include <cstdint>
#include <map>

namespace sorvik::powersupply {

struct VmuRcValues {
  double target = 0;      // the value the supply is to hold
  bool setValid = false;  // target and lastSet are known; the module can be set
  double lastSet = 0;
  double monitor = 0;  // read-back value
  bool monitorValid = false;
};

// Ascending by module code.
using VmuRcMap = std::map<int32_t, VmuRcValues>;

}  // namespace sorvik::powersupply

#endif  // SORVIK_POWERSUPPLY_VMU_RC_VALUES_H_
