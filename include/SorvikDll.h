/* SorvikDll: the acquisition interface to the recorder SorvikRec and the
 * power-supply client.
 *
 * Every function returns its status as a QxRetVal (32-bit int) unless noted.
 * Nearly every function initialises the library on first use; a caller may
 * also call _QxInitializeDll once at start and _QxCleanupDll once at the end
 * (the latter while no other thread of the process calls the library).
 *
 * Usable from C and C++. */
#ifndef SORVIK_DLL_H_
#define SORVIK_DLL_H_

#include <stdbool.h>
#include <stdint.h>

#include "QxExport.h"
#include "QxRetVal.h"
#include "SorvikRecords.h"
#include "SorvikVmu.h"

/* Creates or opens the named objects shared with the recorder and starts the
 * library's update thread. 4 when it initialised the library; 5 when it was
 * already initialised (nothing changes) or could not be initialised. */
QX_EXPORT int32_t _QxInitializeDll(void);

/* Stops the update thread, unmaps what the library mapped and closes the
 * named objects. The next call of another function initialises again. */
QX_EXPORT void _QxCleanupDll(void);

/* True while the recorder runs. */
QX_EXPORT bool _QxSorvikRunning(void);

/* True while the recorder runs and an acquisition is active. */
QX_EXPORT bool _QxDaqActive(void);

/* Copies the recorder's whole shared descriptor into *descriptor.
 * 4 copied; 0 recorder not running; 5 null pointer or copy failed. */
QX_EXPORT int32_t _QxGetDescriptor(SharedMemoryDescriptor* descriptor);

/* ---- Recorder commands ----------------------------------------------------
 * Each command sets a request event of the recorder and waits until the
 * recorder has served it. Common codes: 0 recorder not running; 1 refused
 * while an acquisition is active; 2 refused without an active acquisition;
 * 5 error (also: a text argument null or too long, or the request could not
 * be sent); 8 the recorder did not serve the request in time; 4 success.
 * Most waits are bounded by the API time-out (_QxSetTimeout). */

/* Acquisition control. Start returns once the recorder reset its request
 * (no sooner than 100 ms); stop once the acquisition has ended; continue
 * needs a recorder waiting for a manual continue (else 5). Close returns
 * once the recorder has gone. */
QX_EXPORT int32_t _QxStartAcquisition(void);
QX_EXPORT int32_t _QxStopAcquisition(void);
QX_EXPORT int32_t _QxContinueAcquisition(void);
QX_EXPORT int32_t _QxCloseSorvikRec(void);

/* Loads / saves the recorder's settings file. Null or empty names
 * "QxApiTmpIni.ini". At most 254 characters, else 5. 3 when a load names a
 * file that does not exist (or the recorder could not load it), or a save
 * names a folder that does not exist. */
QX_EXPORT int32_t _QxLoadIniFile(const char* iniFileName);
QX_EXPORT int32_t _QxSaveIniFile(const char* iniFileName);

/* Opens one of the recorder's configuration windows; does not wait. */
QX_EXPORT int32_t _QxShowConfigWindow(int32_t configWindowIndex);
QX_EXPORT int32_t _QxShowDaqWindow(void);
QX_EXPORT int32_t _QxShowBasicTiming(void);
QX_EXPORT int32_t _QxShowAdvTiming(void);
QX_EXPORT int32_t _QxShowFilesPaths(void);
QX_EXPORT int32_t _QxShowMassCalib(void);
QX_EXPORT int32_t _QxShowHdf5Config(void);

/* Entries of the current data file, during an acquisition. Texts of at most
 * 254 characters (attribute names 126). The attribute exports give 5 when
 * no data file is open or the recorder could not add the attribute. */
QX_EXPORT int32_t _QxAddLogEntry(const char* logEntryText, uint64_t logEntryTime);
QX_EXPORT int32_t _QxAddAttributeInt(const char* object, const char* attributeName, int32_t value);
QX_EXPORT int32_t _QxAddAttributeDouble(const char* object, const char* attributeName, double value);
QX_EXPORT int32_t _QxAddAttributeString(const char* object, const char* attributeName, const char* value);

/* The variable-memories table: nbrSteps steps, step i beginning at buffer
 * stepAtBuf[i] with nbrMemories[i] memories (arrays may be null for 0 steps). */
