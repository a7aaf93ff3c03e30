// User data for the recorder's data file, and the registry of data sources:
// the bodies of _QxAddUserData(MultiRow), the three _QxRegisterUserData...
// exports, _QxUnregisterUserData, _QxGetRegUserDataSources and
// _QxGetRegUserDataDesc. All of them talk to the recorder through the
// request round trip (RequestRoundTrip.h), holding the RC mutex for each
// exchange (the add call per chunk of rows); _QxGetRegUserDataDesc reads a
// source's descriptions straight from its description block when the
// source's mutex exists.
//
// Rows travel through two page-file mappings of fixed names shared by all
// client processes; they are made, sized and filled only while the RC mutex
// is held, and removed before it is released.
//
// Texts: a location sent to the recorder holds at most 254 characters (a longer
// or null location is refused with QxError, nothing sent); descriptions are
// 256-byte fields, caller arrays char[n][256].
//
// Thread-safety: every function may be called from any thread.
#ifndef SORVIK_ACQUISITION_USER_DATA_REGISTRY_H_
#define SORVIK_ACQUISITION_USER_DATA_REGISTRY_H_

#include <cstdint>

namespace sorvik::acquisition {

inline constexpr const char* kUserDataRowMappingName = "SORVIKSharedMemoryUserData";
inline constexpr const char* kUserDataRowDescriptionMappingName = "SORVIKSharedMemoryUserDataDescriptor";
// Rows per add request.
inline constexpr int32_t kUserDataRowsPerChunk = 3;
inline constexpr int32_t kMaxUserDataElements = 0xFFFFF;
// Largest element count and compression level a register word can carry.
inline constexpr int32_t kMaxRegisteredElements = 0xFFFF;
// Most sources a listing follows. Each source costs one round trip to the
// recorder, so a larger count announced by the recorder is refused rather
// than followed item by item.
inline constexpr int32_t kMaxListedSources = 0xFFFF;
inline constexpr int32_t kMaxCompressionLevel = 0xFF;

// How the recorder stores a registered source.
enum class UserDataKind : int32_t { kPerBuffer = 0, kPerWrite = 1, kNotStored = 2 };

// The register word: (compressionLevel << 16) + (kind << 24) + nbrElements,
// negated when no descriptions follow.
// REQUIRES: 1 <= nbrElements <= 0xFFFF, 0 <= compressionLevel <= 0xFF.
int32_t RegisterWord(int32_t nbrElements, int32_t compressionLevel, UserDataKind kind, bool withDescriptions);

// Hands nbrRows rows of nbrElements doubles (row after row) to the recorder for
// its current data file, in chunks of up to 3 rows, in order. QxError null data
// (logged); QxOutOfBounds nbrRows below 1 or nbrElements outside 1 .. 0xFFFFF;
// QxRecorderNotRunning; QxAcquisitionInactive without an acquisition; QxError
// null or too long location, or the mailbox could not be read; QxFileNotFound
// no data file open. Then per chunk: QxTimeout the RC mutex not had; QxError a
// row mapping could not be made, the mailbox not written or read, or the
// recorder did not answer in time (logged); else the recorder's answer. The
// call stops at the first chunk that does not give QxSuccess and returns its
// status (earlier chunks are stored); QxSuccess when every chunk gave
// QxSuccess.
int32_t AddUserDataMultiRow(const char* location, int32_t nbrElements, int32_t nbrRows, const char* description,
                            const double* data, int32_t compressionLevel);

// Registers a source: the recorder then makes its mutex and blocks
// (RegUserDataSource.h). One hand-shake for the word, then one per description
// when descriptions are given (a counted exchange, requests/OwedHandshakes.h).
// QxError nbrElements below 1 or above 0xFFFF, compressionLevel outside
// 0 .. 255, or a null or too long location; QxRecorderNotRunning (also when
// the recorder ended or was replaced meanwhile); QxAcquisitionActive while
// an acquisition is active; QxTimeout RC mutex not had, what an earlier
// exchange owed could not be paid, or a hand-shake the recorder did not
// serve in time (logged; the call ends there, and the descriptions it did
// not send are owed to the recorder as blank ones); QxError mailbox or
// event failure; QxSuccess.
int32_t RegisterUserData(const char* location, int32_t nbrElements, const char* description, int32_t compressionLevel,
                         UserDataKind kind);

// Removes a source. QxRecorderNotRunning; QxAcquisitionActive while an
// acquisition is active; QxError null or too long location; QxTimeout RC mutex
// not had or no answer in time; QxSuccess.
int32_t UnregisterUserData(const char* location);

// Lists the registered sources into three parallel arrays (location
// char[n][256], element count, type) with the in/out length *arrayLength.
// A counted exchange (requests/OwedHandshakes.h).
// QxRecorderNotRunning (also when the recorder ended or was replaced
// meanwhile: nothing is delivered); QxError null arrayLength, or
// *arrayLength >= 1 with a null array; QxTimeout RC mutex not had, what an
// earlier exchange owed could not be paid, or the exchange took longer than
// the API time-out (logged; the sources not asked for are owed to the
// recorder); QxError a count from the recorder outside 0 .. kMaxListedSources
// (logged; no source is asked for). With a null array: *arrayLength = number
// of sources, QxValueAdjusted. Otherwise copies as many as fit: QxSuccess
// when *arrayLength was the number of sources, else stores it and gives
// QxValueAdjusted.
int32_t GetRegUserDataSources(int32_t* arrayLength, char* location, int32_t* nbrElements, int32_t* type);

// The descriptions of one source into description (char[n][256]) with the
// in/out count *nbrElements: read from the source's description block when its
// mutex exists, else asked from the recorder. QxRecorderNotRunning; QxError
// null nbrElements or location, or *nbrElements not 0 with null description;
// direct: QxError mutex not had within 1000 ms or block not readable (logged),
// QxRecorderNotRunning the recorder ended during the wait for the mutex;
// asking (counted as the sources are): QxError location too long or mailbox
// not written, QxTimeout RC mutex not had, an earlier debt not paid or no
// answer in time, QxRecorderNotRunning the recorder ended or was replaced
// meanwhile, QxNoData the recorder knows no descriptions, QxError a count
// above kMaxRegisteredElements (logged; none is asked for).
// Delivery: null description: *nbrElements = count, QxValueAdjusted; else
// copies as many as fit (at most 254 characters each): QxSuccess when
// *nbrElements was the count, else stores it and gives QxValueAdjusted.
int32_t GetRegUserDataDesc(const char* location, int32_t* nbrElements, char* description);

}  // namespace sorvik::acquisition

#endif  // SORVIK_ACQUISITION_USER_DATA_REGISTRY_H_
