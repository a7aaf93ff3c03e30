/*
 * Converts arrays between API parameter texts, fixed 256-byte text slots and cJSON replies.
 * JsonArrayParam holds one parsed parameter and reads it as numbers or as Latin-1 slots. The
 * builders turn numbers or slot texts into new cJSON arrays.
 */
#include "api/ApiArrays.h"

#include <algorithm>
#include <cstring>

#include "text/Latin1Text.h"

namespace sorvik::ws {

// json_ is null when the text is not valid JSON, which parsed() reports.
JsonArrayParam::JsonArrayParam(const std::string& text) : json_(cJSON_Parse(text.c_str())) {}

bool JsonArrayParam::isArray() const { return cJSON_IsArray(json_.get()); }

int JsonArrayParam::count() const { return isArray() ? cJSON_GetArraySize(json_.get()) : 0; }

std::vector<double> JsonArrayParam::Numbers() const {
  std::vector<double> values;
  if (!isArray()) return values;
  const cJSON* element = nullptr;
  cJSON_ArrayForEach(element, json_.get()) { values.push_back(cJSON_IsNumber(element) ? element->valuedouble : 0.0); }
  return values;
}

std::vector<char> JsonArrayParam::TextSlots() const {
  std::vector<char> slots(static_cast<size_t>(count()) * kTextSlotSize, '\0');
  size_t index = 0;
  const cJSON* element = nullptr;
  cJSON_ArrayForEach(element, json_.get()) {
    if (cJSON_IsString(element)) {
      const std::string text = Utf8ToLatin1(element->valuestring);
      // Truncation is counted after the Latin-1 conversion, and at most 255 bytes are copied, so
      // the zero-filled last byte ends each slot: a 300-byte text keeps bytes 0 to 254.
      std::memcpy(&slots[index * kTextSlotSize], text.data(), std::min(text.size(), kTextSlotSize - 1));
    }
    ++index;
  }
  return slots;
}

std::string_view FieldText(const char* field, size_t size) { return {field, strnlen(field, size)}; }

namespace {

template <typename T>
cJSON* NumbersToArray(const T* values, size_t count) {
  cJSON* array = cJSON_CreateArray();
  for (size_t i = 0; array != nullptr && i < count; ++i) {
    // A failed number creation or append deletes the partly built array, so the caller gets a
    // whole array or null.
    if (!cJSON_AddItemToArray(array, cJSON_CreateNumber(static_cast<double>(values[i])))) {
      cJSON_Delete(array);
      return nullptr;
    }
  }
  return array;
}

}  // namespace

cJSON* NumberArray(const double* values, size_t count) { return NumbersToArray(values, count); }

cJSON* NumberArray(const int* values, size_t count) { return NumbersToArray(values, count); }

cJSON* SlotTextArray(const char* slots, size_t count) {
  cJSON* array = cJSON_CreateArray();
  for (size_t i = 0; array != nullptr && i < count; ++i) {
    if (!cJSON_AddItemToArray(array, TextItem(FieldText(slots + i * kTextSlotSize, kTextSlotSize)))) {
      cJSON_Delete(array);
      return nullptr;
    }
  }
  return array;
}

}  // namespace sorvik::ws
