// Small text helpers the power-supply stand-ins share for their replies.
#ifndef SORVIK_SIMULATORS_POWERSUPPLY_WIRE_TEXT_H_
#define SORVIK_SIMULATORS_POWERSUPPLY_WIRE_TEXT_H_

#include <cjson/cJSON.h>

#include <string>
#include <string_view>
#include <vector>

#include "vmusim/DeviceServer.h"

namespace sorvik::sim::vmu {

struct JsonFree {
  void operator()(cJSON* json) const { cJSON_Delete(json); }
};

// The unformatted text of `json` ("" when it cannot be printed).
std::string PrintJson(const cJSON* json);

// A reply of `status` with `json` as its body; takes `json` over.
HttpReply Json(int status, cJSON* json);

// The parts of a query between "&" separators, empty parts left out.
std::vector<std::string> SplitQuery(std::string_view query);

}  // namespace sorvik::sim::vmu

#endif  // SORVIK_SIMULATORS_POWERSUPPLY_WIRE_TEXT_H_
