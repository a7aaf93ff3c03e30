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

// _QxGetSharedMemory: 0 no recorder; 5 null `out`; 7 the buffers cannot be
// mapped; 4 with the 13 view slots copied into *out and keepMapped = `keep`.
// Does not test the acquisition state.
int32_t GetSharedMemory(SharedMemoryPointers* out, bool keep);

// _QxReleaseSharedMemory: 0 no recorder; clears keepMapped and unmaps the
// buffers: 4, or 5 when the unmap could not run.
int32_t ReleaseSharedMemory();

// _QxWaitForNewData: 0 no recorder; 2 no acquisition; 5 negative
// `timeoutMs`; 7 buffers not mappable; 8 no new data within `timeoutMs`.
// Then fills *descriptor and *pointers when given (keep false; 5 when
// either fails); a filled *descriptor is recorded as the calling thread's
// (CallerDimensions.h). With `waitForReset`, also waits until the recorder
// resets the data event: 8 when that took longer than `timeoutMs` since the
// call began. Else 4.
int32_t WaitForNewData(int32_t timeoutMs, SharedMemoryDescriptor* descriptor, SharedMemoryPointers* pointers,
                       bool waitForReset);

// _QxWaitForEndOfAcquisition: 0 no recorder; 2 no acquisition; 4 once the
// acquisition ended (or the recorder left); 8 when `timeoutMs` passed first
// (compared unsigned: a negative time-out never passes).
int32_t WaitForEndOfAcquisition(int32_t timeoutMs);

}  // namespace sorvik::acquisition

#endif  // SORVIK_ACQUISITION_SHARED_MEMORY_ACCESS_H_
