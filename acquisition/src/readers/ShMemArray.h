// ShMemArray: read-only reader of one of the recorder's buffer arrays.
//
// An array is published as a small header mapping (the base name, holding a
// ShMemArrayHeader with three dimensions) plus one mapping per index of the
// second dimension, named base name + "_" + index ("SORVIKSharedMemoryC1_0").
// Open() maps them all and hands out an array of views, element b being the
// view of buffer b. The views stay valid until Close() or destruction.
//
// Readers bound every access by Count() and ViewBytes(i), never by counts read
// from shared memory alone.
//
// Thread-safety: not thread-safe; the update-thread context guards its two
// arrays with its map-buffers lock.
#ifndef SORVIK_ACQUISITION_SH_MEM_ARRAY_H_
#define SORVIK_ACQUISITION_SH_MEM_ARRAY_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/SharedMapping.h"

namespace sorvik::acquisition {

class ShMemArray {
 public:
  ShMemArray() = default;
  ShMemArray(const ShMemArray&) = delete;
  ShMemArray& operator=(const ShMemArray&) = delete;
  ~ShMemArray() { Close(); }

  // Closes what is open, then opens the header and every index mapping of
  // `baseName`. On success returns the view array (Count() entries). Returns
  // null, with a diagnostic, when the header cannot be opened or mapped or
  // an index mapping fails (everything is closed again then); returns null
  // without one when the dimensions multiply to 0 (32-bit product) or the
  // name is empty (the header then stays open until Close()).
  float** Open(const std::string& baseName);
  // Unmaps and closes every index mapping and the header, zeroes the
  // dimensions and empties the base name.
  void Close();

  uint32_t Dim1() const { return dim1_; }
  uint32_t Dim2() const { return dim2_; }
  uint32_t Dim3() const { return dim3_; }
  // Number of views (equals Dim2() after a successful Open(), else 0).
  size_t Count() const { return views_.size(); }
  // View of index `i` and its mapped size in bytes; null / 0 for i >= Count().
  float* View(size_t i) const { return i < views_.size() ? views_[i] : nullptr; }
  size_t ViewBytes(size_t i) const;
  float** Views() { return views_.empty() ? nullptr : views_.data(); }
  const std::string& BaseName() const { return baseName_; }

 private:
  uint32_t dim1_ = 0;
  uint32_t dim2_ = 0;
  uint32_t dim3_ = 0;
  std::vector<float*> views_;
  std::vector<std::unique_ptr<platform::SharedMapping>> mappings_;
  std::unique_ptr<platform::SharedMapping> header_;
  std::string lastIndexName_;
  std::string baseName_;
};

}  // namespace sorvik::acquisition

#endif  // SORVIK_ACQUISITION_SH_MEM_ARRAY_H_
