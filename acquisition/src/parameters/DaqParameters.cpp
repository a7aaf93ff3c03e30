/*
 * Implements reading and writing the recorder's named parameters through the request mailbox,
 * along with the C exports that wrap them. A set goes through RunRequest with a RequestSpec: its
 * check refuses null or over-long fields, its write fills AttributeName and AttributeObject, and
 * its read compares what the recorder echoes with what was sent. A get drives a RequestSession
 * step by step: Begin, Exchange with the name, Conclude, then WithMailbox to read the reply, then
 * Conclude again. Each typed getter parses GetDaqParameter's text, so a failure shows up as zero
 * in the plain getters or as a status in the Ref ones. Each export runs its call inside
 * GuardedExport with a fixed fallback value.
 */
#include "parameters/DaqParameters.h"

#include <cstring>
#include <string>

#include "QxRetVal.h"
#include "SorvikDll.h"
#include "common/NumberText.h"
#include "platform/ExportGuard.h"
#include "requests/RequestRoundTrip.h"

namespace sorvik::acquisition {
namespace {

// strnlen stops at the field size, so a field the recorder left without a NUL still gives at most
// `size` characters.
std::string FieldText(const char* field, size_t size) { return std::string(field, strnlen(field, size)); }

// A reply longer than the caller's buffer allows is cut, as the recorder's
// own buffer would cut it.
std::string Bounded(std::string text) {
  // For example, a 300-character reply keeps only its first 254 characters.
  if (text.size() > kMaxParameterValueChars) text.resize(kMaxParameterValueChars);
  return text;
}

// QxRecorderNotRunning, QxInvalidParameter or QxTimeout for a failure text;
// QxSuccess for a value.
int32_t FailureStatus(const std::string& reply) {
  // Failures are matched by exact text, so a parameter whose real value is one of these texts is
  // reported as that failure.
  if (reply == kReplyRecorderNotRunning) return QxRecorderNotRunning;
  if (reply == kReplyInvalidParameter) return QxInvalidParameter;
  if (reply == kReplyTimeout) return QxTimeout;
  return QxSuccess;
}

// The value starts at zero and the parse outcome is not checked, so any reply FromString rejects
// gives 0.
template <typename T>
T ParsedOrZero(const char* name) {
  T value{};
  FromString(GetDaqParameter(name).text, value);
  return value;
}

// A null `out` is refused before any request is sent. Parsing goes into a local, so *out changes
// only after a successful parse.
template <typename T>
int32_t ParsedRef(const char* name, T* out) {
  if (out == nullptr) return QxError;
  const std::string reply = GetDaqParameter(name).text;
  const int32_t failure = FailureStatus(reply);
  if (failure != QxSuccess) return failure;
  T value{};
  if (!FromString(reply, value)) return QxInvalidValue;
  *out = value;
  return QxSuccess;
}

}  // namespace

int32_t SetDaqParameter(const char* name, const char* value) {
  RequestSpec spec;
  // A set is refused while an acquisition is active. Gets use kNone and are not.
  spec.state = StateRule::kRefuseWhileActive;
  // A name or value cut to fit the field would name another parameter or
  // carry another value, so both are refused instead.
  spec.check = [&](UpdateThread&) -> int32_t {
    // The name is checked first, so a call with both arguments null gives QxInvalidParameter.
    if (name == nullptr) return QxInvalidParameter;
    if (value == nullptr) return QxInvalidValue;
    if (!FitsField(name, kMaxParameterNameChars)) return QxInvalidParameter;
    if (!FitsField(value, kMaxParameterValueChars)) return QxInvalidValue;
    return QxSuccess;
  };
  spec.write = [&](SharedMemoryDescriptor& d) {
    CopyField(d.AttributeName, sizeof d.AttributeName, name);
    CopyField(d.AttributeObject, sizeof d.AttributeObject, value);
    return int32_t{QxSuccess};
  };
  // resetOnTimeout withdraws the request on a time-out, which is why the header says nothing is
  // left pending for a set.
  spec.handshake.event = EventId::kSetAcquisitionParameter;
  spec.handshake.poll = kPoll5;
  spec.handshake.timeoutText = "SorvikDll: Timeout in QxSetDaqParameter function\n";
  spec.handshake.resetOnTimeout = true;
  spec.read = [&](const SharedMemoryDescriptor* d) -> int32_t {
    // A null mailbox means the reply could not be read back, and the set is then counted as done.
    if (d == nullptr) return QxSuccess;
    // The recorder echoes only names it knows, so a different echo means the name is unknown.
    if (FieldText(d->AttributeName, sizeof d->AttributeName) != name) return QxInvalidParameter;
    const std::string held = FieldText(d->AttributeObject, sizeof d->AttributeObject);
    if (held == value) return QxSuccess;
    // For example, sending "3" and reading back "4" gives QxValueAdjusted, while reading back ""
    // means the value was refused and gives QxInvalidValue.
    return held.empty() ? QxInvalidValue : QxValueAdjusted;
  };
  return RunRequest(spec);
}

// The value is formatted by ToString and then goes through the same checks as text, so an
// over-long result is refused as QxInvalidValue.
int32_t SetDaqParameterInt(const char* name, int32_t value) { return SetDaqParameter(name, ToString(value).c_str()); }
int32_t SetDaqParameterInt64(const char* name, int64_t value) { return SetDaqParameter(name, ToString(value).c_str()); }
int32_t SetDaqParameterFloat(const char* name, float value) { return SetDaqParameter(name, ToString(value).c_str()); }
int32_t SetDaqParameterDouble(const char* name, double value) { return SetDaqParameter(name, ToString(value).c_str()); }
int32_t SetDaqParameterBool(const char* name, bool value) { return SetDaqParameter(name, value ? "true" : "false"); }

DaqParameterReply GetDaqParameter(const char* name) {
  UpdateThread* ctx = nullptr;
  // Gets are allowed during an acquisition, unlike sets.
  if (AdmitRequest(StateRule::kNone, &ctx) != QxSuccess) return {kReplyRecorderNotRunning};
  // A name that would be cut is refused before the RC mutex is sought, so nothing is sent.
  if (!FitsField(name, kMaxParameterNameChars)) return {kReplyInvalidParameter};

  RequestSession session(*ctx);
  // Any Begin failure other than recorder-not-running comes back as a time-out with rcBusy set,
  // which tells the export to leave its buffer untouched.
  switch (session.Begin(EventId::kGetAcquisitionParameter)) {
    case QxSuccess:
      break;
    case QxRecorderNotRunning:
      return {kReplyRecorderNotRunning};
    default:
      return {kReplyTimeout, true};
  }
  HandshakeSpec handshake;
  handshake.event = EventId::kGetAcquisitionParameter;
  handshake.poll = kPoll5;
  handshake.timeoutText = "SorvikDll: Timeout in QxGetDaqParameter function\n";
  handshake.resetOnTimeout = true;
  // Without the event object there is nothing to signal, and the get ends as a plain time-out.
  if (TheNamedObjects().Event(handshake.event) == nullptr) return {kReplyTimeout};
  const int32_t sent = session.Exchange(
      [&](SharedMemoryDescriptor& d) { CopyField(d.AttributeName, sizeof d.AttributeName, name); }, handshake);
  // Conclude is checked before `sent`, so a recorder that ended during the exchange reports not
  // running rather than a time-out.
  if (session.Conclude(sent) == QxRecorderNotRunning) return {kReplyRecorderNotRunning};
  if (sent != QxSuccess) return {kReplyTimeout};

  // A reply that cannot be read back is reported as a time-out: the value
  // in the mailbox may belong to another request by now.
  std::string reply = kReplyTimeout;
  session.WithMailbox([&](SharedMemoryDescriptor& d) {
    // The mailbox is shared, so the echoed name is compared again. A mismatch reads as an unknown
    // name.
    if (FieldText(d.AttributeName, sizeof d.AttributeName) == name) {
      reply = Bounded(FieldText(d.AttributeObject, sizeof d.AttributeObject));
    } else {
      reply = kReplyInvalidParameter;
    }
  });
  // Nor is a reply of a recorder that is gone.
  if (session.Conclude(QxSuccess) == QxRecorderNotRunning) return {kReplyRecorderNotRunning};
  return {reply};
}

// Each of these runs one full get, and any failure text parses to 0, the same as an unparsable
// value.
int32_t GetDaqParameterInt(const char* name) { return ParsedOrZero<int32_t>(name); }
int64_t GetDaqParameterInt64(const char* name) { return ParsedOrZero<int64_t>(name); }
float GetDaqParameterFloat(const char* name) { return ParsedOrZero<float>(name); }
double GetDaqParameterDouble(const char* name) { return ParsedOrZero<double>(name); }
// Only the whole text "true" is true. "True", "1" and every failure text give false.
bool GetDaqParameterBool(const char* name) { return GetDaqParameter(name).text == "true"; }

int32_t GetDaqParameterIntRef(const char* name, int32_t* out) { return ParsedRef(name, out); }
int32_t GetDaqParameterInt64Ref(const char* name, int64_t* out) { return ParsedRef(name, out); }
int32_t GetDaqParameterFloatRef(const char* name, float* out) { return ParsedRef(name, out); }
int32_t GetDaqParameterDoubleRef(const char* name, double* out) { return ParsedRef(name, out); }

int32_t GetDaqParameterBoolRef(const char* name, bool* out) {
  if (out == nullptr) return QxError;
  const std::string reply = GetDaqParameter(name).text;
  const int32_t failure = FailureStatus(reply);
  if (failure != QxSuccess) return failure;
  // Only these exact texts are accepted. "TRUE" or "1" give QxInvalidValue with *out unchanged.
  if (reply == "true") {
    *out = true;
  } else if (reply == "false") {
    *out = false;
  } else {
    return QxInvalidValue;
  }
  return QxSuccess;
}

int32_t GetDaqParameterStringRef(const char* name, char* out) {
  if (out == nullptr) return QxError;
  const std::string reply = GetDaqParameter(name).text;
  const int32_t failure = FailureStatus(reply);
  if (failure != QxSuccess) return failure;
  // Bounded keeps at most 254 characters, so the text and its NUL fit the caller's 256-byte
  // buffer.
  CopyField(out, kParameterReplySize, Bounded(reply).c_str());
  return QxSuccess;
}

}  // namespace sorvik::acquisition

