// Hand-out of the acquisition buffers' pointers, and the waits for new data
// and for the end of an acquisition.
//
// Thread-safety: callable from any thread; the keep flag and the mapping
// are the update thread's context's (UpdateThread.h).
#ifndef SORVIK_ACQUISITION_SHARED_MEMORY_ACCESS_H_
#define SORVIK_ACQUISITION_SHARED_MEMORY_ACCESS_H_

#include <cstdint>

#include "SorvikRecords.h"

namespace sorvik::acquisition {

// _QxGetSharedMemory: QxRecorderNotRunning; QxError null `out`; QxNoData the
// buffers cannot be mapped; QxSuccess with the 13 view slots copied into *out
// and keepMapped = `keep`. Does not test the acquisition state.
int32_t GetSharedMemory(SharedMemoryPointers* out, bool keep);

// _QxReleaseSharedMemory: QxRecorderNotRunning; clears keepMapped and unmaps
// the buffers: QxSuccess, or QxError when the unmap could not run.
int32_t ReleaseSharedMemory();

// _QxWaitForNewData: QxRecorderNotRunning; QxAcquisitionInactive without an
// acquisition; QxError negative `timeoutMs`; QxNoData buffers not mappable;
// QxTimeout no new data within `timeoutMs`. Then fills *descriptor and
// *pointers when given (keep false; QxError when either fails); a filled
// *descriptor is recorded as the calling thread's (CallerDimensions.h). With
// `waitForReset`, also waits until the recorder resets the data event:
// QxTimeout when that took longer than `timeoutMs` since the call began. Else
// QxSuccess. A recorder that ends or dies during either wait gives
// QxRecorderNotRunning within about 100 ms.
int32_t WaitForNewData(int32_t timeoutMs, SharedMemoryDescriptor* descriptor, SharedMemoryPointers* pointers,
                       bool waitForReset);

// _QxWaitForEndOfAcquisition: QxRecorderNotRunning; QxAcquisitionInactive
// without an acquisition; QxSuccess once the acquisition ended; QxTimeout
// when `timeoutMs` passed first (compared unsigned: a negative time-out never
// passes); QxRecorderNotRunning when the recorder ended or died first.
int32_t WaitForEndOfAcquisition(int32_t timeoutMs);

}  // namespace sorvik::acquisition

#endif  // SORVIK_ACQUISITION_SHARED_MEMORY_ACCESS_H_
