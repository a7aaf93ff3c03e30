// Dispatch of one web-API call: checks the method name and the parameter
// texts against the method table and runs the method's action.
//
// Thread-safety: any number of threads at once (the table is read-only;
// nothing is kept between calls).
#ifndef SORVIK_WEBSERVICE_API_DISPATCHER_H_
#define SORVIK_WEBSERVICE_API_DISPATCHER_H_

#include <cjson/cJSON.h>

#include <string>
#include <vector>

#include "api/MethodTable.h"

namespace sorvik::ws {

// Adds to `reply` (an empty object): "method": name; then either "error"
// (unknown name, wrong parameter count, or after "parameters" a parameter
// of invalid type), or "parameters" (the converted values) followed by the
// members of the method's action. Nothing is called in SorvikDll or
// QxToolDll unless the name and every parameter were accepted.
// The name and the parameter texts are the client's UTF-8 (a byte that
// begins no UTF-8 character counts as Latin-1): a parameter with a character
// beyond Latin-1 is of invalid type (and echoed as it came); the action gets
// the others in Latin-1, except parameters that carry JSON texts, which its
// JSON parser reads as UTF-8.
void DispatchApiMethod(const std::string& name, const std::vector<std::string>& params, cJSON* reply);

// The same against `table` (tests).
void DispatchApiMethod(const MethodTable& table, const std::string& name, const std::vector<std::string>& params,
                       cJSON* reply);

}  // namespace sorvik::ws

#endif  // SORVIK_WEBSERVICE_API_DISPATCHER_H_
