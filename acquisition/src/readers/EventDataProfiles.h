// Segment profiles that the recorder builds from its event data, for
// caller-given windows (_QxGenerateSegmentProfilesFromEventData).
//
// The data travel through a page-file mapping of the library's own, the
// EventDataBlock (little-endian, no gaps; n windows, S = NbrSegments, N =
// NbrSamples):
//   0   int32        n
//   4   int32        S; the recorder leaves it equal to S on success
//   8   int32        buffer index
//   12  int32        flags: option flag (0/1) + 2 when a spectrum is asked for
//   16  n x 16       windowStart[k], windowEnd[k] (8 bytes each, as given)
//   16 + 16n         float[n][S] profiles (zeroed, filled by the recorder)
//   16 + 16n + 4nS   float[N] spectrum, only when asked for
// The mapping is named "EventData_<process id>_<thread id>" (ids of the
// thread that made it) and kept process-wide from call to call while its
// size stays the same; its name goes to the recorder in AttributeObject with
// the request "SORVIKGenerateSegProfilesFromEventData".
//
// Thread-safety: callable from any thread; calls of one process run one at
// a time. REQUIRES: not called while the library is cleaned up.
#ifndef SORVIK_ACQUISITION_EVENT_DATA_PROFILES_H_
#define SORVIK_ACQUISITION_EVENT_DATA_PROFILES_H_

#include <cstddef>
#include <cstdint>

namespace sorvik::acquisition {

inline constexpr size_t kEventDataHeaderBytes = 16;
inline constexpr size_t kEventDataWindowBytes = 16;

// Asks the recorder for the segment profiles of `nbrWindows` windows of buffer
// `bufIndex` and adds them into profiles[0 .. nbrWindows*S - 1] and, when
// `spectrum` is not null, the recorder's spectrum into spectrum[0 .. N - 1].
// Returns QxSuccess after adding; QxRecorderNotRunning; QxAcquisitionInactive
// without an acquisition; QxError a null windowStart, windowEnd or profiles,
// descriptor not read, a negative dimension in the descriptor, the mapping or
// the mailbox not had, or S or N grown beyond the descriptor last handed to the
// calling thread (CallerDimensions.h; logged, the recorder not asked);
// QxOutOfBounds a negative window count, a block too large for 32 bits, or
// bufIndex outside [0, NbrBufs); QxTimeout RC mutex not had within 1000 ms or
// the recorder did not serve the request within the API time-out. When the
// recorder reports a failure (the block's second word changed) its word is
// returned (QxError in place of a word that would read as success or is no
// status), and the caller's arrays are left unchanged.
int32_t GenerateSegmentProfilesFromEventData(int32_t nbrWindows, const double* windowStart, const double* windowEnd,
                                             int32_t bufIndex, float* profiles, bool optionFlag, float* spectrum);

}  // namespace sorvik::acquisition

#endif  // SORVIK_ACQUISITION_EVENT_DATA_PROFILES_H_
