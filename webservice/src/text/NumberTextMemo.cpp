#include "text/NumberTextMemo.h"

#include <cstring>

#include "text/JsonNumberText.h"

namespace sorvik::ws {

// A text and the bits it is of; length 0 marks an empty slot (every text
// has a character).
struct NumberTextMemo::Entry {
  uint64_t key = 0;
  char text[32] = {};
  uint8_t length = 0;
};

NumberTextMemo::NumberTextMemo() : slots_(new Entry[size_t{1} << kSlotBits]) {}

NumberTextMemo::~NumberTextMemo() = default;

template <typename Fn>
char* NumberTextMemo::Write(uint64_t key, size_t slot, char* out, Fn write) {
  // A slot is copied whole, as one fixed-size move, into the writers' room.
  static_assert(kJsonNumberTextMax < sizeof(Entry::text) && kJsonNumberRoom >= sizeof(Entry::text));
  Entry& e = slots_[slot];
  if (e.length != 0 && e.key == key) {
    ++hits_;
    std::memcpy(out, e.text, sizeof e.text);
    return out + e.length;
  }
  char* end = write(out);
  e.key = key;
  e.length = static_cast<uint8_t>(end - out);
  std::memcpy(e.text, out, e.length);
  return end;
}

char* NumberTextMemo::WriteFloat(float value, char* out) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  const size_t slot = (bits * 2654435761u) >> (32 - kSlotBits);
  return Write(bits, slot, out, [value](char* o) { return WriteJsonFloat(value, o); });
}

char* NumberTextMemo::WriteDouble(double value, char* out) {
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  const size_t slot = static_cast<size_t>((bits * 0x9E3779B97F4A7C15ull) >> (64 - kSlotBits));
  return Write(bits, slot, out, [value](char* o) { return WriteJsonNumber(value, o); });
}

}  // namespace sorvik::ws
