/*
 * Picks the buffer a live-data method reads, either the index given or the newest one after
 * waiting for new data. It also fills the descriptor that sizes the reply's arrays.
 */
#include "methods/BufferSelection.h"

#include <climits>

#include "QxRetVal.h"
#include "SorvikDll.h"
#include "methods/WaitingCalls.h"

namespace sorvik::ws {

int32_t LatestBufferIndex(const SharedMemoryDescriptor& d) {
  if (d.TotalBufsProcessed <= 0 || d.NbrBufs <= 0) return -1;
  // For example, TotalBufsProcessed 10 and NbrBufs 4 give buffer 1.
  return (d.TotalBufsProcessed - 1) % d.NbrBufs;
}

int32_t WaitForLatestBuffer(int32_t timeoutMs, SharedMemoryDescriptor* descriptor, int32_t* bufIndex,
                            SharedMemoryDescriptor* picked) {
  SharedMemoryDescriptor waited{};
  // The index comes from the descriptor this wait returns, while *descriptor is read again
  // afterwards.
  int32_t status = ApiWaitForNewData(timeoutMs, &waited, true);
  if (status != QxSuccess) return status;
  status = _QxGetDescriptor(descriptor);
  if (status != QxSuccess) return status;
  *bufIndex = LatestBufferIndex(waited);
  if (picked != nullptr) *picked = waited;
  return QxSuccess;
}

int32_t SelectBuffer(int32_t requested, SharedMemoryDescriptor* descriptor, int32_t* bufIndex,
                     SharedMemoryDescriptor* picked) {
  // INT32_MIN has no positive form in int32_t, so it is refused before negating.
  if (requested == INT32_MIN) return QxOutOfBounds;
  if (requested < 0) return WaitForLatestBuffer(-requested, descriptor, bufIndex, picked);
  const int32_t status = _QxGetDescriptor(descriptor);
  if (status != QxSuccess) return status;
  *bufIndex = requested;
  // With an explicit index, *picked and *descriptor come from the same read.
  if (picked != nullptr) *picked = *descriptor;
  return QxSuccess;
}

}  // namespace sorvik::ws
