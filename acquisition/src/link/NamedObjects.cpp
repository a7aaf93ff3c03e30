/*
 * Makes and holds the named mutexes and events this process shares with the recorder, and hands
 * them out by accessor. Create() walks three mutex handles and then the kEvents table in EventId
 * order. It skips any handle already filled, and for each one that cannot be made it logs that
 * entry's failure text and goes on. Close() resets every handle, unmaps and unlinks the event-data
 * mapping, and drops the owed-handshakes handle without unlinking it. TheNamedObjects() supplies
 * the single instance that every caller shares.
 */
#include "link/NamedObjects.h"

#include <cerrno>
#include <string>

#include "common/NumberText.h"
#include "platform/Debug.h"

namespace sorvik::acquisition {
namespace {

// Pairs an event's shared object name with the text logged when that event cannot be created or
// opened.
struct EventSpec {
  const char* name;
  const char* failure;
};

// Set-up order; the index is the EventId.
constexpr EventSpec kEvents[kEventCount] = {
    {"SORVIKStartDataAquisition", "SorvikDll: Creating start event failed.\n"},
    {"SORVIKStopDataAquisition", "SorvikDll: Creating stop event failed.\n"},
    {"SORVIKCloseSorvikRecorder", "SorvikDll: Creating quit event failed.\n"},
    {"SORVIKShowConfigWindow", "SorvikDll: Creating ShowConfigWindow event failed.\n"},
    {"SORVIKLoadInifileEvent", "SorvikDll: Creating LoadIniFile event failed.\n"},
    {"SORVIKSaveInifileEvent", "SorvikDll: Creating save ini event failed.\n"},
    {"SORVIKDataAcquisitionIsActive", "SorvikDll: Creating DaqActive event failed.\n"},
    {"SORVIKSharedMemoryServerDataAvailable", "SorvikDll: Creating DataAvailable event failed.\n"},
    {"SORVIKSharedMemoryServerRawDataAvailable", "SorvikDll: Creating RawDataAvailable event failed.\n"},
    {"SORVIKChangeMassCalibration", "SorvikDll: Creating change mass calib mapped event failed.\n"},
    {"SORVIKAddAcquisitionLogEntry", "SorvikDll: Creating add log entry event failed.\n"},
    {"SORVIKAddAttributeToDataFile", "SorvikDll: Creating add attribute event failed.\n"},
    {"SORVIKSetAcquisitionParameter", "SorvikDll: Creating set parameter event failed.\n"},
    {"SORVIKGetAcquisitionParameter", "SorvikDll: Creating get parameter event failed.\n"},
    {"SORVIKConfigVarNbrMemories", "SorvikDll: Creating config var nbrmemories event failed.\n"},
    {"SORVIKGetMassCalibration", "SorvikDll: Creating get mass calib event failed.\n"},
    {"SORVIKContinueAcquisition", "SorvikDll: Creating continue acquisition event failed.\n"},
    {"SORVIKWaitForContinue", "SorvikDll: Creating wait for continue event failed.\n"},
    {"SORVIKAddUserDataToDataFile", "SorvikDll: Creating add user data event failed.\n"},
    {"SORVIKRegisterUserData", "SorvikDll: Creating register user data event failed.\n"},
    {"SORVIKUnregisterUserData", "SorvikDll: Creating unregister user data event failed.\n"},
    {"SORVIKQueryRegDataSources", "SorvikDll: Creating query registered datasource event failed.\n"},
    {"SORVIKQueryRegDataDescription", "SorvikDll: Creating query registered data descriptor event failed.\n"},
    {"SORVIKDioStartDelay", "SorvikDll: Creating DIO start delay event failed.\n"},
    {"SORVIKInitializeDaqDevice", "SorvikDll: Creating initialize daq device event failed.\n"},
    {"SORVIKAutoSetupDaqDevice", "SorvikDll: Creating autosetup daq device event failed.\n"},
    {"SORVIKOnDemandRecalibArm", "SorvikDll: Creating on demand recalib arm event failed.\n"},
    {"SORVIKOnDemandRecalibExecute", "SorvikDll: Creating on demand recalib execute event failed.\n"},
    {"SORVIKKeepDatafileOpen", "SorvikDll: Creating keep file open event failed.\n"},
    {"SORVIKAllowCloseDatafile", "SorvikDll: Creating allow close file event failed.\n"},
    {"SORVIKSaturationWarning", "SorvikDll: Creating saturation warn event failed.\n"},
    {"SORVIKDioStartDataAquisition", "SorvikDll: Creating DIO start event failed.\n"},
    {"SORVIKWaitingForDioStart", "SorvikDll: Creating wait for DIO start event failed.\n"},
    {"SORVIKGenerateSegProfilesFromEventData", "SorvikDll: Creating generate segment profiles event failed.\n"},
};

// A handle that already exists counts as success and is not reopened, so a repeated Create() only
// retries the handles that failed. On failure the handle stays null, and the log line is the
// failure text followed by errno as decimal text.
bool CreateMutexHandle(std::unique_ptr<platform::NamedMutex>& handle, const char* name, const char* failure) {
  if (handle) return true;
  handle = platform::NamedMutex::CreateOrOpen(name);
  if (handle) return true;
  // errno is saved before the message is built, because building and logging the message may
  // overwrite it.
  const int error = errno;
  platform::DebugOutput(std::string(failure) + ToString(error) + "\n");
  return false;
}

}  // namespace

// The enum value indexes kEvents directly. Every EventId is in range, because the header's
// static_assert ties the last enumerator to kEventCount and kEvents has exactly kEventCount
// entries.
const char* NamedObjects::EventName(EventId id) { return kEvents[static_cast<size_t>(id)].name; }

bool NamedObjects::Create() {
  // The results are combined with &= rather than a short-circuiting test, so every handle is still
  // attempted after a failure. If the descriptor mutex fails, the other 36 handles are still made
  // and the result is false.
  bool ok = true;
  ok &= CreateMutexHandle(descriptorMutex_, kDescriptorMutexName,
                          "SorvikDll: Creating/opening of mutex failed. GetLastError: ");
  ok &= CreateMutexHandle(mapBuffersMutex_, kMapBuffersMutexName,
                          "SorvikDll: Creating/opening of map buf mutex failed. GetLastError: ");
  // The RC handle is opened under the map-buffers name, not a name of its own. RC users and
  // spectrum readers therefore exclude one another through one shared object.
  ok &= CreateMutexHandle(rcMutex_, kMapBuffersMutexName,
                          "SorvikDll: Creating/opening of RC mutex failed. GetLastError: ");
  for (size_t i = 0; i < kEventCount; ++i) {
    // Only empty slots are filled, so each slot i keeps the handle of the event whose EventId is
    // i.
    if (events_[i]) continue;
    events_[i] = platform::NamedEvent::CreateOrOpen(kEvents[i].name);
    if (!events_[i]) {
      // Unlike the mutex failures, an event failure logs only its fixed text and no error number.
      platform::DebugOutput(kEvents[i].failure);
      ok = false;
    }
  }
  return ok;
}

bool NamedObjects::Close() {
  // Closing a handle cannot fail on this platform, so the result is always
  // true; it stays a result for callers that log a failure.
  descriptorMutex_.reset();
  mapBuffersMutex_.reset();
  rcMutex_.reset();
  for (auto& event : events_) event.reset();
  // The mapping is unlinked only when one exists. A process that never used the event-data
  // exchange removes nothing.
  if (eventData_.mapping) {
    eventData_.mapping->Unmap();
    // The library made it, so the library removes it.
    eventData_.mapping->Unlink();
  }
  eventData_.mapping.reset();
  // Clearing the name and setting the size to 0 restores the "none" state, so the next exchange
  // treats the mapping as absent.
  eventData_.name.clear();
  eventData_.size = 0;
  // Shared by every client: closed here, never removed.
  owedHandshakes_.reset();
  return true;
}

// The first non-null result is cached and returned on every later call, whatever `create` is then.
// A null result is not cached, so the next call tries again. For example, a first call with
// create=false while the object does not exist returns null. A later call with create=true then
// makes it with kOwedHandshakesBytes (64).
platform::SharedMapping* NamedObjects::OwedHandshakes(bool create) {
  if (!owedHandshakes_) {
    owedHandshakes_ = create ? platform::SharedMapping::Create(kOwedHandshakesName, kOwedHandshakesBytes)
                             : platform::SharedMapping::Open(kOwedHandshakesName, false);
  }
  return owedHandshakes_.get();
}

size_t NamedObjects::OpenHandleCount() const {
  // Ranges from 0 to 37: three mutexes plus the 34 events. The event-data mapping and the owed
  // record are not counted.
  size_t n = (descriptorMutex_ ? 1 : 0) + (mapBuffersMutex_ ? 1 : 0) + (rcMutex_ ? 1 : 0);
  for (const auto& event : events_) n += event ? 1 : 0;
  return n;
}

NamedObjects& TheNamedObjects() {
  // The function-local static is initialised once, on the first call, and C++ makes that
  // initialisation thread-safe. The object is never deleted, so static destruction never closes
  // its handles.
  static NamedObjects* objects = new NamedObjects();  // outlives exit-time callers
  return *objects;
}

}  // namespace sorvik::acquisition