QX_EXPORT int32_t _QxConfigVarNbrMemories(bool enable, int32_t nbrSteps, const int32_t* stepAtBuf,
                                          const int32_t* nbrMemories);

/* Digitiser initialisation (waits up to 8 s) and automatic set-up (10 s). */
QX_EXPORT int32_t _QxInitializeDaqDevice(void);
QX_EXPORT int32_t _QxAutoSetupDaqDevice(void);

/* On-demand mass calibration: action 0 arms, 1 executes (else 10). 5 unless
 * the recorder's recalibration setting allows it. */
QX_EXPORT int32_t _QxOnDemandMassCalibration(int32_t action);

/* Keeps the current data file open (true) or allows closing it (false);
 * 3 when no data file is open. */
QX_EXPORT int32_t _QxKeepFileOpen(bool keepOpen);

/* Digital signals, during an acquisition. The start signal is a 10 ms pulse.
 * Output 4: a pulse of `width` ms (>= 1) after `delay` ms (>= 0), else 6;
 * or a level (0 low, other high). */
QX_EXPORT int32_t _QxSendDioStartSignal(void);
QX_EXPORT int32_t _QxIssueDio4Pulse(int32_t delay, int32_t width);
QX_EXPORT int32_t _QxSetDio4State(int32_t state);

/* State queries. The recorder waits for a manual continue (does not
 * initialise the library); and, false outside an acquisition: the digital
 * start delay runs, the detector saturates, the recorder waits for the
 * digital start signal. */
QX_EXPORT bool _QxManualContinueNeeded(void);
QX_EXPORT bool _QxDioStartDelayActive(void);
QX_EXPORT bool _QxSaturationWarning(void);
QX_EXPORT bool _QxWaitingForDioStartSignal(void);

/* Pointers into the acquisition buffers, mapping them if needed (7 when they
 * cannot be mapped). With keepMapped the buffers stay mapped, and the
 * pointers valid, until _QxReleaseSharedMemory or the next start. */
QX_EXPORT int32_t _QxGetSharedMemory(SharedMemoryPointers* pointers, bool keepMapped);
QX_EXPORT int32_t _QxReleaseSharedMemory(void);

/* Waits up to `timeout` ms (>= 0, else 5) for new data of the running
 * acquisition (8 when none came), then fills the descriptor and the
 * pointers when given. With waitForEventReset it also waits until the
 * recorder clears its data signal: 8 when the whole call took longer than
 * `timeout`. */
QX_EXPORT int32_t _QxWaitForNewData(int32_t timeout, SharedMemoryDescriptor* descriptor, SharedMemoryPointers* pointers,
                                    bool waitForEventReset);
/* Waits until the running acquisition ends: 4; 8 after `timeout` ms. */
QX_EXPORT int32_t _QxWaitForEndOfAcquisition(int32_t timeout);

/* ---- Live data readers ----------------------------------------------------
 * Copies of the running acquisition's buffers into caller arrays, sized by
 * the descriptor (_QxGetDescriptor): NbrSamples, NbrSegments, NbrPeaks.
 * Common codes: 0 recorder not running; 2 buffers not mappable without an
 * acquisition; 5 null array, buffers or view absent, the descriptor and the
 * mapped buffers disagree, or the spectrum lock not had within 500 ms;
 * 6 an index out of range; 7 not available at the recorder's processing
 * level; 4 success. On a failure the caller's array is left unchanged.
 * The functions whose names end in 2 read the second spectrum. */

/* The sum spectrum: NbrSamples doubles; with normalize divided by the
 * number of waveforms summed so far. */
QX_EXPORT int32_t _QxGetSumSpectrumFromShMem(double* spectrum, bool normalize);
QX_EXPORT int32_t _QxGetSumSpectrumFromShMem2(double* spectrum, bool normalize);

/* Buffer bufIndex summed over segments segStartIndex..segEndIndex:
 * NbrSamples floats; with normalize divided by the waveforms per segment and
 * the number of segments. Segment indices -1, -1 (first spectrum only): the
 * whole buffer, NbrSegments * NbrSamples floats as stored. */
QX_EXPORT int32_t _QxGetTofSpectrumFromShMem(float* spectrum, int32_t segStartIndex, int32_t segEndIndex,
                                             int32_t bufIndex, bool normalize);
