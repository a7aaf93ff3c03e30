// Replies of the power-supply methods built from more than one library
// result: the module codes (a count asked for first, then the codes) and the
// status word as a JSON object. The library functions are parameters so that
// these rules hold for any answer.
//
// Thread-safety: works only on the objects it is given.
#ifndef SORVIK_WEBSERVICE_POWER_SUPPLY_REPLIES_H_
#define SORVIK_WEBSERVICE_POWER_SUPPLY_REPLIES_H_

#include <cjson/cJSON.h>

#include <cstdint>

namespace sorvik::ws {

using GetNbrModulesFn = int32_t (*)(int32_t* nbrModules);
using GetModuleCodesFn = int32_t (*)(int32_t* moduleCodes, int32_t arrayLength);

// Asks `count` for the number of modules. When that gives QxSuccess and a
// positive count n, allocates n codes and asks `codes` for them with the
// capacity n; on QxSuccess adds "data": the n codes. Then R with the last
// status (QxSuccess without "data" when there are no modules). Only the n
// codes allocated are ever handed out or read, also when the device reports
// more modules by the second call.
void AddModuleCodesReply(GetNbrModulesFn count, GetModuleCodesFn codes, cJSON* reply);

// The status word as an object, one member per field: "Connected",
// "Initialized", "Shutdown", "Can change ion mode", "Ion mode change
// supported" (booleans of bits 0 to 4) and "Current Ionmode"
// (common::VmuIonModeText).
// Null when out of memory.
cJSON* VmuStatusObject(uint32_t status);

}  // namespace sorvik::ws

#endif  // SORVIK_WEBSERVICE_POWER_SUPPLY_REPLIES_H_
