// Numeric arrays in API replies, in the encoding the client asks for (the
// "JSON type" parameter).
//
// JSON types, for n values y with optional n x values, under the member
// name N and the x name X:
//   0  N: [y0, y1, ...]
//   1  N: base64 of the values' bytes, N_nElements: n, N_dataType: "float"
//      or "double"
//   2  N: [[x0, y0], [x1, y1], ...]
//   3  the members of 1 for y, then the same three members for x under X
//   any other type writes nothing.
// Without x values, type 2 is written as type 0 and type 3 as type 1.
// Base64 is the standard alphabet with "=" padding and no line breaks, of
// the in-memory bytes (IEEE 754, little-endian: 4 bytes per float, 8 per
// double). Float values written as JSON numbers are widened to double.
// The arrays and base64 texts are bulk items (BulkArrayItems.h): made once
// as the text cJSON would print, so replies print byte for byte the same.
//
// Thread-safety: works only on the objects it is given.
#ifndef SORVIK_WEBSERVICE_ARRAY_JSON_H_
#define SORVIK_WEBSERVICE_ARRAY_JSON_H_

#include <cjson/cJSON.h>

#include <cstddef>
#include <string>

namespace sorvik::ws {

enum class ValueKind { kFloat, kDouble };

// A read-only view of n values of one kind; `data` may be null only for
// the x values (none).
struct ValueArray {
  const void* data = nullptr;
  ValueKind kind = ValueKind::kDouble;

  ValueArray() = default;
  // Implicit, so a call passes its arrays as they are.
  ValueArray(const float* values) : data(values), kind(ValueKind::kFloat) {}
  ValueArray(const double* values) : data(values), kind(ValueKind::kDouble) {}
};

// Adds the members of `jsonType` for `values` (and `x`, when not null) of
// `n` elements to `object`. `xName` is used by type 3 only and may be null
// when `x` is. Members that cannot be made (out of memory) are left out.
// REQUIRES: values.data is not null when n > 0; x.data, when not null,
// holds n values.
void AddArrayToJson(ValueArray values, ValueArray x, size_t n, int jsonType, cJSON* object, const char* name,
                    const char* xName);

// Standard base64 of `length` bytes, without line breaks ("" for none).
std::string Base64(const void* bytes, size_t length);

}  // namespace sorvik::ws

#endif  // SORVIK_WEBSERVICE_ARRAY_JSON_H_
