// RegUserDataSource: one client's handles on the three named objects of a
// registered data source, made by the recorder and named after the
// source's location L:
//   "L" + "Mutex"             guards the value block;
//   "L" + "SharedMemory"      the value block: double n, then n doubles;
//   "L" + "DescSharedMemory"  the description block: int32 count, then one
//                             256-byte NUL-terminated description each,
//                             starting at byte 4 (not 8-aligned).
// The location is outside input; the platform layer encodes it into the
// object names, so no location can reach another object or leave the
// process's namespace.
//
// Every count read from a block is bounded by that block's mapped size:
// ValueCount() and DescriptionCount() never index past the mapping, and a
// description outside the mapping reads as empty.
//
// A RegUserDataSource opens what its caller asks for and closes all of it in
// its destructor. It is used by one thread; the objects behind it are shared
// with other threads and processes through the source's mutex.
#ifndef SORVIK_ACQUISITION_REG_USER_DATA_SOURCE_H_
#define SORVIK_ACQUISITION_REG_USER_DATA_SOURCE_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/NamedMutex.h"
#include "platform/SharedMapping.h"

namespace sorvik::acquisition {

inline constexpr size_t kUserDataDescriptionSize = 256;
// The description that makes a source's last element its pending-changes flag.
inline constexpr std::string_view kPendingChangesFlagDescription = "pending changes flag";

class RegUserDataSource {
 public:
  explicit RegUserDataSource(std::string location);
  RegUserDataSource(const RegUserDataSource&) = delete;
  RegUserDataSource& operator=(const RegUserDataSource&) = delete;
  // Unmaps the blocks and closes every handle it holds (never releases the
  // mutex: a caller that locked it releases it first).
  ~RegUserDataSource();

  std::string MutexName() const { return location_ + "Mutex"; }
  std::string ValueBlockName() const { return location_ + "SharedMemory"; }
  std::string DescriptionBlockName() const { return location_ + "DescSharedMemory"; }

  // Opens and maps the value block, read-only or with full access. Returns
  // kOk; kNotFound when the block does not exist; kFailed otherwise (errno
  // set). *mapFailed (when given) tells a failed map from a failed open.
  platform::MapResult OpenValues(bool writable, bool* mapFailed = nullptr);
  // Opens and maps the description block read-only. Same results.
  platform::MapResult OpenDescriptions(bool* mapFailed = nullptr);
  // Opens the mutex (making it when it does not exist: call it once the
  // blocks are known to exist). Returns false on failure (errno set).
  bool OpenMutex();
  // True when the source's mutex exists in this namespace (nothing is made).
  bool MutexExists() const;

  // REQUIRES: OpenMutex() succeeded.
  platform::NamedMutex& mutex() { return *mutex_; }

  // The element count n: the integer part of the stored double + 0.5,
  // bounded to [0, elements that fit in the mapping]. REQUIRES: OpenValues.
  int32_t ValueCount() const;
  // The values, ValueCount() of them. REQUIRES: OpenValues (and writable
  // for the non-const use).
  double* Values() const;

  // The description count, bounded to [0, records that fit in the mapping].
  // REQUIRES: OpenDescriptions.
  int32_t DescriptionCount() const;
  // Description i up to its NUL (at most 256 bytes); empty for an index
  // outside the mapping. REQUIRES: OpenDescriptions.
  std::string_view Description(int32_t i) const;

 private:
  std::string location_;
  std::unique_ptr<platform::SharedMapping> values_;
  std::unique_ptr<platform::SharedMapping> descriptions_;
  std::unique_ptr<platform::NamedMutex> mutex_;
};

// Reads the allowed range at the end of a description: the text ends with
// "]", and the last "[" and the last ";" (the "[" before the ";") enclose
// min and max, each parsed as a double. Returns true and stores both on
// success; false (nothing stored) for a description without a valid range.
bool ParseDescriptionRange(std::string_view description, double* min, double* max);

}  // namespace sorvik::acquisition

#endif  // SORVIK_ACQUISITION_REG_USER_DATA_SOURCE_H_
