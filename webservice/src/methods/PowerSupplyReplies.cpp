#include "methods/PowerSupplyReplies.h"

#include <vector>

#include "QxRetVal.h"
#include "common/VmuStatusText.h"
#include "json/JsonReply.h"

namespace sorvik::ws {

void AddModuleCodesReply(GetNbrModulesFn count, GetModuleCodesFn codes, cJSON* reply) {
  int32_t n = 0;
  int status = count(&n);
  if (status == QxSuccess && n > 0) {
    // Zero-filled: a list that shrank between the two calls leaves the rest
    // of the array as allocated, never as stray memory.
    std::vector<int32_t> list(static_cast<size_t>(n), 0);
    status = codes(list.data(), n);
    if (status == QxSuccess) {
      AddItem(reply, "data", cJSON_CreateIntArray(list.data(), n));
    }
  }
  AddStatus(reply, status);
}

cJSON* VmuStatusObject(uint32_t status) {
  cJSON* object = cJSON_CreateObject();
  if (object == nullptr) return nullptr;
  for (const common::VmuStatusFlag& flag : common::kVmuStatusFlags) {
    cJSON_AddBoolToObject(object, flag.name, (status & flag.bit) != 0);
  }
  AddText(object, "Current Ionmode", common::VmuIonModeText(status));
  return object;
}

}  // namespace sorvik::ws
