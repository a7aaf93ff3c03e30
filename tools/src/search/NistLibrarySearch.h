// The client of the NIST MS Search program.
//
// A search writes the query spectrum ("QxToolDll.msp") and the control file
// ("QxToolDll.fil") into the program's working folder, names the control
// file in "autoimp.msd" beside the program, and starts "nistms$.exe" from
// the program's folder with "/instrument" (and "/par=2" when it is not
// interactive). Both folders come from the Windows profile, section
// "NISTMS", keys "Path32" and "WorkDir32"; file names are appended to them
// as they are, so each ends with a path separator.
//
// The non-interactive search polls every 50 ms for "SRCREADY.TXT" beside the
// program, then reads the "Hit " lines of "SRCRESLT.TXT" into the hit list.
// The wait ends after SORVIK_NIST_TIMEOUT_MS milliseconds (300000 when unset
// or not a positive number). A program that ends before the ready file
// exists does not end the wait: a running instance may have taken the
// search over. At the time-out the program and the processes it started
// are ended (SIGTERM, SIGKILL after 500 ms) and reaped, and the two result
// files removed, so that no late answer of this search can be read as the
// next one's: a search that times out answers up to about 500 ms after its
// time-out (a program that ignores SIGTERM takes the whole grace). The grace
// is fixed, not a share of the time-out: a program must get the time to
// start and see the signal even when the time-out is short. The program gets /dev/null as its standard streams.
//
// Thread-safety: the hit list is process-wide and unguarded; callers
// serialise their calls, as for every stateful tool of this library.
#ifndef SORVIK_TOOLS_NIST_LIBRARY_SEARCH_H_
#define SORVIK_TOOLS_NIST_LIBRARY_SEARCH_H_

#include <vector>

#include "QxRetVal.h"
#include "search/NistHit.h"

namespace sorvik::tools {

using NistHitList = std::vector<NistHit>;

// The hits of the last non-interactive search; emptied when the next one
// starts, kept by an interactive one.
NistHitList& TheNistHitList();

// Searches the sticks (mass[k], intensity[k]), k < nbrSticks.
// Interactive: the notify window is *hitsOrWindow, or when hitsOrWindow is
// null the process's top-level window; the program is started and 4
// returned at once, the hit list untouched.
// Non-interactive: the notify window is 0; on 4 the hit list holds the hits
// and *hitsOrWindow their number.
// Returns 5 for nbrSticks below 1, a null array, or a null hitsOrWindow when
// not interactive; 3 (with a diagnostic line) when a profile folder is
// missing, empty or 260 bytes or longer; 5 when the program cannot be
// started; 8 when the ready file did not appear in time (hit count 0). Files
// that cannot be written are left out silently, and never written through a
// symbolic link. A missing result file gives 4 with no hits.
QxRetVal NistLibrarySearch(int nbrSticks, const double* mass, const double* intensity, bool interactive,
                           int* hitsOrWindow);

// Hands out the text of field 0..8 of hit `hitIndex` with its NUL.
// Returns 10 for a field outside 0..8, 5 for a null length, 6 for a hit
// index outside the list. Otherwise needed = text length + 1: when text is
// not null and *length >= needed the text is copied and the result is 4
// (*length == needed) or 9 with *length = needed; when text is null or
// *length < needed, *length = needed and the result is 9.
QxRetVal NistLibraryQueryResult(int hitIndex, int field, int* length, char* text);

}  // namespace sorvik::tools

#endif  // SORVIK_TOOLS_NIST_LIBRARY_SEARCH_H_
