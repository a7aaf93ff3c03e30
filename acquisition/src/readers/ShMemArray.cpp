/*
 * Maps one recorder buffer array read-only. Open() first maps the header and copies its three
 * dimensions out, then opens one mapping per index of the second dimension and keeps a float view
 * of each. views_ and mappings_ grow together, so view b lies in mapping b, and ViewBytes() reads
 * its size from there. Every failure after the header goes through Close(), and Open() itself
 * starts with Close(), so views of two arrays are never mixed.
 */
#include "readers/ShMemArray.h"

#include <cstring>
#include <new>

#include "SorvikRecords.h"
#include "common/NumberText.h"
#include "platform/Debug.h"

namespace sorvik::acquisition {

using platform::DebugOutput;
using platform::SharedMapping;

float** ShMemArray::Open(const std::string& baseName) {
  Close();
  baseName_ = baseName;

  header_ = SharedMapping::Open(baseName, true);
  bool headerOk = false;
  if (!header_) {
    DebugOutput("ShMemArray: Error opening descriptor file mapping for shared memory " + baseName);
  } else if (header_->Map() == nullptr || header_->MappedSize() < sizeof(ShMemArrayHeader)) {
    // A header shorter than its three dimensions counts as a failed map.
    DebugOutput("ShMemArray: Error mapping view of file for shared memory descriptor" + baseName);
    header_.reset();
  } else {
    ShMemArrayHeader header;
    std::memcpy(&header, header_->view(), sizeof header);
    dim1_ = header.dim1;
    dim2_ = header.dim2;
    dim3_ = header.dim3;
    headerOk = true;
  }
  if (!headerOk) {
    DebugOutput("ShMemArray: Error opening descriptor " + baseName);
    return nullptr;
  }

  // Multiplied modulo 2^32: dimensions 65536, 65536 and 1 give 0, and Open() returns null as for a
  // true zero dimension.
  const uint32_t product = dim1_ * dim2_ * dim3_;  // 32-bit on purpose
  if (product == 0 || baseName.empty()) return nullptr;

  // Views are collected one by one, so a huge second dimension read from the
  // header costs nothing until its index mappings really exist.
  try {
    for (uint32_t index = 0; index < dim2_; ++index) {
      lastIndexName_ = baseName + "_" + ToString(index);
      auto mapping = SharedMapping::Open(lastIndexName_, true);
      bool ok = false;
      if (!mapping) {
        DebugOutput("ShMemArray: Error opening file mapping. Dim2Index: " + ToString(index));
      } else if (mapping->Map() == nullptr) {
        DebugOutput("ShMemArray: Error mapping view of file. Dim2Index: " + ToString(index));
      } else {
        ok = true;
      }
      if (!ok) {
        DebugOutput("ShMemArray: Error opening shared mem. Cleaning up...");
        Close();
        return nullptr;
      }
      // Should the second push_back throw, views_ holds one pointer more than mappings_ until the
      // catch below calls Close().
      views_.push_back(static_cast<float*>(mapping->view()));
      mappings_.push_back(std::move(mapping));
    }
  } catch (const std::bad_alloc&) {
    DebugOutput("ShMemArray: Error opening shared mem. Cleaning up...");
    Close();
    return nullptr;
  }
  return views_.data();
}

void ShMemArray::Close() {
  // Views go first, as they point into the mappings cleared next.
  views_.clear();
  mappings_.clear();  // each destructor unmaps and closes
  header_.reset();
  dim1_ = dim2_ = dim3_ = 0;
  baseName_.clear();
  lastIndexName_.clear();
}

// Bounded like View(): an index at or past Count() gives 0 bytes, which FitsView() accepts only
// for a count of 0.
size_t ShMemArray::ViewBytes(size_t i) const { return i < mappings_.size() ? mappings_[i]->MappedSize() : 0; }

}  // namespace sorvik::acquisition
