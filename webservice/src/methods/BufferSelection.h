// Which acquisition buffer a live-data method reads.
//
// A buffer-index parameter that is negative asks to wait up to -index
// milliseconds for new data and then read the newest buffer; a
// non-negative index is read as given.
//
// Thread-safety: any thread; SorvikDll serialises its own calls.
#ifndef SORVIK_WEBSERVICE_BUFFER_SELECTION_H_
#define SORVIK_WEBSERVICE_BUFFER_SELECTION_H_

#include <cstdint>

#include "SorvikRecords.h"

namespace sorvik::ws {

// The buffer of the last processed one, (TotalBufsProcessed - 1) mod
// NbrBufs; -1 when nothing has been processed yet, and when there are no
// buffers (NbrBufs below 1), which every reader refuses as out of range.
int32_t LatestBufferIndex(const SharedMemoryDescriptor& descriptor);

// Waits up to `timeoutMs` (at most kMaxApiWaitMs, and only while the limit
// of waiting calls allows, else QxTimeout at once; WaitingCalls.h) for new
// data (waiting for the recorder to reset its data signal too) and picks
// the newest buffer. On 4 stores the index
// in *bufIndex, the descriptor the wait returned in *picked (when given),
// and a descriptor read afterwards in *descriptor: arrays are sized by
// that one, as the readers size their copies by a descriptor read when
// they run, and the wait for the reset may last long. Otherwise returns
// the failing call's status.
int32_t WaitForLatestBuffer(int32_t timeoutMs, SharedMemoryDescriptor* descriptor, int32_t* bufIndex,
                            SharedMemoryDescriptor* picked = nullptr);

// `requested` < 0: WaitForLatestBuffer(-requested); else the descriptor (also
// in *picked) with *bufIndex = requested. Returns QxSuccess or the failing
// call's status; the most negative int, whose wait time has no positive form,
// gives QxOutOfBounds.
int32_t SelectBuffer(int32_t requested, SharedMemoryDescriptor* descriptor, int32_t* bufIndex,
                     SharedMemoryDescriptor* picked = nullptr);

}  // namespace sorvik::ws

#endif  // SORVIK_WEBSERVICE_BUFFER_SELECTION_H_
