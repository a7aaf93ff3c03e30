// The process-wide mapping of the recorder's peak table
// ("SORVIKSharedMemoryPeaks", PeakParameter[NbrPeaks]).
//
// A reader maps it per call through a PeakTableUse:
//
//   {
//     PeakTableUse table;
//     if (const PeakParameter* p = table.Entries(index, 1)) ... copy *p ...
//   }  // unmapped here
//
// Library clean-up releases a table still mapped.
//
// Thread-safety: the functions are individually safe, but a view handed out
// stays valid only while no other thread maps or unmaps. REQUIRES: a caller
// of MapPeaks() holds PeakTableMutex() from MapPeaks() through its last read
// and UnmapPeaks() (a PeakTableUse does).
#ifndef SORVIK_ACQUISITION_PEAK_TABLE_H_
#define SORVIK_ACQUISITION_PEAK_TABLE_H_

#include <cstddef>
#include <cstdint>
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

// One reader's use of the table: holds PeakTableMutex() and the mapping
// (MapPeaks(), whose failure is logged) for its lifetime, then unmaps.
class PeakTableUse {
 public:
  PeakTableUse();
  PeakTableUse(const PeakTableUse&) = delete;
  PeakTableUse& operator=(const PeakTableUse&) = delete;
  ~PeakTableUse();

  // The table from its first entry when it is mapped and holds the entries
  // [first, first + count); otherwise null (the table of a recorder that
  // changed its peak count may be shorter than the descriptor says).
  const PeakParameter* Entries(int64_t first, int64_t count) const;

 private:
  std::lock_guard<std::recursive_mutex> lock_;
  bool mapped_;
};

}  // namespace sorvik::acquisition

#endif  // SORVIK_ACQUISITION_PEAK_TABLE_H_
