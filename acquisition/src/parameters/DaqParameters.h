// Named acquisition parameters: the recorder's settings, read and written by
// name with text values ("NbrWaveforms" = "1", "UseMaxBlockFreq" = "false").
//
// A set writes the name and the value into the request mailbox, sets
// "SORVIKSetAcquisitionParameter" and reads back what the recorder left: its
// echo of the name (it echoes only names it knows) and the value it now
// holds. A get writes the name, sets "SORVIKGetAcquisitionParameter" and
// reads the value. Both hold the RC mutex for the whole exchange and poll in
// 5 ms steps up to the API time-out.
//
// The typed functions here are what the _QxSetDaqParameter... and
// _QxGetDaqParameter... exports run; other parts of the library call them
// directly.
//
// Thread-safety: every function may be called from any thread; requests of
// all threads and client processes are serialised by the RC mutex.
#ifndef SORVIK_ACQUISITION_DAQ_PARAMETERS_H_
#define SORVIK_ACQUISITION_DAQ_PARAMETERS_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace sorvik::acquisition {

// The reply texts that stand for failures of a get.
inline constexpr const char* kReplyRecorderNotRunning = "QxDaqRecNotRunning";
inline constexpr const char* kReplyInvalidParameter = "QxInvalidParameter";
inline constexpr const char* kReplyTimeout = "QxTimeout";

// Longest name and value (characters) that fit the mailbox fields.
inline constexpr size_t kMaxParameterNameChars = 126;
inline constexpr size_t kMaxParameterValueChars = 254;
// Size of a caller's text buffer for a reply (with its NUL).
inline constexpr size_t kParameterReplySize = 256;

// Sets parameter `name` to `value`. Returns QxRecorderNotRunning;
// QxAcquisitionActive while an acquisition is active (nothing sent);
// QxInvalidParameter null or too long name, or the recorder does not know the
// name; QxInvalidValue null or too long value, or the recorder refused the
// value (left it empty); QxTimeout RC mutex not had or the recorder did not
// serve in time (logged; the request is withdrawn); QxValueAdjusted the
// recorder took an adjusted value; QxError the request could not be written or
// sent; QxSuccess the recorder holds `value`. When the reply cannot be read
// back the result is QxSuccess.
int32_t SetDaqParameter(const char* name, const char* value);

// SetDaqParameter with the value formatted: decimal (Int, Int64); general
// notation with 6 significant digits (Float) or 17 (Double); "true" or
// "false" (Bool).
int32_t SetDaqParameterInt(const char* name, int32_t value);
int32_t SetDaqParameterInt64(const char* name, int64_t value);
int32_t SetDaqParameterFloat(const char* name, float value);
int32_t SetDaqParameterDouble(const char* name, double value);
int32_t SetDaqParameterBool(const char* name, bool value);

// The outcome of a get: the value text (at most 254 characters), or one of
// the three failure texts: kReplyRecorderNotRunning (library not usable or
// recorder absent), kReplyInvalidParameter (null or too long name, or a name
// the recorder does not know), kReplyTimeout (RC mutex not had, request not
// served in time, or the request or its reply could not be exchanged).
// A failed exchange never yields an earlier reply.
struct DaqParameterReply {
  std::string text;
  // True when the RC mutex could not be had (nothing was sent).
  bool rcBusy = false;
};
DaqParameterReply GetDaqParameter(const char* name);

// The get's text parsed as the type; 0 when it does not parse (so every
// failure text gives 0). Bool: true only for the whole text "true".
int32_t GetDaqParameterInt(const char* name);
int64_t GetDaqParameterInt64(const char* name);
float GetDaqParameterFloat(const char* name);
double GetDaqParameterDouble(const char* name);
bool GetDaqParameterBool(const char* name);

// Gets with a status. A failure text gives QxRecorderNotRunning,
// QxInvalidParameter or QxTimeout, `out` unchanged. Otherwise the numbers parse
// the text (text after the number does not matter): success stores it in *out
// and gives QxSuccess, failure gives QxInvalidValue with *out unchanged. Bool:
// "true" / "false" store and give QxSuccess, any other text QxInvalidValue.
// String: copies the text (at most 254 characters and a NUL) into `out`, 256
// bytes, and gives QxSuccess. A null `out` gives QxError before anything is
// sent.
int32_t GetDaqParameterIntRef(const char* name, int32_t* out);
int32_t GetDaqParameterInt64Ref(const char* name, int64_t* out);
int32_t GetDaqParameterFloatRef(const char* name, float* out);
int32_t GetDaqParameterDoubleRef(const char* name, double* out);
int32_t GetDaqParameterBoolRef(const char* name, bool* out);
int32_t GetDaqParameterStringRef(const char* name, char* out);

}  // namespace sorvik::acquisition

#endif  // SORVIK_ACQUISITION_DAQ_PARAMETERS_H_
