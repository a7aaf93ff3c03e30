/* SorvikDll: the power-supply functions (_QxVmu...).
 *
 * The library holds at most one power-supply link per process. Its update
 * thread makes, connects, services and ends the link as _QxVmuConnect2 and
 * _QxVmuDisconnect ask; the other functions answer from the values the link
 * keeps and pass commands to the device.
 *
 * Common codes: 4 success; 5 error (also: no link, the link is down, a
 * null pointer, a value that is not a finite number, or the device refused
 * or did not answer); 6 a module code the device does not have, or an
 * argument out of its range.
 *
 * Commands that wait for the device (initialise, set all, shut down, ion
 * mode, filament, network management, process data, set files) run one at
 * a time. One waits for the command before it at most 5 s, and at most 8
 * wait at once; a command that cannot start answers 8 (time-out) without
 * reaching the device, at once when 8 are waiting already. While
 * _QxCleanupDll runs, it cancels the commands (a request in flight ends
 * within about a second, waiting commands answer 5), and every function
 * here but connect and disconnect answers 5 at once.
 *
 * Module values are in the device's units; a frequency the device keeps in
 * Hz is given in kHz. The value, target and last-set functions serve the
 * networked device (type 1) only.
 *
 * The networked device: a reply of more than 8 MiB is refused (the request
 * counts as failed: 5, or a failed read of the values), each request takes
 * at most 5 s, and JSON nested more than 64 levels deep is not read. The
 * value and module functions answer at once from the values last read;
 * after 11 failed reads in a row bit 0 of the status word clears until a
 * read succeeds again.
 *
 * Usable from C and C++. Include SorvikDll.h. */
#ifndef SORVIK_VMU_H_
#define SORVIK_VMU_H_

#include <stdint.h>

#include "QxExport.h"

/* ---- Link ----------------------------------------------------------------
 * type: the type word. Its low byte is the device type (1 networked device,
 * 2 its login variant) and the word shifted right by 8 bits an option (for
 * the networked device its ion mode, 0 positive, 1 negative: 257 is type 1
 * in negative mode). A negative word selects the older device (type 0), and
 * minus the word is the pause in ms (at most 10000) before its replies are
 * read. ip: "host" or "host:port" of a networked device; "" for the older
 * device.
 *
 * _QxVmuConnect2 asks the update thread for the link and waits up to about
 * 5 s: 4 linked to exactly this ip and type word; 5 not (yet) linked — a
 * connect still under way may finish later, and the same call then gives 4
 * — or linked to, or asking for, another ip or type word (disconnect
 * first), or an invalid type word. _QxVmuConnect is _QxVmuConnect2("", 0).
 * _QxVmuDisconnect withdraws the link and waits up to 5 s: 4 ended (or none
 * was up), 5 still up. */
QX_EXPORT int32_t _QxVmuConnect(void);
QX_EXPORT int32_t _QxVmuConnect2(const char* ip, int32_t type);
QX_EXPORT int32_t _QxVmuDisconnect(void);

/* ---- Modules ---------------------------------------------------------------
 * By module code. The count and the codes (ascending, at most arrayLength
 * of them) of the modules the device reports. */
QX_EXPORT int32_t _QxVmuGetNbrModules(int32_t* nbrModules);
QX_EXPORT int32_t _QxVmuGetModuleCodes(int32_t* moduleCodes, int32_t arrayLength);
/* The value read back, the value to hold (5 for a trigger) and the value set
 * last (a trigger's too). */
QX_EXPORT int32_t _QxVmuGetMonitorValue(int32_t moduleCode, double* value);
QX_EXPORT int32_t _QxVmuGetTargetValue(int32_t moduleCode, double* value);
QX_EXPORT int32_t _QxVmuGetLastSetValue(int32_t moduleCode, double* value);
/* Sets a module (or fires a trigger). The networked device checks the value
 * against the module's range and limits (5 when refused) and queues it; the
 * link's own thread writes it to the device (replies over 8 MiB refused). */
QX_EXPORT int32_t _QxVmuSetTargetValue(int32_t moduleCode, double value);
/* The range of the module in the current ion mode (0 and 0 where the device
 * gives none). */
QX_EXPORT int32_t _QxVmuGetModuleLimits(int32_t moduleCode, double* minValue, double* maxValue);
/* properties: bit 0 read back, bit 1 settable, bit 2 trigger; label: 256
 * bytes. Either may be null, not both. Networked device only. */
QX_EXPORT int32_t _QxVmuGetModuleProperties(int32_t moduleCode, uint32_t* properties, char* label);

/* ---- Supply ----------------------------------------------------------------
 * Initialise, re-send every set value, shut down: 4 once passed to the
 * device, also when the device failed it (which only the diagnostics
 * show). _QxVmuIonModeShutdown shuts the older device down for an ion-mode
 * change (4, nothing to do for the others). */
