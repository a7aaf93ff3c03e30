/*
 * Writes float or double arrays into cJSON objects in one of four forms chosen by jsonType: plain
 * numbers, base64 of the raw bytes with count and type members, [x, y] pairs, or base64 for both y
 * and x. Base64 feeds libb64 in bounded blocks and strips its line feeds. A failed allocation
 * drops the member or shortens the array instead of reporting an error.
 */
#include "ArrayJson.h"

#include <algorithm>

extern "C" {
#include <b64/cencode.h>
}

namespace sorvik::ws {
namespace {

// Each call is kept within int range; the encoder state carries a partial group across blocks, so
// splitting adds no padding.
constexpr size_t kMaxBlock = size_t{1} << 30;  // libb64 counts in int

// Any kind other than kFloat is read as double.
double ValueAt(ValueArray array, size_t i) {
  return array.kind == ValueKind::kFloat ? static_cast<double>(static_cast<const float*>(array.data)[i])
                                         : static_cast<const double*>(array.data)[i];
}

size_t ElementSize(ValueKind kind) { return kind == ValueKind::kFloat ? sizeof(float) : sizeof(double); }

const char* TypeName(ValueKind kind) { return kind == ValueKind::kFloat ? "float" : "double"; }

void AddItem(cJSON* object, const char* name, cJSON* item) {
  // A null item is skipped, and one the object refuses is freed.
  if (item != nullptr && !cJSON_AddItemToObject(object, name, item)) cJSON_Delete(item);
}

cJSON* NumberArray(ValueArray values, size_t n) {
  cJSON* array = cJSON_CreateArray();
  // Stops at the first failed append, which leaves a shorter array.
  for (size_t i = 0; array != nullptr && i < n; ++i) {
    // Appending is constant-time: cJSON keeps the last element at hand.
    if (!cJSON_AddItemToArray(array, cJSON_CreateNumber(ValueAt(values, i)))) break;
  }
  return array;
}

cJSON* PairArray(ValueArray x, ValueArray y, size_t n) {
  cJSON* array = cJSON_CreateArray();
  for (size_t i = 0; array != nullptr && i < n; ++i) {
    // Each pair is written as x first, then the value.
    const double pair[2] = {ValueAt(x, i), ValueAt(y, i)};
    if (!cJSON_AddItemToArray(array, cJSON_CreateDoubleArray(pair, 2))) break;
  }
  return array;
}

void AddBase64Members(cJSON* object, const char* name, ValueArray values, size_t n) {
  // Encodes the bytes as they lie in memory; for example, 3 doubles give 24 bytes and 32
  // characters.
  const std::string text = Base64(values.data, n * ElementSize(values.kind));
  AddItem(object, name, cJSON_CreateString(text.c_str()));
  const std::string base(name);
  // For the name "y", the members are "y_nElements" and "y_dataType".
  cJSON_AddNumberToObject(object, (base + "_nElements").c_str(), static_cast<double>(n));
  cJSON_AddStringToObject(object, (base + "_dataType").c_str(), TypeName(values.kind));
}

}  // namespace

std::string Base64(const void* bytes, size_t length) {
  // libb64 writes 4 characters per 3 bytes, a line feed after every 72
  // characters and one at the end; the line feeds are taken out below.
  const size_t groups = length / 3 + 1;
  // For 100 bytes: 34 groups give 136 characters, plus 1 line feed (one per 18 groups of 72
  // characters) and 2 more; the 138 characters written fit.
  std::string out(groups * 4 + groups / 18 + 2, '\0');
  base64_encodestate state;
  base64_init_encodestate(&state);
  const char* in = static_cast<const char*>(bytes);
  size_t written = 0;
  for (size_t done = 0; done < length;) {
    const size_t block = std::min(length - done, kMaxBlock);
    written += static_cast<size_t>(base64_encode_block(in + done, static_cast<int>(block), &out[written], &state));
    done += block;
  }
  written += static_cast<size_t>(base64_encode_blockend(&out[written], &state));
  out.resize(written);
  // Applied after the resize, so only the written characters are searched.
  std::erase(out, '\n');
  return out;
}

void AddArrayToJson(ValueArray values, ValueArray x, size_t n, int jsonType, cJSON* object, const char* name,
                    const char* xName) {
  // Without x, the paired forms 2 and 3 fall back to forms 0 and 1.
  if (x.data == nullptr) {
    if (jsonType == 2) jsonType = 0;
    if (jsonType == 3) jsonType = 1;
  }
  switch (jsonType) {
    case 0:
      AddItem(object, name, NumberArray(values, n));
      break;
    case 1:
      AddBase64Members(object, name, values, n);
      break;
    case 2:
      AddItem(object, name, PairArray(x, values, n));
      break;
    case 3:
      AddBase64Members(object, name, values, n);
      AddBase64Members(object, xName, x, n);
      break;
    // Any other jsonType adds nothing.
    default:
      break;
  }
}

}  // namespace sorvik::ws
