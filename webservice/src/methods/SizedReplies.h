// Replies built from library results whose size the library tells: counts
// asked for first and then filled, and texts in fixed-size fields. The
// library function is a parameter so that these rules hold for any answer.
//
// Every reply reads only what was allocated for the call: a count that the
// filling call returns larger than the one it was given shows only the
// elements allocated; a text field without a NUL is read up to its size.
//
// Thread-safety: works only on the objects it is given.
#ifndef SORVIK_WEBSERVICE_SIZED_REPLIES_H_
#define SORVIK_WEBSERVICE_SIZED_REPLIES_H_

#include <cjson/cJSON.h>

#include <cstdint>
#include <string>

namespace sorvik::ws {

using GetMassCalibFn = int32_t (*)(int32_t* mode, int32_t* nbrParams, double* p, int32_t* nbrPoints, double* mass,
                                   double* tof, double* weight);
using GetRegUserDataDescFn = int32_t (*)(const char* location, int32_t* nbrElements, char* description);
using GetRegUserDataSourcesFn = int32_t (*)(int32_t* arrayLength, char* location, int32_t* nbrElements, int32_t* type);
using GetDaqParameterStringRefFn = int32_t (*)(const char* name, char* value);

// Asks `get` for the counts (0 and null arrays). Unless that gives
// QxValueAdjusted, adds R with its status. Else allocates the counts, asks
// again and adds "data": {"mode", "parameters", "mass", "tof", "weight"}
// whatever the second call returned, then R with its status.
void AddMassCalibReply(GetMassCalibFn get, cJSON* reply);

// Asks `get` for the count of `location`'s descriptions. Unless that gives
// QxValueAdjusted, adds R with its status. Else asks again into slots of 256
// bytes and adds "desc": the texts, then R with the second status.
void AddRegUserDataDescReply(GetRegUserDataDescFn get, const char* location, cJSON* reply);

// Asks `get` for the count of sources. When it gives QxValueAdjusted, asks
// again into arrays of that count; on QxSuccess adds "data": {"location",
// "nbrElements", "type"}. Then R with the last status.
void AddRegUserDataSourcesReply(GetRegUserDataSourcesFn get, cJSON* reply);

// Calls `get` for parameter `name` with a 256-byte buffer. On QxSuccess stores
// the text in *text. Returns the status.
int ReadDaqParameterText(GetDaqParameterStringRefFn get, const char* name, std::string* text);

}  // namespace sorvik::ws

#endif  // SORVIK_WEBSERVICE_SIZED_REPLIES_H_