QX_EXPORT int32_t _QxVmuInitialize(void);
QX_EXPORT int32_t _QxVmuSetAllVoltages(void);
QX_EXPORT int32_t _QxVmuShutdown(void);
QX_EXPORT int32_t _QxVmuIonModeShutdown(void);
/* status: bit 0 linked, 1 initialised, 2 shut down, 3 ion-mode change
 * possible now, 4 ion-mode change supported, bits 5-6 the ion mode (0
 * inconsistent, 1 undetermined, 2 positive, 3 negative). */
QX_EXPORT int32_t _QxVmuGetStatus(uint32_t* status);
/* ionMode: 0 positive, 1 negative; needs status bit 3 (else 5). May take
 * a few seconds (the supply passes through shut-down). */
QX_EXPORT int32_t _QxVmuChangeIonMode(int32_t ionMode);
/* filament: 0 or 1 (else 6); -1 while unknown. */
QX_EXPORT int32_t _QxVmuGetActiveFilament(int32_t* filament);
QX_EXPORT int32_t _QxVmuSetActiveFilament(int32_t filament);

/* ---- CANopen (networked device only) ---------------------------------------
 * The network-management state of a module's node (255 when it cannot be
 * had), a command to it (1 start, 2 stop, 128 pre-operational, 129 reset
 * node, 130 reset communication; others 6), and a process-data message of
 * at most 8 bytes (5 for more, or for null data). */
QX_EXPORT int32_t _QxVmuGetNmtState(int32_t moduleCode, uint32_t* nmtState);
QX_EXPORT int32_t _QxVmuSetNmtCmd(int32_t moduleCode, int32_t nmtCmd);
QX_EXPORT int32_t _QxVmuSendPdo(uint32_t cobId, uint32_t nbrBytes, const uint8_t* data);

/* ---- Set files -----------------------------------------------------------
 * The older device's set file is an ini file; the networked device's is
 * JSON, in the SDO form (the set SDOs with their device integers,
 * _QxVmuSaveSetFile) or the RC form (the ion mode, the values by module code
 * and values of the recorder's registered data sources,
 * _QxVmuSaveSetFileRc). The login variant keeps none: saving gives 4
 * without a file, loading 4 without reading. Every save writes the whole
 * file beside its place and renames it over the old one: a save that fails
 * (5) leaves the old file as it was.
 *
 * Loading sends the file's values to the device. blackList: codes to leave
 * out; whiteList: the only codes to set (not both at once: 5); a count
 * above 0 needs its list. rdsNames: nbrRdsNames entries of 256 bytes; only
 * the data sources named there (texts of at least 2 characters beginning
 * with "/") get the values an RC-form file stores for them. 3 for a missing
 * file; 13 when an RC-form file stores another ion mode than the device's
 * (nothing set); 5 for a file that is no set file or a write that failed.
 * The ini load answers 9 when a module of the file is unknown or absent. */
QX_EXPORT int32_t _QxVmuLoadSetFile(const char* setFile);
QX_EXPORT int32_t _QxVmuLoadSetFile2(const char* setFile, const int32_t* blackList, int32_t nbrBlackList,
                                     const int32_t* whiteList, int32_t nbrWhiteList);
QX_EXPORT int32_t _QxVmuLoadSetFile3(const char* setFile, const int32_t* blackList, int32_t nbrBlackList,
                                     const int32_t* whiteList, int32_t nbrWhiteList, const char* rdsNames,
                                     int32_t nbrRdsNames);
QX_EXPORT int32_t _QxVmuSaveSetFile(const char* setFile);
/* 5 for the older device. */
QX_EXPORT int32_t _QxVmuSaveSetFileRc(const char* setFile);
/* Work on an RC-form file alone; no link needed.
 * _QxVmuSaveRdsToSetFileRc stores element elementIndices[k] of the data
 * source at location with the value elementValues[k] (null: the source's
 * current values; the elements must be settable and the recorder running,
 * else 0) in the existing file, updating the pairs it has and appending the
 * others: 4; 5 bad arguments or a file that cannot be written; 3 no file or
 * no JSON array in it; 10 the source's size cannot be read; 6 an index
 * outside the source or its pending-changes flag; 11 an element that is not
 * settable.
 * _QxVmuQuerySetFileRc reads one item: itemType "RC" (value of module code
 * index), "IM" (ion mode: 0.0 positive, 1.0 negative) or a data-source
 * location beginning with "/" (value of element index): 4; 7 not in the
 * file; 10 another item type, or a location the file lacks; 3 no file or no
 * JSON array in it; 5 bad arguments. It never initialises the library. */
QX_EXPORT int32_t _QxVmuSaveRdsToSetFileRc(const char* setFile, const char* location, int32_t nbrElements,
                                           const int32_t* elementIndices, const double* elementValues);
QX_EXPORT int32_t _QxVmuQuerySetFileRc(const char* setFile, const char* itemType, int32_t index, double* value);

#endif /* SORVIK_VMU_H_ */
