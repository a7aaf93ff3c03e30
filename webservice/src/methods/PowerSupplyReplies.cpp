#include "methods/PowerSupplyReplies.h"

#include <vector>

#include "QxRetVal.h"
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

const char* IonModeText(uint32_t status) {
  static const char* const kTexts[] = {"Inconsistent", "Undetermined", "Positive", "Negative"};
  return kTexts[(status >> 5) & 3u];
}

cJSON* VmuStatusObject(uint32_t status) {
  struct Flag {
    const char* name;
    uint32_t bit;
  };
  static const Flag kFlags[] = {
      {"Connected", 1u},
      {"Initialized", 2u},
      {"Shutdown", 4u},
      {"Can change ion mode", 8u},
      {"Ion mode change supported", 16u},
  };
  cJSON* object = cJSON_CreateObject();
  if (object == nullptr) return nullptr;
  for (const Flag& flag : kFlags) cJSON_AddBoolToObject(object, flag.name, (status & flag.bit) != 0);
  AddText(object, "Current Ionmode", IonModeText(status));
  return object;
}

}  // namespace sorvik::ws
