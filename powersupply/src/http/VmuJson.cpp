/*
 * Parses device JSON with cJSON only after a quick scan without allocation shows that the brackets
 * and braces nest within kMaxJsonDepth. JsonDocument owns the parsed tree and frees it, and the
 * free functions hand out a member only when it exists with the expected type.
 */
#include "http/VmuJson.h"

namespace sorvik::powersupply {

bool NestingWithin(std::string_view text, int limit) {
  int depth = 0;
  bool inString = false;
  bool escaped = false;
  for (const char c : text) {
    // Characters inside strings are skipped, and a backslash escapes the next one, so "\"" does
    // not end the string.
    if (inString) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      // With a limit of 64, the scan stops with false at the 65th opening bracket.
      if (++depth > limit) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return true;
}

JsonDocument::JsonDocument(const std::string& text)
    : root_(NestingWithin(text, kMaxJsonDepth) ? cJSON_ParseWithLengthOpts(text.c_str(), text.size() + 1, nullptr, 0)
                                               : nullptr) {}

JsonDocument::~JsonDocument() { cJSON_Delete(root_); }

std::optional<std::string> TextOf(const cJSON* item) {
  // A string item whose text pointer is null gives nullopt as well.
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
  return cJSON_IsObject(object) && cJSON_GetObjectItem(object, key) != nullptr;
}

}  // namespace sorvik::powersupply