QX_EXPORT int32_t _QxGetTofSpectrumFromShMem2(float* spectrum, int32_t segStartIndex, int32_t segEndIndex,
                                              int32_t bufIndex, bool normalize);

/* Peak values of buffer bufIndex summed over the segment range: NbrPeaks
 * floats; masses (may be null): the peaks' masses, NbrPeaks floats. */
QX_EXPORT int32_t _QxGetStickSpectrumFromShMem(float* sticks, float* masses, int32_t segStartIndex, int32_t segEndIndex,
                                               int32_t bufIndex);
QX_EXPORT int32_t _QxGetStickSpectrumFromShMem2(float* sticks, float* masses, int32_t segStartIndex,
                                                int32_t segEndIndex, int32_t bufIndex);

/* The x axis, NbrSamples doubles, by axisType: 0 sample index; 1 mass
 * (clipped at maxMass unless it is 0.0); 2 time of flight in microseconds;
 * 3 frequency in kHz; -1 and -2 the same with the second calibration; other
 * types 6. unitLabel (64 bytes, may be null) receives the unit text; the
 * time-of-flight unit "TOF (\xB5s)" holds the single byte 0xB5. */
QX_EXPORT int32_t _QxGetSpecXaxisFromShMem(double* axis, int32_t axisType, char* unitLabel, double maxMass);

/* One peak's value in each segment of buffer bufIndex (NbrSegments floats),
 * or with peakIndex -1 the buffer's whole NbrSegments * NbrPeaks block. */
QX_EXPORT int32_t _QxGetSegmentProfileFromShMem(float* profile, int32_t peakIndex, int32_t bufIndex);
QX_EXPORT int32_t _QxGetSegmentProfileFromShMem2(float* profile, int32_t peakIndex, int32_t bufIndex);

/* The time stamp of buffer bufIndex of write writeIndex. */
QX_EXPORT int32_t _QxGetBufTimeFromShMem(double* bufTime, int32_t bufIndex, int32_t writeIndex);

/* Record peakIndex of the recorder's peak table. */
QX_EXPORT int32_t _QxGetPeakParameters(PeakParameter* peak, int32_t peakIndex);

/* Asks the recorder for segment profiles of nbrWindows windows
 * [windowStart[k], windowEnd[k]] of buffer bufIndex, built from its event
 * data, and adds them into profiles (nbrWindows * NbrSegments floats) and,
 * when spectrum is not null, its spectrum into spectrum (NbrSamples floats).
 * 2 without an acquisition; 5 null arrays; 6 negative nbrWindows or bufIndex
 * out of range; 8 the recorder did not answer in time; the recorder's own
 * failure code when it could not build them (arrays unchanged). */
QX_EXPORT int32_t _QxGenerateSegmentProfilesFromEventData(int32_t nbrWindows, const double* windowStart,
                                                          const double* windowEnd, int32_t bufIndex, float* profiles,
                                                          bool optionFlag, float* spectrum);

/* The API time-out in ms (initially 500; values below 1 become 1). */
QX_EXPORT void _QxSetTimeout(int32_t timeout);
QX_EXPORT int32_t _QxGetTimeout(void);

/* The library's version, 1.991395. */
QX_EXPORT double _QxGetDllVersion(void);

/* ---- User data and registered data sources ---------------------------------
 * A location names a source (a text; at most 254 characters where it is sent
 * to the recorder, else 5). Descriptions are 256-byte fields, arrays laid out
 * as char[n][256]. Lists use an in/out count: 9 with the real count when
 * the caller's differs. */

/* Hands nbrRows rows of nbrElements doubles (row after row) to the recorder
 * for its open data file, in chunks of up to 3 rows; descriptions may be
 * null. 6 nbrRows < 1 or nbrElements outside 1..0xFFFFF; 2 no acquisition;
 * 3 no data file open; otherwise the status of the first chunk that failed,
 * or 4. */
QX_EXPORT int32_t _QxAddUserData(const char* location, int32_t nbrElements, const char* description, const double* data,
                                 int32_t compressionLevel);
QX_EXPORT int32_t _QxAddUserDataMultiRow(const char* location, int32_t nbrElements, int32_t nbrRows,
                                         const char* description, const double* data, int32_t compressionLevel);

