/*
 * Owns one parsed cJSON tree per JsonDocument and reads members only after checking their type, so
 * callers get nullopt or null instead of a wrong-typed item.
 */
#include "VmuJson.h"

namespace sorvik::powersupply {

JsonDocument::JsonDocument(const std::string& text)
    : root_(cJSON_ParseWithLengthOpts(text.c_str(), text.size() + 1, nullptr, 0)) {}

JsonDocument::~JsonDocument() { cJSON_Delete(root_); }

std::optional<std::string> TextOf(const cJSON* item) {
  // A string item whose valuestring is null is treated as having no text.
  if (!cJSON_IsString(item) || item->valuestring == nullptr) return std::nullopt;
  return std::string(item->valuestring);
}

std::optional<std::string> TextMember(const cJSON* object, const char* key) {
  if (!cJSON_IsObject(object)) return std::nullopt;
  return TextOf(cJSON_GetObjectItem(object, key));
}

const cJSON* ArrayMember(const cJSON* object, const char* key) {
  if (!cJSON_IsObject(object)) return nullptr;
  const cJSON* item = cJSON_GetObjectItem(object, key);
  return cJSON_IsArray(item) ? item : nullptr;
}

const cJSON* NumberMember(const cJSON* object, const char* key) {
  const cJSON* item = cJSON_IsObject(object) ? cJSON_GetObjectItem(object, key) : nullptr;
  return cJSON_IsNumber(item) ? item : nullptr;
}

bool HasMember(const cJSON* object, const char* key) {
  // True for a member of any type, a JSON null included.
  return cJSON_IsObject(object) && cJSON_GetObjectItem(object, key) != nullptr;
}

}  // namespace sorvik::powersupply