// ---------------------------------------------------------------------------
// Exports

using sorvik::platform::GuardedExport;
namespace acq = sorvik::acquisition;

namespace {

// Each thread has its own reply, so concurrent callers never see each
// other's text.
thread_local char t_reply[acq::kParameterReplySize];

}  // namespace

QX_EXPORT int32_t _QxSetDaqParameter(const char* name, const char* value) {
  return GuardedExport("_QxSetDaqParameter", int32_t{QxError}, [&] { return acq::SetDaqParameter(name, value); });
}

QX_EXPORT int32_t _QxSetDaqParameterInt(const char* name, int32_t value) {
  return GuardedExport("_QxSetDaqParameterInt", int32_t{QxError}, [&] { return acq::SetDaqParameterInt(name, value); });
}

QX_EXPORT int32_t _QxSetDaqParameterBool(const char* name, bool value) {
  // Only the byte 1 reads as true, whatever else a caller put in the byte.
  unsigned char byte = 0;
  // Copying the raw byte sidesteps bool conversion, so a byte holding 2 is sent as "false".
  std::memcpy(&byte, &value, 1);
  return GuardedExport("_QxSetDaqParameterBool", int32_t{QxError},
                       [&] { return acq::SetDaqParameterBool(name, byte == 1); });
}

QX_EXPORT int32_t _QxSetDaqParameterFloat(const char* name, float value) {
  return GuardedExport("_QxSetDaqParameterFloat", int32_t{QxError},
                       [&] { return acq::SetDaqParameterFloat(name, value); });
}

