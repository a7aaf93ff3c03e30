// The array dimensions of the descriptor last handed to each thread.
//
// Callers size the arrays they pass to the live-data readers from the
// descriptor they got through _QxGetDescriptor or _QxWaitForNewData; the
// readers size their copies from a descriptor they read themselves a moment
// later. A recorder that grows in between would make a reader write past the
// caller's array, and the exports take no array length. So the library
// remembers what it last told each thread, and a reader writes no more into
// a caller array than that descriptor implies. A thread that never got a
// descriptor is not checked.
//
// Thread-safety: the record is thread_local; each thread sees only its own.
#ifndef SORVIK_ACQUISITION_CALLER_DIMENSIONS_H_
#define SORVIK_ACQUISITION_CALLER_DIMENSIONS_H_

#include <cstdint>
#include <functional>

#include "SorvikRecords.h"

namespace sorvik::acquisition {

// The counts the readers size caller arrays by; a negative count reads as 0.
struct ArrayDimensions {
  int64_t samples = 0;
  int64_t segments = 0;
  int64_t peaks = 0;
};

ArrayDimensions DimensionsOf(const SharedMemoryDescriptor& d);

// Records `d` as the descriptor last handed to the calling thread. Called by
// the exports that give a descriptor to their caller, on success only.
void RememberHandedOut(const SharedMemoryDescriptor& d);

// The number of elements a reader writes into one caller array, from the
// dimensions (at most a product of two counts, so it cannot overflow).
using ArrayElements = std::function<int64_t(const ArrayDimensions&)>;

// True when writing elements(current) elements stays within an array sized
// elements(...) from the calling thread's last handed-out descriptor; also
// true when the thread never got one. Stores nothing.
bool CallerArrayHolds(const SharedMemoryDescriptor& current, const ArrayElements& elements);

}  // namespace sorvik::acquisition

#endif  // SORVIK_ACQUISITION_CALLER_DIMENSIONS_H_
