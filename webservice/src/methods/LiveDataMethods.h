// The live-data methods of the API (spectra, axes, peaks, interpolation,
// counts), split over several files; AddSpectrumMethods adds them all.
//
// Thread-safety: the actions run on any worker thread at once; each call
// owns its arrays.
#ifndef SORVIK_WEBSERVICE_LIVE_DATA_METHODS_H_
#define SORVIK_WEBSERVICE_LIVE_DATA_METHODS_H_

#include <algorithm>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <utility>

#include "api/MethodTable.h"
#include "replies/ReplyMemory.h"

namespace sorvik::ws {

// "QxGetInterpSpecData".
void AddInterpolationMethod(MethodTable& table);
// "WsGetCounts" and "WsWaitForStickWithLocation".
void AddCountsMethods(MethodTable& table);

// An array of `count` elements sized from recorder values; a negative count
// gives none. data() is never null, so a reader called with an empty array
// answers for the dimensions instead of for a null array. Large arrays come
// from the reply pool (ReplyMemory.h).
template <typename T>
class LiveArray {
  static_assert(std::is_trivial_v<T>);

 public:
  LiveArray() = default;
  LiveArray(const LiveArray&) = delete;
  LiveArray& operator=(const LiveArray&) = delete;

  // Zero-filled. False (nothing held) when the memory cannot be had.
  bool Allocate(int64_t count) {
    if (!AllocateForOverwrite(count)) return false;
    std::fill_n(data(), size_ + 1, T{});
    return true;
  }

  // Not filled: it holds zeros or values of earlier replies. For an array
  // used only once a reader has written all of it, where filling a large
  // array first costs as much as the copy. False (nothing held) when the
  // memory cannot be had.
  bool AllocateForOverwrite(int64_t count) {
    block_ = ReplyBlock();
    size_ = 0;
    const uint64_t wanted = static_cast<uint64_t>(std::max<int64_t>(count, 0));
    if (wanted >= std::numeric_limits<size_t>::max() / sizeof(T) - 1) return false;
    ReplyBlock block((static_cast<size_t>(wanted) + 1) * sizeof(T));
    if (block.data() == nullptr) return false;
    block_ = std::move(block);
    size_ = static_cast<size_t>(wanted);
    return true;
  }

  T* data() { return static_cast<T*>(block_.data()); }
  const T* data() const { return static_cast<const T*>(block_.data()); }
  size_t size() const { return size_; }
  T& operator[](size_t i) { return data()[i]; }
  const T& operator[](size_t i) const { return data()[i]; }

 private:
  ReplyBlock block_;
  size_t size_ = 0;
};

}  // namespace sorvik::ws

#endif  // SORVIK_WEBSERVICE_LIVE_DATA_METHODS_H_
