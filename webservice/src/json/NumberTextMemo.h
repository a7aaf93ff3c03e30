// Texts of numbers met before, for arrays that hold the same values many
// times over (spectra of whole counts, normalised by a few waveforms):
// a value met again costs a look-up and a copy instead of its digits.
//
// The texts are those of WriteJsonFloat and WriteJsonNumber
// (JsonNumberText.h), kept by the value's bits: a text depends on nothing
// else, so a memo is right for any later array, whatever it held before.
//
// Thread-safety: a memo is used by one thread; ThreadNumberTextMemo gives
// each thread its own.
#ifndef SORVIK_WEBSERVICE_JSON_NUMBER_TEXT_MEMO_H_
#define SORVIK_WEBSERVICE_JSON_NUMBER_TEXT_MEMO_H_

#include <cstddef>
#include <cstdint>
#include <memory>

namespace sorvik::ws {

class NumberTextMemo {
 public:
  NumberTextMemo();
  NumberTextMemo(const NumberTextMemo&) = delete;
  NumberTextMemo& operator=(const NumberTextMemo&) = delete;

  // WriteJsonFloat(value, out), from the memo when it holds the value
  // (then counted in *hits).
  // REQUIRES: kJsonNumberRoom bytes at out.
  char* WriteFloat(float value, char* out, uint64_t* hits);

  // WriteJsonNumber(value, out), from the memo when it holds the value
  // (then counted in *hits).
  // REQUIRES: kJsonNumberRoom bytes at out.
  char* WriteDouble(double value, char* out, uint64_t* hits);

 private:
  struct Entry;
  static constexpr int kSlotBits = 10;

  template <typename Fn>
  static char* Write(Entry* table, uint64_t key, size_t slot, char* out, uint64_t* hits, Fn write);

  // Floats and doubles apart, so that bits of one never meet the other's.
  std::unique_ptr<Entry[]> floats_;
  std::unique_ptr<Entry[]> doubles_;
};

// The calling thread's memo; null when it cannot be had (out of memory).
NumberTextMemo* ThreadNumberTextMemo();

}  // namespace sorvik::ws

#endif  // SORVIK_WEBSERVICE_JSON_NUMBER_TEXT_MEMO_H_
