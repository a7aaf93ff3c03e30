#include "json/BulkArrayItems.h"

#include <limits>

#include "json/Base64Text.h"
#include "json/JsonNumberText.h"

namespace sorvik::ws {
namespace {

// One number and the comma after it.
constexpr size_t kNumberRoom = kJsonNumberTextMax + 1;
// What the number writers may change past the last text.
constexpr size_t kNumberSlack = kJsonNumberRoom - kJsonNumberTextMax;

char* WriteValue(ValueArray values, size_t i, char* out) {
  return values.kind == ValueKind::kFloat ? WriteJsonFloat(static_cast<const float*>(values.data)[i], out)
                                          : WriteJsonNumber(static_cast<const double*>(values.data)[i], out);
}

// A raw item whose text is written by `write` into `room` bytes (the NUL
// included) and ends where `write` says. Pages of the room that the text
// does not reach are never touched, so a generous room costs no memory.
template <typename Write>
cJSON* RawItem(size_t room, Write write) {
  cJSON* item = cJSON_CreateRaw("");
  char* text = item != nullptr ? static_cast<char*>(cJSON_malloc(room)) : nullptr;
  if (text == nullptr) {
    cJSON_Delete(item);
    return nullptr;
  }
  char* end = write(text);
  *end = '\0';
  cJSON_free(item->valuestring);
  item->valuestring = text;
  // Raw items leave the number unused; it keeps the length, so the text
  // of megabytes is never measured again.
  item->valuedouble = static_cast<double>(end - text);
  return item;
}

bool Fits(size_t n, size_t perValue) { return n < (std::numeric_limits<size_t>::max() - 64) / perValue; }

}  // namespace

cJSON* NumberArrayItem(ValueArray values, size_t n) {
  if (!Fits(n, kNumberRoom)) return nullptr;
  return RawItem(n * kNumberRoom + 3 + kNumberSlack, [&](char* out) {
    *out++ = '[';
    for (size_t i = 0; i < n; ++i) {
      if (i != 0) *out++ = ',';
      out = WriteValue(values, i, out);
    }
    *out++ = ']';
    return out;
  });
}

cJSON* PairArrayItem(ValueArray x, ValueArray y, size_t n) {
  if (!Fits(n, 2 * kNumberRoom + 3)) return nullptr;
  return RawItem(n * (2 * kNumberRoom + 3) + 3 + kNumberSlack, [&](char* out) {
    *out++ = '[';
    for (size_t i = 0; i < n; ++i) {
      if (i != 0) *out++ = ',';
      *out++ = '[';
      out = WriteValue(x, i, out);
      *out++ = ',';
      out = WriteValue(y, i, out);
      *out++ = ']';
    }
    *out++ = ']';
    return out;
  });
}

cJSON* Base64StringItem(const void* bytes, size_t length) {
  if (length > std::numeric_limits<size_t>::max() / 2) return nullptr;
  return RawItem(Base64Length(length) + 3, [&](char* out) {
    *out++ = '"';
    out = WriteBase64(bytes, length, out);
    *out++ = '"';
    return out;
  });
}

bool IsBulkItem(const cJSON* item) { return cJSON_IsRaw(item); }

std::string_view BulkText(const cJSON* item) {
  return std::string_view(item->valuestring, static_cast<size_t>(item->valuedouble));
}

}  // namespace sorvik::ws