QX_EXPORT int32_t _QxSetDaqParameterInt64(const char* name, int64_t value) {
  return GuardedExport("_QxSetDaqParameterInt64", int32_t{QxError},
                       [&] { return acq::SetDaqParameterInt64(name, value); });
}

QX_EXPORT int32_t _QxSetDaqParameterDouble(const char* name, double value) {
  return GuardedExport("_QxSetDaqParameterDouble", int32_t{QxError},
                       [&] { return acq::SetDaqParameterDouble(name, value); });
}

QX_EXPORT const char* _QxGetDaqParameter(const char* name) {
  // If the guarded call fails, the constant failure text is returned and the thread's buffer stays
  // as it was.
  return GuardedExport("_QxGetDaqParameter", acq::kReplyTimeout, [&]() -> const char* {
    const acq::DaqParameterReply reply = acq::GetDaqParameter(name);
    // Nothing was asked: the buffer keeps what it holds.
    if (reply.rcBusy) return acq::kReplyTimeout;
    // The returned pointer stays valid until this thread's next _QxGetDaqParameter overwrites the
    // buffer.
    acq::CopyField(t_reply, sizeof t_reply, reply.text.c_str());
    return t_reply;
  });
}

QX_EXPORT int32_t _QxGetDaqParameterInt(const char* name) {
  // The fallback is 0, the same value an unparsable reply gives, so a caller cannot tell the two
  // apart.
  return GuardedExport("_QxGetDaqParameterInt", int32_t{0}, [&] { return acq::GetDaqParameterInt(name); });
}

