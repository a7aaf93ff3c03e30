// The RC form of the networked power supply's set file, worked on as a file
// alone (no power supply needed): adding values of the recorder's
// registered data sources, and reading one item.
//
// The file is one JSON array of {"IonMode": text}, {"RcCode": code,
// "Value": number} and {"RdsName": location, "Values": [[index, value],
// ...]} objects. Member names are found without regard to case; texts are
// compared as written. An element whose members have another JSON type than
// these is passed over, never read as if it had the right one.
//
// Thread-safety: the functions keep no state. Calls on one file at the same
// time are not coordinated: each writes a whole file, the last one decides.
#ifndef SORVIK_POWERSUPPLY_VMU_RC_SET_FILE_H_
#define SORVIK_POWERSUPPLY_VMU_RC_SET_FILE_H_

#include <cstdint>
#include <optional>
#include <string>

#include "QxRetVal.h"

namespace sorvik::powersupply {

// What adding data-source values needs of the recorder's sources: the
// SorvikDll exports of these forms (_QxSorvikRunning,
// _QxQueryRegUserDataSize, _QxGetRegUserDataTargetRange,
// _QxReadRegUserData).
struct DataSourceAccess {
  bool (*recorderRunning)();
  int32_t (*querySize)(const char* location, int32_t* nbrElements);
  int32_t (*targetRange)(const char* location, int32_t elementIndex, double* min, double* max);
  int32_t (*read)(const char* location, int32_t nbrElements, double* data);
};

// Stores `nbrElements` values of the data source `location` in the set file
// `setFile`, which must exist and hold a JSON array: element
// `elementIndices`[k] gets `elementValues`[k], or without `elementValues`
// the source's current value (the element must be settable). Pairs of an
// index the file already has for that location are updated in place, new
// ones appended to that location's "Values"; a location the file lacks is
// appended as a new object at the end. The file is then rewritten whole.
// Returns QxSuccess; QxError for a missing argument, a count below 1, a
// source that cannot be read, or a file that cannot be written (the old
// file stays); QxRecorderNotRunning when values must come from the source
// and the recorder is absent; QxFileNotFound when the file is missing or
// holds no JSON array; QxInvalidParameter when the source's size cannot be
// had; QxOutOfBounds for an index outside the source (its last element, the
// pending-changes flag, included); QxInvalidValue for an element that is
// not settable.
QxRetVal SaveRdsToSetFileRc(const char* setFile, const char* location, int32_t nbrElements,
                            const int32_t* elementIndices, const double* elementValues,
                            const DataSourceAccess& sources);

// Reads one item of the set file `setFile` into `*value`: with `itemType`
// "RC" the value of module code `index`, with "IM" the ion mode (0.0
// positive, 1.0 otherwise), with a location (beginning with "/") the value
// of element `index` of that data source (the last pair of that index wins).
// Returns QxSuccess with `*value` written; QxError for a missing argument
// or an index below 0; QxInvalidParameter for another item type, or a
// location no element of the file carries; QxFileNotFound when the file is
// missing or holds no JSON array; QxNoData when the item is not in the file.
QxRetVal QuerySetFileRc(const char* setFile, const char* itemType, int32_t index, double* value);

// The whole of the file `path` as the set-file readers take it; nullopt
// when it is missing, a folder, or cannot be read.
std::optional<std::string> ReadSetFileText(const std::string& path);

}  // namespace sorvik::powersupply

#endif  // SORVIK_POWERSUPPLY_VMU_RC_SET_FILE_H_
