/* QxToolDll: searching a stick spectrum in the NIST mass-spectral library
 * through the NIST MS Search program.
 *
 * The program's folder and its working folder come from the Windows
 * profile, section "NISTMS", keys "Path32" and "WorkDir32" (each ending with
 * a path separator). On this platform the profile is the ini file named by
 * the environment variable SORVIK_WIN_INI. The search writes "QxToolDll.msp"
 * and "QxToolDll.fil" into the working folder and "autoimp.msd" into the
 * program's folder, and starts Path32 + "nistms$.exe" directly (no shell)
 * with "/instrument", plus "/par=2" when it is not interactive.
 *
 * The hits of the last non-interactive search are kept process-wide until
 * the next one; calls are not guarded, so callers serialise them.
 */
#ifndef SORVIK_QX_NIST_SEARCH_H_
#define SORVIK_QX_NIST_SEARCH_H_

#include <stdbool.h>

#include "QxExport.h"
#include "QxRetVal.h"

/* Searches the nbrSticks sticks (stickMass[k], stickIntensity[k]).
 *
 * Non-interactive (interactive false): waits until the program writes
 * "SRCREADY.TXT" beside itself, polling every 50 ms, then reads the "Hit "
 * lines of "SRCRESLT.TXT" and stores their number in *hitsOrWindow; returns
 * 4 (0 hits when there is no result file). The wait ends after
 * SORVIK_NIST_TIMEOUT_MS milliseconds (default 300000) with 8 and 0 hits;
 * the program is then told to end and, when it has not ended 500 ms later,
 * killed, so a search that times out answers up to about 0.5 s after its
 * time-out (the ending is waited for, so no late answer is left behind).
 *
 * Interactive: starts the program and returns 4 at once; the window the
 * program notifies is *hitsOrWindow, or the calling process's top-level
 * window when hitsOrWindow is null (none on this platform: 0). The hits of
 * the last non-interactive search stay as they were.
 *
 * Returns 5 for nbrSticks below 1, a null stickMass or stickIntensity, or a
 * null hitsOrWindow when not interactive; 3 when either profile folder is
 * missing, empty or 260 bytes or longer; 5 when the program cannot be
 * started. Files are never written through a symbolic link. */
QX_EXPORT enum QxRetVal _QxNistLibrarySearch(int nbrSticks, double* stickMass, double* stickIntensity, bool interactive,
                                             int* hitsOrWindow);

/* Copies field `field` of hit `hitIndex` (0 name, 1 formula, 2 MF, 3 RMF,
 * 4 Prob, 5 CAS, 6 Mw, 7 Lib, 8 Id; numbers as decimal text) with its NUL
 * into text. needed = the text's length + 1. Returns 4 when *length equals
 * needed; 9 with *length = needed when text is null or *length differs
 * (the text is copied when *length was larger). Ask with *length 0,
 * allocate *length bytes, ask again.
 * Returns 10 for a field outside 0..8, 5 for a null length, 6 for a
 * hitIndex outside the hits of the last search. */
QX_EXPORT enum QxRetVal _QxNistLibraryQueryResult(int hitIndex, int field, int* length, char* text);

#endif /* SORVIK_QX_NIST_SEARCH_H_ */
