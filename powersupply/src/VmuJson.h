// Reading the networked power supply's JSON: one owner of a parsed document
// and lookups that hand out a member only when it has the expected type, so
// no caller reads text that is not there.
//
// Member names are looked up without regard to case (a key written "can"
// finds "CAN"); values are compared as written.
//
// Thread-safety: a JsonDocument belongs to one thread; the functions keep no
// state.
#ifndef SORVIK_POWERSUPPLY_VMU_JSON_H_
#define SORVIK_POWERSUPPLY_VMU_JSON_H_

#include <cjson/cJSON.h>

#include <optional>
#include <string>

namespace sorvik::powersupply {

class JsonDocument {
 public:
  // Parses the whole of `text`, its terminating zero included; root() is
  // null when it is not JSON.
  explicit JsonDocument(const std::string& text);
  JsonDocument(const JsonDocument&) = delete;
  JsonDocument& operator=(const JsonDocument&) = delete;
  ~JsonDocument();

  const cJSON* root() const { return root_; }

 private:
  cJSON* root_;
};

// The text of member `key` of `object`; nullopt when `object` is no object,
// or the member is missing or not a string.
std::optional<std::string> TextMember(const cJSON* object, const char* key);
// Member `key` of `object` when it is an array, else null.
const cJSON* ArrayMember(const cJSON* object, const char* key);
// Member `key` of `object` when it is a number, else null.
const cJSON* NumberMember(const cJSON* object, const char* key);
// Whether `object` is an object with a member `key` of any type.
bool HasMember(const cJSON* object, const char* key);
// The text of `item`; nullopt when it is not a string.
std::optional<std::string> TextOf(const cJSON* item);

}  // namespace sorvik::powersupply

#endif  // SORVIK_POWERSUPPLY_VMU_JSON_H_