QX_EXPORT bool _QxGetDaqParameterBool(const char* name) {
  // False is the fallback, just as for any reply other than "true".
  return GuardedExport("_QxGetDaqParameterBool", false, [&] { return acq::GetDaqParameterBool(name); });
}

QX_EXPORT float _QxGetDaqParameterFloat(const char* name) {
  return GuardedExport("_QxGetDaqParameterFloat", 0.0f, [&] { return acq::GetDaqParameterFloat(name); });
}

QX_EXPORT int64_t _QxGetDaqParameterInt64(const char* name) {
  return GuardedExport("_QxGetDaqParameterInt64", int64_t{0}, [&] { return acq::GetDaqParameterInt64(name); });
}

QX_EXPORT double _QxGetDaqParameterDouble(const char* name) {
  return GuardedExport("_QxGetDaqParameterDouble", 0.0, [&] { return acq::GetDaqParameterDouble(name); });
}

// The Ref exports fall back to QxError, which also covers a null `value`.
QX_EXPORT int32_t _QxGetDaqParameterIntRef(const char* name, int32_t* value) {
  return GuardedExport("_QxGetDaqParameterIntRef", int32_t{QxError},
                       [&] { return acq::GetDaqParameterIntRef(name, value); });
}

QX_EXPORT int32_t _QxGetDaqParameterBoolRef(const char* name, bool* value) {
  return GuardedExport("_QxGetDaqParameterBoolRef", int32_t{QxError},
                       [&] { return acq::GetDaqParameterBoolRef(name, value); });
}

QX_EXPORT int32_t _QxGetDaqParameterFloatRef(const char* name, float* value) {
  return GuardedExport("_QxGetDaqParameterFloatRef", int32_t{QxError},
                       [&] { return acq::GetDaqParameterFloatRef(name, value); });
}

QX_EXPORT int32_t _QxGetDaqParameterInt64Ref(const char* name, int64_t* value) {
  return GuardedExport("_QxGetDaqParameterInt64Ref", int32_t{QxError},
                       [&] { return acq::GetDaqParameterInt64Ref(name, value); });
}

QX_EXPORT int32_t _QxGetDaqParameterDoubleRef(const char* name, double* value) {
  return GuardedExport("_QxGetDaqParameterDoubleRef", int32_t{QxError},
                       [&] { return acq::GetDaqParameterDoubleRef(name, value); });
}

QX_EXPORT int32_t _QxGetDaqParameterStringRef(const char* name, char* value) {
  return GuardedExport("_QxGetDaqParameterStringRef", int32_t{QxError},
                       [&] { return acq::GetDaqParameterStringRef(name, value); });
}
