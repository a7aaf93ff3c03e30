/*
 * Builds small standalone JSON objects, one for a peak and one for acquisition progress; the
 * caller owns each returned tree.
 */
#include "json/RecordJson.h"

#include <cstdint>
#include <cstring>
#include <string_view>

#include "json/JsonReply.h"

namespace sorvik::ws {

cJSON* PeakJson(const PeakParameter& peak) {
  cJSON* object = cJSON_CreateObject();
  if (object == nullptr) return nullptr;
  // The label may lack its NUL, so its length is bounded by the size of the field.
  AddText(object, "label", std::string_view(peak.label, strnlen(peak.label, sizeof peak.label)));
  cJSON_AddNumberToObject(object, "mass", peak.mass);
  cJSON_AddNumberToObject(object, "loMass", peak.loMass);
  cJSON_AddNumberToObject(object, "hiMass", peak.hiMass);
  return object;
}

cJSON* ProgressJson(const SharedMemoryDescriptor& d) {
  int64_t bufIndex = -1;
  int64_t writeIndex = -1;
  // 64-bit, so the most negative count cannot overflow; without buffers
  // there is no index to give.
  if (d.TotalBufsProcessed != 0 && d.NbrBufs > 0) {
    // For example, TotalBufsProcessed 10 and NbrBufs 4 give last 9, so bufIndex is 1 and
    // writeIndex is 2.
    const int64_t last = static_cast<int64_t>(d.TotalBufsProcessed) - 1;
    bufIndex = last % d.NbrBufs;
    writeIndex = last / d.NbrBufs;
  }
  cJSON* object = cJSON_CreateObject();
  if (object == nullptr) return nullptr;
  cJSON_AddNumberToObject(object, "bufIndex", static_cast<double>(bufIndex));
  cJSON_AddNumberToObject(object, "writeIndex", static_cast<double>(writeIndex));
  return object;
}

}  // namespace sorvik::ws
