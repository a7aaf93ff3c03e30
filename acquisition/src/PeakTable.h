// The process-wide mapping of the recorder's peak table
// ("SORVIKSharedMemoryPeaks", PeakParameter[NbrPeaks]).
//
// The peak reader maps it per call: MapPeaks(), read, UnmapPeaks(). Library
// clean-up releases a table still mapped.
//
// Thread-safety: the functions are individually safe, but a view handed out
// stays valid only while no other thread maps or unmaps. REQUIRES: a caller
// holds PeakTableMutex() from MapPeaks() through its last read and
// UnmapPeaks().
#ifndef SORVIK_ACQUISITION_PEAK_TABLE_H_
#define SORVIK_ACQUISITION_PEAK_TABLE_H_

#include <cstddef>
#include <mutex>

#include "SorvikRecords.h"

namespace sorvik::acquisition {

// Releases a table still mapped, then opens and maps the table read-only.
// On success returns true (PeakTableView() set). On failure logs the
// operating system's error number and returns false (nothing mapped).
bool MapPeaks();
// Unmaps and closes the table; returns true.
bool UnmapPeaks();
// The mapped table and its size in bytes; null / 0 when not mapped.
const PeakParameter* PeakTableView();
size_t PeakTableBytes();
bool PeaksMapped();

std::recursive_mutex& PeakTableMutex();

}  // namespace sorvik::acquisition

#endif  // SORVIK_ACQUISITION_PEAK_TABLE_H_
