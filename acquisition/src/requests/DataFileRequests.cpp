// Entries of the recorder's data file: log entries and attributes.
#include <cstring>
#include <string>

#include "QxRetVal.h"
#include "SorvikDll.h"
#include "platform/ExportGuard.h"
#include "requests/RequestRoundTrip.h"

namespace sorvik::acquisition {
namespace {

// Copy bounds: one byte below the field's size stays free besides the NUL.
constexpr size_t kMaxTextChars = sizeof(SharedMemoryDescriptor{}.AcquisitionLogText) - 2;
// With a 256-byte field, for example, at most 254 characters pass FitsField, so CopyField's NUL
// lands at index 254 at the latest.
constexpr size_t kMaxObjectChars = sizeof(SharedMemoryDescriptor{}.AttributeObject) - 2;
constexpr size_t kMaxNameChars = sizeof(SharedMemoryDescriptor{}.AttributeName) - 2;

// The kind is written to AttributeType and compared again after the hand-shake. Only the value
// field that matches it carries the caller's value; the other two get 0, 0.0 or an empty string.
enum AttributeKind : int32_t { kAttributeInt = 0, kAttributeDouble = 1, kAttributeString = 2 };

// Requires a running acquisition. Writes the time stamp and text into the mailbox under
// RunRequest's locks, then sets the log-entry event and polls for its reset. There is no read
// step, so the result is the hand-shake's status.
int32_t AddLogEntry(const char* text, uint64_t timeStamp) {
  RequestSpec spec;
  spec.state = StateRule::kRequireActive;
  // A null or too long text is refused rather than sent cut or read.
  spec.check = [text](UpdateThread&) { return FitsField(text, kMaxTextChars) ? int32_t{QxSuccess} : int32_t{QxError}; };
  // Capturing by reference holds because RunRequest calls the lambda before AddLogEntry returns.
  spec.write = [&](SharedMemoryDescriptor& d) {
    d.AcquisitionLogTime = timeStamp;
    // Blanks the old text first, so no tail of a longer earlier entry stays behind the new
    // terminator.
    std::memset(d.AcquisitionLogText, 0, sizeof d.AcquisitionLogText - 1);
    CopyField(d.AcquisitionLogText, sizeof d.AcquisitionLogText, text);
    return int32_t{QxSuccess};
  };
  spec.handshake.event = EventId::kAddAcquisitionLogEntry;
  spec.handshake.poll = kPoll5;
  spec.handshake.timeoutText = "SorvikDll: Timeout in QxAddLogEntry function\n";
  return RunRequest(spec);
}

// Shared by the three attribute exports. A failed check or a missing data file ends the call
// before any event is set; otherwise the result comes from comparing the type that comes back.
int32_t AddAttribute(const char* object, const char* name, int32_t type, const char* text, double doubleValue,
                     int32_t intValue) {
  RequestSpec spec;
  spec.state = StateRule::kRequireActive;
  spec.check = [&](UpdateThread&) {
    const bool ok =
        FitsField(object, kMaxObjectChars) && FitsField(name, kMaxNameChars) && FitsField(text, kMaxTextChars);
    return ok ? int32_t{QxSuccess} : int32_t{QxError};
  };
  spec.write = [&](SharedMemoryDescriptor& d) {
    // Read before any field is written. The fields are still filled, but an error returned from
    // write makes RunRequest return without the hand-shake.
    const bool noDataFile = d.CurrentDataFileName[0] == '\0';
    d.AttributeType = type;
    d.AttributeDouble = doubleValue;
    d.AttributeInt = intValue;
    CopyField(d.AttributeObject, sizeof d.AttributeObject, object);
    CopyField(d.AttributeName, sizeof d.AttributeName, name);
    // A string value travels in the log-text field, which is why the check bounds it by
    // kMaxTextChars.
    CopyField(d.AcquisitionLogText, sizeof d.AcquisitionLogText, text);
    // Without a data file there is nothing to add to.
    return noDataFile ? int32_t{QxError} : int32_t{QxSuccess};
  };
  spec.handshake.event = EventId::kAddAttributeToDataFile;
  spec.handshake.poll = kPoll5;
  spec.handshake.timeoutText = "SorvikDll: Timeout in QxAddAttribute function\n";
  // On time-out Handshake resets the event itself instead of leaving it set.
  spec.handshake.resetOnTimeout = true;
  // The recorder reports a failure by changing the type.
  spec.read = [type](const SharedMemoryDescriptor* d) {
    // A null descriptor, passed when the mailbox cannot be had after the hand-shake, counts as
    // failure.
    return d != nullptr && d->AttributeType == type ? int32_t{QxSuccess} : int32_t{QxError};
  };
  return RunRequest(spec);
}

}  // namespace
}  // namespace sorvik::acquisition

using sorvik::platform::GuardedExport;
namespace acq = sorvik::acquisition;

QX_EXPORT int32_t _QxAddLogEntry(const char* logEntryText, uint64_t logEntryTime) {
  return GuardedExport("_QxAddLogEntry", int32_t{QxError},
                       [&] { return acq::AddLogEntry(logEntryText, logEntryTime); });
}

// The int value goes in AttributeInt; the empty text passes the length check trivially.
QX_EXPORT int32_t _QxAddAttributeInt(const char* object, const char* attributeName, int32_t value) {
  return GuardedExport("_QxAddAttributeInt", int32_t{QxError},
                       [&] { return acq::AddAttribute(object, attributeName, acq::kAttributeInt, "", 0.0, value); });
}

QX_EXPORT int32_t _QxAddAttributeDouble(const char* object, const char* attributeName, double value) {
  return GuardedExport("_QxAddAttributeDouble", int32_t{QxError},
                       [&] { return acq::AddAttribute(object, attributeName, acq::kAttributeDouble, "", value, 0); });
}

QX_EXPORT int32_t _QxAddAttributeString(const char* object, const char* attributeName, const char* value) {
  return GuardedExport("_QxAddAttributeString", int32_t{QxError},
                       [&] { return acq::AddAttribute(object, attributeName, acq::kAttributeString, value, 0.0, 0); });
}
