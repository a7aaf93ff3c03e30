// Reading the networked power supply's JSON: one owner of a parsed document
// and lookups that hand out a member only when it has the expected type, so
// no caller reads text that is not there.
//
// Member names are looked up without regard to case (a key written "can"
// finds "CAN"); values are compared as written.
//
// Device texts arrive on small stacks: CivetWeb (1.15 as packaged) runs the
// update stream's handlers on a thread of 100 KiB, and cJSON recurses once
// per nesting level, about 100 bytes each, up to its own limit of 1000
// levels, which overflows that stack. So a text nested deeper than
// kMaxJsonDepth is refused before cJSON sees it, and reads as "not JSON".
// No text of the device or of a set file comes near that depth.
//
// Thread-safety: a JsonDocument belongs to one thread; the functions keep no
// state.
#ifndef SORVIK_POWERSUPPLY_VMU_JSON_H_
#define SORVIK_POWERSUPPLY_VMU_JSON_H_

#include <cjson/cJSON.h>

#include <optional>
#include <string>
#include <string_view>

namespace sorvik::powersupply {

// Arrays and objects nested deeper than this are not read.
inline constexpr int kMaxJsonDepth = 64;

// Whether the arrays and objects of `text` (brackets and braces outside
// strings) nest at most `limit` deep; says nothing else about the text.
bool NestingWithin(std::string_view text, int limit);

class JsonDocument {
 public:
  // Parses the whole of `text`, its terminating zero included; root() is
  // null when it is not JSON or nests deeper than kMaxJsonDepth.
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
