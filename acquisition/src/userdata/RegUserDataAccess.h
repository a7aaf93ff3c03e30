// Direct access to a registered data source's value block (see
// RegUserDataSource.h), without any request to the recorder: the bodies of
// _QxUpdateUserData, _QxReadRegUserData, _QxQueryRegUserDataSize,
// _QxGetRegUserDataTargetRange and _QxSetRegUserDataTarget, callable as
// plain functions by other parts of SorvikDll (the power-supply set files).
//
// Each call initialises the library if needed, returns QxRecorderNotRunning
// when the recorder is not present, opens the source's objects by name and
// closes them before it returns. Values are read and written only while holding
// the source's mutex (waited for the API time-out; QxTimeout when it is not
// had), never across a sleep. A null location is refused with QxError.
//
// Settable source: its last element is the pending-changes flag (its
// description is "pending changes flag"); a client writes a target only
// while the flag is 0.0 and raises it to 1.0 in the same hold of the mutex,
// so at most one target change is pending per source.
//
// Thread-safety: every function may be called from any thread.
#ifndef SORVIK_ACQUISITION_REG_USER_DATA_ACCESS_H_
#define SORVIK_ACQUISITION_REG_USER_DATA_ACCESS_H_

#include <cstdint>

namespace sorvik::acquisition {

// Writes all values. QxError null data or a missing object; QxOutOfBounds
// nbrElements is not the source's element count (nothing written); QxTimeout
// mutex not had; QxSuccess after writing data[0 .. n-1].
int32_t UpdateUserData(const char* location, int32_t nbrElements, const double* data);

// Reads the first nbrElements values into data. QxError nbrElements below 1 or
// null data; QxFileNotFound no such source; QxError another failure to open
// (logged); QxTimeout mutex not had; QxOutOfBounds nbrElements above the
// element count (nothing copied); QxSuccess after copying.
int32_t ReadRegUserData(const char* location, int32_t nbrElements, double* data);

// Stores the element count in *nbrElements. QxError null pointer;
// QxFileNotFound no such source; QxError another failure to open (logged);
// QxTimeout mutex not had; QxSuccess.
int32_t QueryRegUserDataSize(const char* location, int32_t* nbrElements);

// Stores the allowed range of element elementIndex (from its description) in
// *min and *max. QxError null min or max (before anything else) or a missing
// object; QxOutOfBounds index outside [0, n); QxNoData the description has no
// valid range (nothing stored); QxSuccess.
int32_t GetRegUserDataTargetRange(const char* location, int32_t elementIndex, double* min, double* max);

// Sets element elementIndex of a settable source to elementValue and raises its
// pending-changes flag. QxError a missing object, a source that is not settable
// (logged), a description without a range, or a value outside it (logged);
// QxOutOfBounds index outside [0, n-1); QxTimeout the mutex not had (logged) or
// the flag still raised after the API time-out (nothing written). With
// blockTimeMs above 0 it then waits that long for the serving side to take the
// change (flag back to 0.0): QxTimeout (logged) when it did not, leaving the
// target and the raised flag in place. QxSuccess otherwise.
int32_t SetRegUserDataTarget(const char* location, int32_t elementIndex, double elementValue, int32_t blockTimeMs);

}  // namespace sorvik::acquisition

#endif  // SORVIK_ACQUISITION_REG_USER_DATA_ACCESS_H_
