/* QxToolDll: finding the networked power supply (Vmu) on the local network.
 *
 * The device announces itself with UDP datagrams to port 49160 of the form
 * <12-character lead-in><name> is on IP <address> (<field>). The finder
 * listens for them on every local address; port 49160 is fixed.
 *
 * An announcement is taken only when it comes from the address it
 * announces; one that does not is skipped with a diagnostic line, so another
 * host cannot redirect the caller to itself.
 */
#ifndef SORVIK_QX_VMU_FINDER_H_
#define SORVIK_QX_VMU_FINDER_H_

#include "QxExport.h"
#include "QxRetVal.h"

/* Listens until the device named exactly deviceName (case counts) is heard
 * or timeoutMs milliseconds passed (100 ms waits; 0 or less: at once), and
 * writes its address text into ipText, which is first filled with *length
 * zero bytes.
 * Returns 4 with the text and its NUL in ipText and *length = the text's
 * length without the NUL; 9 with *length = the size needed (NUL included)
 * when *length is smaller; 8 with *length = 0 when the device was not heard
 * (also at once when the port cannot be opened, with a diagnostic line); 5
 * for a null argument or a negative *length. Blocks the calling thread; each
 * call uses a socket of its own. */
QX_EXPORT enum QxRetVal _QxFindVmuIp(const char* deviceName, int timeoutMs, int* length, char* ipText);

#endif /* SORVIK_QX_VMU_FINDER_H_ */
