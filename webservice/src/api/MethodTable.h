// The method table of the web API: which methods exist, their parameters,
// and the action each one runs.
//
// A method is named by a byte-exact, case-sensitive text; its parameters
// are positional (p1 is the first ParamSpec). The table is filled once by
// BuildMethodTable and read-only afterwards; iteration runs in ascending
// byte order of the names (the order of the usage page).
//
// Thread-safety: BuildMethodTable and ApiMethods may be called from any
// thread; the table is complete before either returns and never changes.
#ifndef SORVIK_WEBSERVICE_METHOD_TABLE_H_
#define SORVIK_WEBSERVICE_METHOD_TABLE_H_

#include <cjson/cJSON.h>

#include <map>
#include <string>
#include <vector>

#include "api/ApiArgs.h"

namespace sorvik::ws {

// The type of one parameter (the usage page prints its word).
enum ParamType : int {
  kParamInteger = 0,  // "integer": a 64-bit signed decimal integer
  kParamFloat = 1,    // "float": a decimal floating-point number
  kParamString = 2,   // "string": any text
  kParamBoolean = 3,  // "boolean": exactly "true" or "false"
};

// "integer", "float", "string" or "boolean"; "" for any other value.
const char* ParamTypeWord(ParamType type);

// One parameter: its type, the display name of the usage page (never
// matched against a request), and whether its text is JSON. A JSON text
// reaches the action as the client's UTF-8, which the JSON parser takes;
// every other text as Latin-1.
struct ParamSpec {
  ParamType type;
  std::string name;
  bool json = false;
};

// A method's action: runs after the dispatcher accepted the parameter
// texts, calls the deliverables and adds its members to the reply.
using ApiAction = void (*)(const ApiArgs& args, cJSON* reply);

struct MethodEntry {
  std::vector<ParamSpec> params;
  ApiAction action;
};

using MethodTable = std::map<std::string, MethodEntry>;

// Fills the process-wide table (once; later calls change nothing).
void BuildMethodTable();

// The process-wide table, built on first use.
const MethodTable& ApiMethods();

// The groups of methods; each adds the methods whose actions it holds.
void AddAcquisitionMethods(MethodTable& table);
void AddSpectrumMethods(MethodTable& table);
void AddPowerSupplyMethods(MethodTable& table);

}  // namespace sorvik::ws

#endif  // SORVIK_WEBSERVICE_METHOD_TABLE_H_
