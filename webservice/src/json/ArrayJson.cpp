/*
 * Adds a float or double array to a cJSON object in a layout chosen by jsonType. 0 writes a number
 * array, 1 writes Base64 with count and type members, 2 writes x/value pairs, and 3 writes Base64
 * of both the values and x. Without x data, 2 and 3 fall back to 0 and 1; any other value adds
 * nothing.
 */
#include "json/ArrayJson.h"

#include "json/BulkArrayItems.h"
#include "text/Base64Text.h"

namespace sorvik::ws {
namespace {

// Any kind other than kFloat is sized as a double.
size_t ElementSize(ValueKind kind) { return kind == ValueKind::kFloat ? sizeof(float) : sizeof(double); }

const char* TypeName(ValueKind kind) { return kind == ValueKind::kFloat ? "float" : "double"; }

void AddItem(cJSON* object, const char* name, cJSON* item) {
  // A null item is skipped; an item that cannot be attached is deleted so it does not leak.
  if (item != nullptr && !cJSON_AddItemToObject(object, name, item)) cJSON_Delete(item);
}

void AddBase64Members(cJSON* object, const char* name, ValueArray values, size_t n) {
  AddItem(object, name, Base64StringItem(values.data, n * ElementSize(values.kind)));
  const std::string base(name);
  // For name "y" with 3 floats, the members are "y" (Base64 of 12 bytes), "y_nElements": 3 and
  // "y_dataType": "float".
  cJSON_AddNumberToObject(object, (base + "_nElements").c_str(), static_cast<double>(n));
  cJSON_AddStringToObject(object, (base + "_dataType").c_str(), TypeName(values.kind));
}

}  // namespace

std::string Base64(const void* bytes, size_t length) {
  std::string out(Base64Length(length), '\0');
  WriteBase64(bytes, length, out.data());
  return out;
}

void AddArrayToJson(ValueArray values, ValueArray x, size_t n, int jsonType, cJSON* object, const char* name,
                    const char* xName) {
  if (x.data == nullptr) {
    if (jsonType == 2) jsonType = 0;
    if (jsonType == 3) jsonType = 1;
  }
  switch (jsonType) {
    case 0:
      AddItem(object, name, NumberArrayItem(values, n));
      break;
    case 1:
      AddBase64Members(object, name, values, n);
      break;
    case 2:
      AddItem(object, name, PairArrayItem(x, values, n));
      break;
    case 3:
      AddBase64Members(object, name, values, n);
      AddBase64Members(object, xName, x, n);
      break;
    default:
      break;
  }
}

}  // namespace sorvik::ws