/* Registers a data source that the recorder stores once per buffer, once per
 * write, or not at all. nbrElements 1..65535 and compressionLevel 0..255,
 * else 5; 1 during an acquisition; 8 when the recorder did not take the
 * registration in time. */
QX_EXPORT int32_t _QxRegisterUserDataBuf(const char* location, int32_t nbrElements, const char* description,
                                         int32_t compressionLevel);
QX_EXPORT int32_t _QxRegisterUserDataWrite(const char* location, int32_t nbrElements, const char* description,
                                           int32_t compressionLevel);
QX_EXPORT int32_t _QxRegisterUserDataNoStore(const char* location, int32_t nbrElements, const char* description);
/* Removes a source; 1 during an acquisition. */
QX_EXPORT int32_t _QxUnregisterUserData(const char* location);

/* The registered sources: location char[n][256], element count and type per
 * source, n = *arrayLength in and out. */
QX_EXPORT int32_t _QxGetRegUserDataSources(int32_t* arrayLength, char* location, int32_t* nbrElements, int32_t* type);
/* A source's descriptions (char[n][256], n = *nbrElements in and out);
 * 7 when the recorder knows none. */
QX_EXPORT int32_t _QxGetRegUserDataDesc(const char* location, int32_t* nbrElements, char* description);

/* A registered source's values, read and written directly under the
 * source's mutex. 3 (readers) or 5 (others): no such source; 6 a count or
 * index outside the source; 8 the source's mutex was not had in time. */
QX_EXPORT int32_t _QxUpdateUserData(const char* location, int32_t nbrElements, const double* data);
QX_EXPORT int32_t _QxReadRegUserData(const char* location, int32_t nbrElements, double* data);
QX_EXPORT int32_t _QxQueryRegUserDataSize(const char* location, int32_t* nbrElements);
/* The allowed range "[min;max]" at the end of an element's description;
 * 7 when it has none. */
QX_EXPORT int32_t _QxGetRegUserDataTargetRange(const char* location, int32_t elementIndex, double* min, double* max);
/* Sets one element of a settable source (its last element is the
 * "pending changes flag") within its range, else 5. Waits up to the API
 * time-out for an earlier change to be taken (8), and with blockTime > 0 up
 * to blockTime ms for this one to be taken (8). */
QX_EXPORT int32_t _QxSetRegUserDataTarget(const char* location, int32_t elementIndex, double elementValue,
                                          int32_t blockTime);

/* ---- Named acquisition parameters ----------------------------------------
 * The recorder's settings by name, with text values ("true"/"false" for
 * booleans). Names of at most 126 characters, values of at most 254.
 *
 * Sets (refused with 1 during an acquisition): 4 the recorder holds the
 * value; 9 it took an adjusted value; 10 null or too long name, or a name
 * the recorder does not know; 11 null or too long value, or the recorder
 * refused it; 8 the recorder did not answer in time; 0 recorder not running;
 * 5 the request could not be sent. Typed sets send int32/int64 in decimal,
 * float with 6 and double with 17 significant digits. */
QX_EXPORT int32_t _QxSetDaqParameter(const char* name, const char* value);
QX_EXPORT int32_t _QxSetDaqParameterInt(const char* name, int32_t value);
QX_EXPORT int32_t _QxSetDaqParameterBool(const char* name, bool value);
QX_EXPORT int32_t _QxSetDaqParameterFloat(const char* name, float value);
QX_EXPORT int32_t _QxSetDaqParameterInt64(const char* name, int64_t value);
QX_EXPORT int32_t _QxSetDaqParameterDouble(const char* name, double value);

/* The value text, or "QxDaqRecNotRunning", "QxInvalidParameter" (null, too
 * long or unknown name) or "QxTimeout" (no answer in time, or the answer
 * could not be read). The text lives in a buffer of the calling thread,
 * valid until that thread's next call of this function. */
QX_EXPORT const char* _QxGetDaqParameter(const char* name);
/* The value parsed as the type; 0 (false) for any failure. Bool is true only
 * for the text "true". */
QX_EXPORT int32_t _QxGetDaqParameterInt(const char* name);
QX_EXPORT bool _QxGetDaqParameterBool(const char* name);
QX_EXPORT float _QxGetDaqParameterFloat(const char* name);
QX_EXPORT int64_t _QxGetDaqParameterInt64(const char* name);
QX_EXPORT double _QxGetDaqParameterDouble(const char* name);
/* The value through a pointer: 4 stored; 0 recorder not running; 10 invalid
 * parameter; 8 time-out; 11 the value does not parse as the type ("true" or
 * "false" for bool); 5 null pointer. Only 4 writes *value. The string form
 * writes at most 254 characters and a NUL into 256 bytes. */
