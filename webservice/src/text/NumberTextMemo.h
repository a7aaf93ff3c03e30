// Texts of numbers met before in one array, for arrays that hold the same
// values many times over (spectra of whole counts, normalised by a few
// waveforms): a value met again costs a look-up and a copy instead of its
// digits.
//
// The texts are those of WriteJsonFloat and WriteJsonNumber
// (JsonNumberText.h), kept by the value's bits in slots that later values
// take over. A memo serves values of one kind: floats or doubles.
//
// Thread-safety: a memo is used by one thread.
#ifndef SORVIK_WEBSERVICE_JSON_NUMBER_TEXT_MEMO_H_
#define SORVIK_WEBSERVICE_JSON_NUMBER_TEXT_MEMO_H_

#include <cstddef>
#include <cstdint>
#include <memory>

namespace sorvik::ws {

class NumberTextMemo {
 public:
  // An empty memo; throws std::bad_alloc when out of memory.
  NumberTextMemo();
  ~NumberTextMemo();
  NumberTextMemo(const NumberTextMemo&) = delete;
  NumberTextMemo& operator=(const NumberTextMemo&) = delete;

  // WriteJsonFloat(value, out), from the memo when it holds the value.
  // REQUIRES: kJsonNumberRoom bytes at out; the memo has served floats
  // only.
  char* WriteFloat(float value, char* out);

  // WriteJsonNumber(value, out), from the memo when it holds the value.
  // REQUIRES: kJsonNumberRoom bytes at out; the memo has served doubles
  // only.
  char* WriteDouble(double value, char* out);

  // Values the memo has answered.
  uint64_t hits() const { return hits_; }

 private:
  struct Entry;
  static constexpr int kSlotBits = 10;

  template <typename Fn>
  char* Write(uint64_t key, size_t slot, char* out, Fn write);

  std::unique_ptr<Entry[]> slots_;
  uint64_t hits_ = 0;
};

}  // namespace sorvik::ws

#endif  // SORVIK_WEBSERVICE_JSON_NUMBER_TEXT_MEMO_H_
