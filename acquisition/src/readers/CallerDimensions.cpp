/*
 * Remembers, per thread, the clamped counts of the descriptor last given to that thread, and lets
 * a reader compare what it is about to write against them. A thread's check only applies after
 * RememberHandedOut has run on that thread.
 */
#include "readers/CallerDimensions.h"

#include <algorithm>

namespace sorvik::acquisition {
namespace {

// Plain thread_local data: no constructor or destructor runs per thread.
thread_local bool t_handedOut = false;
thread_local ArrayDimensions t_dimensions;

}  // namespace

ArrayDimensions DimensionsOf(const SharedMemoryDescriptor& d) {
  ArrayDimensions a;
  // A negative count becomes 0, so a reader never sizes an array by a negative number.
  a.samples = std::max<int64_t>(d.NbrSamples, 0);
  a.segments = std::max<int64_t>(d.NbrSegments, 0);
  a.peaks = std::max<int64_t>(d.NbrPeaks, 0);
  return a;
}

void RememberHandedOut(const SharedMemoryDescriptor& d) {
  t_dimensions = DimensionsOf(d);
  t_handedOut = true;
}

bool CallerArrayHolds(const SharedMemoryDescriptor& current, const ArrayElements& elements) {
  // A thread with no remembered descriptor is not checked.
  if (!t_handedOut) return true;
  return elements(DimensionsOf(current)) <= elements(t_dimensions);
}

}  // namespace sorvik::acquisition
