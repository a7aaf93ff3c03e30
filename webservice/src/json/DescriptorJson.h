// The recorder's shared descriptor as JSON.
//
// Thread-safety: works only on the objects it is given.
#ifndef SORVIK_WEBSERVICE_DESCRIPTOR_JSON_H_
#define SORVIK_WEBSERVICE_DESCRIPTOR_JSON_H_

#include <cjson/cJSON.h>

#include "SorvikRecords.h"

namespace sorvik::ws {

// Adds "data" to `reply`: an object with one member per named field of
// `descriptor`, in field order and under the field's name. Numbers as JSON
// numbers (unsigned 64-bit fields as unsigned values), "p" and "p2" as
// arrays of all 16 values, "SecondTof" and "EnableVarNbrMemories" as
// booleans (any non-zero byte is true), the text fields as strings read up
// to their NUL within the field (Latin-1 to UTF-8). NbrCubes, iCube,
// Reserved and the padding bytes are not written.
void AddDescriptorToJson(const SharedMemoryDescriptor& descriptor, cJSON* reply);

}  // namespace sorvik::ws

#endif  // SORVIK_WEBSERVICE_DESCRIPTOR_JSON_H_
