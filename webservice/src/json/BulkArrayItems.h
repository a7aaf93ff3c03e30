// The large arrays of a reply as ready-made JSON text: a cJSON raw item
// whose text is the array (or the base64 string) exactly as cJSON would
// print it unformatted, written once straight into the item's own buffer.
// A reply holding such items prints byte for byte as if it held one number
// item per value, without one node per value; PrintJson and ReplyText
// handle them (a formatted print spaces their commas as cJSON would).
//
// A large base64 string is deferred instead: the item keeps a copy of the
// bytes, and its text, whose length is known at once, is made in chunks as
// it is read (BulkTextReader), so a reply can go out while it is made.
// Trees holding bulk items print only through ReplyText and PrintJson.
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

// "<base64 of the bytes>", deferred from kDeferredBase64Bytes bytes on.
// Null when out of memory.
cJSON* Base64StringItem(const void* bytes, size_t length);

// Bytes from which a base64 string is deferred.
inline constexpr size_t kDeferredBase64Bytes = size_t{64} << 10;

// True for the items made above (cJSON raw items; replies hold no others).
bool IsBulkItem(const cJSON* item);

// True for a bulk item whose text is made as it is read.
// REQUIRES: IsBulkItem(item).
bool IsDeferredBulkItem(const cJSON* item);

// The length of a bulk item's text.
// REQUIRES: IsBulkItem(item), made by the functions above and unchanged.
size_t BulkTextSize(const cJSON* item);

// The text of a bulk item that holds it, by the length it was made with.
// REQUIRES: IsBulkItem(item) and not IsDeferredBulkItem(item), made by the
// functions above and unchanged.
std::string_view BulkText(const cJSON* item);

// Room a chunk of a deferred text needs at least.
inline constexpr size_t kBulkChunkMinRoom = 8;

// Reads a bulk item's text from its start, part after part: a held text
// is lent whole, a deferred one is made into the caller's scratch as it is
// asked for. The parts in order are exactly the text.
// REQUIRES: the item is a bulk item and outlives the reader.
class BulkTextReader {
 public:
  explicit BulkTextReader(const cJSON* item) : item_(item) {}

  // The next part (empty at the end): lent from the item, or made into
  // `scratch`, at most `room` bytes.
  // REQUIRES: room >= kBulkChunkMinRoom.
  std::string_view Next(char* scratch, size_t room);

 private:
  const cJSON* item_;
  size_t done_ = 0;  // bytes of the text given out
};

}  // namespace sorvik::ws

#endif  // SORVIK_WEBSERVICE_BULK_ARRAY_ITEMS_H_