QX_EXPORT int32_t _QxGetDaqParameterIntRef(const char* name, int32_t* value);
QX_EXPORT int32_t _QxGetDaqParameterBoolRef(const char* name, bool* value);
QX_EXPORT int32_t _QxGetDaqParameterFloatRef(const char* name, float* value);
QX_EXPORT int32_t _QxGetDaqParameterInt64Ref(const char* name, int64_t* value);
QX_EXPORT int32_t _QxGetDaqParameterDoubleRef(const char* name, double* value);
QX_EXPORT int32_t _QxGetDaqParameterStringRef(const char* name, char* value);

/* ---- Mass-calibration transfer -------------------------------------------
 * The recorder's calibration of the first (no suffix) or second ("2") spectrum:
 * law `mode`, nbrParams parameters p (at most 16), and nbrPoints points
 * (mass, tof in samples, weight, and with "Ex" a label block of nbrPoints x
 * 256 bytes, label k at byte 256 * k, NUL-terminated).
 *
 * Set: weight may be null (all 1.0), label too (empty labels). 4 sent;
 * 1 during an acquisition; 5 a needed array null, a negative count or more
 * than 16 parameters; 8 the recorder did not answer in time; 0 recorder not
 * running. */
QX_EXPORT int32_t _QxSetMassCalib(int32_t mode, int32_t nbrParams, const double* p, int32_t nbrPoints,
                                  const double* mass, const double* tof, const double* weight);
QX_EXPORT int32_t _QxSetMassCalibEx(int32_t mode, int32_t nbrParams, const double* p, int32_t nbrPoints,
                                    const double* mass, const double* tof, const double* weight, const char* label);
QX_EXPORT int32_t _QxSetMassCalib2(int32_t mode, int32_t nbrParams, const double* p, int32_t nbrPoints,
                                   const double* mass, const double* tof, const double* weight);
QX_EXPORT int32_t _QxSetMassCalib2Ex(int32_t mode, int32_t nbrParams, const double* p, int32_t nbrPoints,
                                     const double* mass, const double* tof, const double* weight, const char* label);

/* Get, also during an acquisition: *nbrParams and *nbrPoints are in/out
 * counts (ask with 0 and null arrays, allocate, ask again); mode and label may
 * be null. With *nbrParams >= 1, p and mode given, *nbrPoints 0 and null point
 * arrays, only mode and parameters are read (no points): 9 when the real
 * count differs from *nbrParams. Otherwise 9 when a count was too small (the
 * real counts are stored, the arrays get what fits), else 4. 5 a count
 * pointer or a needed array null, or the calibration could not be read;
 * 8 the recorder did not answer in time (counts, mode and points unwritten);
 * 0 recorder not running. */
QX_EXPORT int32_t _QxGetMassCalib(int32_t* mode, int32_t* nbrParams, double* p, int32_t* nbrPoints, double* mass,
                                  double* tof, double* weight);
QX_EXPORT int32_t _QxGetMassCalibEx(int32_t* mode, int32_t* nbrParams, double* p, int32_t* nbrPoints, double* mass,
                                    double* tof, double* weight, char* label);
QX_EXPORT int32_t _QxGetMassCalib2(int32_t* mode, int32_t* nbrParams, double* p, int32_t* nbrPoints, double* mass,
                                   double* tof, double* weight);
QX_EXPORT int32_t _QxGetMassCalib2Ex(int32_t* mode, int32_t* nbrParams, double* p, int32_t* nbrPoints, double* mass,
                                     double* tof, double* weight, char* label);

/* Sets the recorder up for a single-ion measurement of its digitiser and
 * stores the digitiser's bit count (8, 10, 14 or 16) and whether its signal
 * is negative. 4 done; 1 during an acquisition; 5 null pointer, a digitiser
 * without single-ion set-up, or a sample count or period of 0. */
QX_EXPORT int32_t _QxConfigureForSingleIonMeasurement(int32_t* nbrBits, bool* negativeSignal);

#endif /* SORVIK_DLL_H_ */
