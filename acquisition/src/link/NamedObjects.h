// The process-wide set of named mutexes and events shared with the recorder.
//
// Create() makes (or opens) every handle that is still empty, in a fixed
// order, logging each failure and going on; a later Create() retries only what
// failed. Close() closes every handle. An empty handle is a null pointer: the
// accessors return null for it, and callers treat that as "cannot signal /
// cannot wait" (a zero-time test of it fails).
//
// The set also keeps the process's event-data mapping (the segment-profile
// exchange), which Close() releases with the handles, and its handle of the
// record the requests of all client processes share under the RC mutex
// (requests/OwedHandshakes.h), which is never removed while the system runs.
//
// Thread-safety: Create() and Close() run only from library set-up and
// clean-up, which the library serialises; the accessors may be used from any
// thread while the library is initialised (the objects behind them are
// themselves thread-safe). REQUIRES: no export runs concurrently with clean-up.
#ifndef SORVIK_ACQUISITION_NAMED_OBJECTS_H_
#define SORVIK_ACQUISITION_NAMED_OBJECTS_H_

#include <array>
#include <cstddef>
#include <memory>
#include <string>

#include "platform/NamedEvent.h"
#include "platform/NamedMutex.h"
#include "platform/SharedMapping.h"

namespace sorvik::acquisition {

// The 34 events, in set-up order.
enum class EventId : int {
  kStartDataAquisition,
  kStopDataAquisition,
  kCloseSorvikRecorder,
  kShowConfigWindow,
  kLoadInifileEvent,
  kSaveInifileEvent,
  kDataAcquisitionIsActive,
  kSharedMemoryServerDataAvailable,
  kSharedMemoryServerRawDataAvailable,
  kChangeMassCalibration,
  kAddAcquisitionLogEntry,
  kAddAttributeToDataFile,
  kSetAcquisitionParameter,
  kGetAcquisitionParameter,
  kConfigVarNbrMemories,
  kGetMassCalibration,
  kContinueAcquisition,
  kWaitForContinue,
  kAddUserDataToDataFile,
  kRegisterUserData,
  kUnregisterUserData,
  kQueryRegDataSources,
  kQueryRegDataDescription,
  kDioStartDelay,
  kInitializeDaqDevice,
  kAutoSetupDaqDevice,
  kOnDemandRecalibArm,
  kOnDemandRecalibExecute,
  kKeepDatafileOpen,
  kAllowCloseDatafile,
  kSaturationWarning,
  kDioStartDataAquisition,
  kWaitingForDioStart,
  kGenerateSegProfilesFromEventData,
};
inline constexpr size_t kEventCount = 34;
static_assert(static_cast<size_t>(EventId::kGenerateSegProfilesFromEventData) + 1 == kEventCount);

// Object names shared with the recorder.
inline constexpr const char* kDescriptorMutexName = "SORVIKSharedMemoryDescriptorExclusiveAccess";
inline constexpr const char* kMapBuffersMutexName = "SorvikDll_MapBuffers_Mutex";
inline constexpr const char* kRecorderPresentEventName = "SORVIKSorvikRecorderPresent";
inline constexpr const char* kSharedMemoryMappedEventName = "SORVIKSharedMemoryMapped";
// Held by the recorder for its whole life (platform/LifeSign.h).
inline constexpr const char* kRecorderLifeSignName = "SORVIKSorvikRecorderLifeSign";
// What the requests still owe the recorder, shared by all client processes.
inline constexpr const char* kOwedHandshakesName = "SorvikDll_OwedHandshakes";
inline constexpr size_t kOwedHandshakesBytes = 64;

// The page-file mapping of the event-data exchange, kept from call to call.
// size 0 means none.
struct EventDataMapping {
  std::unique_ptr<platform::SharedMapping> mapping;
  std::string name;
  size_t size = 0;
};

class NamedObjects {
 public:
  NamedObjects() = default;
  NamedObjects(const NamedObjects&) = delete;
  NamedObjects& operator=(const NamedObjects&) = delete;
  ~NamedObjects() = default;

  // The full name of `id` ("SORVIKStartDataAquisition", ...).
  static const char* EventName(EventId id);

  // Makes every empty handle. Returns true when all handles exist afterwards;
  // false when at least one failed (each failure logged, its handle empty).
  bool Create();
  // Closes the three mutex handles and the 34 event handles (each becomes
  // empty) and releases the event-data mapping and the owed record's handle.
  // Returns whether every mutex handle closed; closing cannot fail on this
  // platform, so always true.
  bool Close();

  // The descriptor mutex as the requests use it; null when empty.
  platform::NamedMutex* DescriptorMutex() const { return descriptorMutex_.get(); }
  // "SorvikDll_MapBuffers_Mutex" through the map-buffers handle (the spectrum
  // readers, 500 ms) and through the RC handle (requests, 1000 ms). Both are
  // one owner-counted object: a thread holding one may take the other.
  platform::NamedMutex* MapBuffersMutex() const { return mapBuffersMutex_.get(); }
  platform::NamedMutex* RcMutex() const { return rcMutex_.get(); }
  // The event `id`; null when its handle is empty.
  platform::NamedEvent* Event(EventId id) const { return events_[static_cast<size_t>(id)].get(); }

  // The owed record's object, opened on first use (made, with `create`; its
  // user sizes it). Null while it does not exist and is not to be made, or
  // when it cannot be had. Made only by the first exchange that owes
  // something, so a client that sends nothing leaves no object behind.
  // REQUIRES: used only under the RC mutex, which also serialises this
  // process's threads on it.
  platform::SharedMapping* OwedHandshakes(bool create);

  // Number of handles (mutexes and events) currently open.
  size_t OpenHandleCount() const;

  // REQUIRES: only used by the event-data exchange, which serialises itself.
  EventDataMapping& EventData() { return eventData_; }

 private:
  std::unique_ptr<platform::NamedMutex> descriptorMutex_;
  std::unique_ptr<platform::NamedMutex> mapBuffersMutex_;
  std::unique_ptr<platform::NamedMutex> rcMutex_;
  std::array<std::unique_ptr<platform::NamedEvent>, kEventCount> events_;
  EventDataMapping eventData_;
  std::unique_ptr<platform::SharedMapping> owedHandshakes_;
};

// The one set of the process.
NamedObjects& TheNamedObjects();

}  // namespace sorvik::acquisition

#endif  // SORVIK_ACQUISITION_NAMED_OBJECTS_H_
