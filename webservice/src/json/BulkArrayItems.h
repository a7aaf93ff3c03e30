// The large arrays of a reply as ready-made JSON text: a cJSON raw item
// whose text is the array (or the base64 string) exactly as cJSON would
// print it unformatted, written once straight into the item's own buffer.
// A reply holding such items prints byte for byte as if it held one number
// item per value, without one node per value; PrintJson and ReplyText
// handle them (a formatted print spaces their commas as cJSON would).
//
// Thread-safety: functions work only on what they are given.
#ifndef SORVIK_WEBSERVICE_BULK_ARRAY_ITEMS_H_
#define SORVIK_WEBSERVICE_BULK_ARRAY_ITEMS_H_

#include <cjson/cJSON.h>

#include <cstddef>
#include <string_view>

#include "json/ArrayJson.h"

namespace sorvik::ws {

// [v0,v1,...] of `n` values. Null when out of memory.
// REQUIRES: values.data is not null when n > 0.
cJSON* NumberArrayItem(ValueArray values, size_t n);

// [[x0,y0],[x1,y1],...] of `n` pairs. Null when out of memory.
// REQUIRES: x.data and y.data are not null when n > 0.
cJSON* PairArrayItem(ValueArray x, ValueArray y, size_t n);

// "<base64 of the bytes>". Null when out of memory.
cJSON* Base64StringItem(const void* bytes, size_t length);

// True for the items made above (cJSON raw items; replies hold no others).
bool IsBulkItem(const cJSON* item);

// The text of a bulk item, by the length it was made with.
// REQUIRES: IsBulkItem(item), made by the functions above and unchanged.
std::string_view BulkText(const cJSON* item);

}  // namespace sorvik::ws

#endif  // SORVIK_WEBSERVICE_BULK_ARRAY_ITEMS_H_
