// The live-data methods of the API (spectra, axes, peaks, interpolation,
// counts), split over several files; AddSpectrumMethods adds them all.
//
// Thread-safety: the actions run on any worker thread at once; each call
// owns its arrays.
#ifndef SORVIK_WEBSERVICE_LIVE_DATA_METHODS_H_
#define SORVIK_WEBSERVICE_LIVE_DATA_METHODS_H_

#include <algorithm>
#include <cstdint>
#include <new>
#include <stdexcept>
#include <vector>

#include "MethodTable.h"

namespace sorvik::ws {

// "QxGetInterpSpecData".
void AddInterpolationMethod(MethodTable& table);
// "WsGetCounts" and "WsWaitForStickWithLocation".
void AddCountsMethods(MethodTable& table);

// A zero-filled array of `count` elements sized from recorder values; a
// negative count gives none. data() is never null, so a reader called with
// an empty array answers for the dimensions instead of for a null array.
template <typename T>
class LiveArray {
 public:
  LiveArray() = default;
  LiveArray(const LiveArray&) = delete;
  LiveArray& operator=(const LiveArray&) = delete;

  // False (nothing held) when the memory cannot be had.
  bool Allocate(int64_t count) {
    size_ = static_cast<size_t>(std::max<int64_t>(count, 0));
    try {
      values_.assign(size_ + 1, T{});
    } catch (const std::bad_alloc&) {
      size_ = 0;
      values_.clear();
      return false;
    } catch (const std::length_error&) {
      size_ = 0;
      values_.clear();
      return false;
    }
    return true;
  }

  T* data() { return values_.data(); }
  const T* data() const { return values_.data(); }
  size_t size() const { return size_; }
  T& operator[](size_t i) { return values_[i]; }
  const T& operator[](size_t i) const { return values_[i]; }

 private:
  std::vector<T> values_;
  size_t size_ = 0;
};

}  // namespace sorvik::ws

#endif  // SORVIK_WEBSERVICE_LIVE_DATA_METHODS_H_
