#include "json/BulkArrayItems.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

#include "text/Base64Text.h"
#include "text/JsonNumberText.h"
#include "text/NumberTextMemo.h"

namespace sorvik::ws {
namespace {

// One number and the comma after it.
constexpr size_t kNumberRoom = kJsonNumberTextMax + 1;
// What the number writers may change past the last text.
constexpr size_t kNumberSlack = kJsonNumberRoom - kJsonNumberTextMax;

// Writes the values of one array: through a memo of its own while the
// memo answers often enough, else straight, as values all different (an
// axis) gain nothing from it. Short arrays go straight.
class ValueWriter {
 public:
  ValueWriter(ValueArray values, size_t n) : values_(values) {
    if (n <= kTrial) return;
    try {
      memo_ = std::make_unique<NumberTextMemo>();
    } catch (const std::bad_alloc&) {
    }
  }

  char* Write(size_t i, char* out) {
    if (i == kTrial && memo_ != nullptr && memo_->hits() < kTrial / 8) memo_.reset();
    if (values_.kind == ValueKind::kFloat) {
      const float v = static_cast<const float*>(values_.data)[i];
      return memo_ != nullptr ? memo_->WriteFloat(v, out) : WriteJsonFloat(v, out);
    }
    const double v = static_cast<const double*>(values_.data)[i];
    return memo_ != nullptr ? memo_->WriteDouble(v, out) : WriteJsonNumber(v, out);
  }

 private:
  // Values looked up before the memo's worth is judged.
  static constexpr size_t kTrial = 4096;

  ValueArray values_;
  std::unique_ptr<NumberTextMemo> memo_;
};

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

// What a raw item's unused integer tells about its text.
enum BulkKind : int { kHeldText = 0, kDeferredBase64 = 1 };

bool Fits(size_t n, size_t perValue) { return n < (std::numeric_limits<size_t>::max() - 64) / perValue; }

// The bytes of a deferred item, after their count in its text's place.
struct DeferredBytes {
  size_t length;
  const unsigned char* bytes;
};

DeferredBytes BytesOf(const cJSON* item) {
  DeferredBytes in;
  std::memcpy(&in.length, item->valuestring, sizeof in.length);
  in.bytes = reinterpret_cast<const unsigned char*>(item->valuestring) + sizeof in.length;
  return in;
}

// The raw item keeps a copy of the bytes in its text's place, and the
// text's length as every bulk item does.
cJSON* DeferredBase64Item(const void* bytes, size_t length) {
  cJSON* item = cJSON_CreateRaw("");
  char* copy = item != nullptr ? static_cast<char*>(cJSON_malloc(sizeof length + length)) : nullptr;
  if (copy == nullptr) {
    cJSON_Delete(item);
    return nullptr;
  }
  std::memcpy(copy, &length, sizeof length);
  std::memcpy(copy + sizeof length, bytes, length);
  cJSON_free(item->valuestring);
  item->valuestring = copy;
  item->valueint = kDeferredBase64;
  item->valuedouble = static_cast<double>(Base64Length(length) + 2);
  return item;
}

}  // namespace

cJSON* NumberArrayItem(ValueArray values, size_t n) {
  if (!Fits(n, kNumberRoom)) return nullptr;
  return RawItem(n * kNumberRoom + 3 + kNumberSlack, [&](char* out) {
    ValueWriter writer(values, n);
    *out++ = '[';
    for (size_t i = 0; i < n; ++i) {
      if (i != 0) *out++ = ',';
      out = writer.Write(i, out);
    }
    *out++ = ']';
    return out;
  });
}

cJSON* PairArrayItem(ValueArray x, ValueArray y, size_t n) {
  if (!Fits(n, 2 * kNumberRoom + 3)) return nullptr;
  return RawItem(n * (2 * kNumberRoom + 3) + 3 + kNumberSlack, [&](char* out) {
    ValueWriter xWriter(x, n);
    ValueWriter yWriter(y, n);
    *out++ = '[';
    for (size_t i = 0; i < n; ++i) {
      if (i != 0) *out++ = ',';
      *out++ = '[';
      out = xWriter.Write(i, out);
      *out++ = ',';
      out = yWriter.Write(i, out);
      *out++ = ']';
    }
    *out++ = ']';
    return out;
  });
}

cJSON* Base64StringItem(const void* bytes, size_t length) {
  if (length > std::numeric_limits<size_t>::max() / 2) return nullptr;
  if (length >= kDeferredBase64Bytes) return DeferredBase64Item(bytes, length);
  return RawItem(Base64Length(length) + 3, [&](char* out) {
    *out++ = '"';
    out = WriteBase64(bytes, length, out);
    *out++ = '"';
    return out;
  });
}

bool IsBulkItem(const cJSON* item) { return cJSON_IsRaw(item); }

bool IsDeferredBulkItem(const cJSON* item) { return item->valueint == kDeferredBase64; }

size_t BulkTextSize(const cJSON* item) { return static_cast<size_t>(item->valuedouble); }

std::string_view BulkText(const cJSON* item) { return std::string_view(item->valuestring, BulkTextSize(item)); }

std::string_view BulkTextReader::Next(char* scratch, size_t room) {
  const size_t size = BulkTextSize(item_);
  if (done_ >= size) return {};
  if (!IsDeferredBulkItem(item_)) {
    done_ = size;
    return BulkText(item_);
  }
  const DeferredBytes in = BytesOf(item_);
  char* out = scratch;
  if (done_ == 0) *out++ = '"';
  // Chunks end on whole groups of 3 bytes, so the characters given out
  // after the quote tell the bytes done; room is kept for both quotes.
  const size_t from = std::min(in.length, (done_ == 0 ? 0 : done_ - 1) / 4 * 3);
  const size_t fit = (room - 2) / 4 * 3;
  const size_t to = in.length - from <= fit ? in.length : from + fit;
  out = WriteBase64(in.bytes + from, to - from, out);
  if (to == in.length) *out++ = '"';
  const size_t made = static_cast<size_t>(out - scratch);
  done_ += made;
  return std::string_view(scratch, made);
}

}  // namespace sorvik::ws
