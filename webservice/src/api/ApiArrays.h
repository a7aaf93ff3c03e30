// Arrays at the API boundary: JSON arrays that arrive as the text of one
// parameter, fixed-size text slots handed to or filled by the acquisition
// library, and numeric arrays written into replies.
//
// Thread-safety: an object is used by one thread; the functions work only
// on what they are given.
#ifndef SORVIK_WEBSERVICE_API_ARRAYS_H_
#define SORVIK_WEBSERVICE_API_ARRAYS_H_

#include <cjson/cJSON.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "json/JsonReply.h"

namespace sorvik::ws {

// Size of one description or location slot: 255 characters and a NUL.
inline constexpr size_t kTextSlotSize = 256;

// One parameter text parsed with cJSON's parser.
class JsonArrayParam {
 public:
  explicit JsonArrayParam(const std::string& text);

  // The text parsed as JSON (any value).
  bool parsed() const { return json_ != nullptr; }
  // The parsed value is a JSON array.
  bool isArray() const;
  // Element count of the array; 0 when it is not one.
  int count() const;

  // The elements as doubles, in order; an element that is not a number
  // counts as 0.
  std::vector<double> Numbers() const;

  // count() slots of kTextSlotSize bytes, one per element in order, each
  // holding the element's text converted to Latin-1 and NUL-terminated. A
  // text of 256 bytes or more keeps its first 255; an element that is not
  // a text gives an empty slot.
  std::vector<char> TextSlots() const;

 private:
  JsonPtr json_;
};

// The text of a fixed-size field: up to its first NUL, and never past
// `size` bytes when the field holds none.
std::string_view FieldText(const char* field, size_t size);

// A JSON array of the first `count` values (empty for count 0; `values`
// may then be null). Null when out of memory.
cJSON* NumberArray(const double* values, size_t count);
cJSON* NumberArray(const int* values, size_t count);

// A JSON array of the texts of `count` slots of kTextSlotSize bytes each,
// read with FieldText. Null when out of memory.
cJSON* SlotTextArray(const char* slots, size_t count);

}  // namespace sorvik::ws

#endif  // SORVIK_WEBSERVICE_API_ARRAYS_H_
