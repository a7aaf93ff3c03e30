// Names of the kernel objects the recorder shares with its clients.
//
// The recorder stand-in creates or opens every one of them; tests use the
// same constants to look at what it published. Plain constants, thread-safe.
#ifndef SORVIK_SIMULATORS_RECORDER_RECORDER_NAMES_H_
#define SORVIK_SIMULATORS_RECORDER_RECORDER_NAMES_H_

#include <array>
#include <string>
#include <string_view>

namespace sorvik::sim {

// The life sign the recorder holds while it runs (platform/LifeSign.h).
inline constexpr std::string_view kLifeSign = "SORVIKSorvikRecorderLifeSign";

// Mutexes.
inline constexpr std::string_view kDescriptorMutex = "SORVIKSharedMemoryDescriptorExclusiveAccess";
// Open creates or opens this mutex along with the descriptor mutex. Its prefix "Sorvik" (not
// "SORVIK") still passes FullObjectName unchanged, and HoldMutex can take and keep it for a set
// time by this name.
inline constexpr std::string_view kMapBuffersMutex = "SorvikDll_MapBuffers_Mutex";

// State events (set and cleared by the recorder).
inline constexpr std::string_view kPresentEvent = "SORVIKSorvikRecorderPresent";
// Start sets this only after the mapped event, so a client that waits for it finds the mappings
// already made. Stop clears both events.
inline constexpr std::string_view kActiveEvent = "SORVIKDataAcquisitionIsActive";
// Set once Start has created the mappings that ProcessingLevel, SecondTof and NbrPeaks call for.
// Clients do not create it at set-up, so kAllEvents adds it next to the presence event.
inline constexpr std::string_view kMappedEvent = "SORVIKSharedMemoryMapped";
// One of the 34 events that clients create at set-up. Open clears it like every other event, so a
// state left by a killed predecessor is never seen under the new life sign.
inline constexpr std::string_view kDataAvailableEvent = "SORVIKSharedMemoryServerDataAvailable";
inline constexpr std::string_view kRawDataAvailableEvent = "SORVIKSharedMemoryServerRawDataAvailable";
inline constexpr std::string_view kWaitForContinueEvent = "SORVIKWaitForContinue";
inline constexpr std::string_view kDioStartDelayEvent = "SORVIKDioStartDelay";
// SignalEvent can set or clear this, like any event of the link, to present a warning state on
// demand.
inline constexpr std::string_view kSaturationWarningEvent = "SORVIKSaturationWarning";
// Set and cleared by the recorder like the other state events. WatchDioStart logs each 10 ms pulse
// of the client-driven start event below for as long as the dispatcher runs.
inline constexpr std::string_view kWaitingForDioStartEvent = "SORVIKWaitingForDioStart";
// Pulsed by a client (set, 10 ms, reset); the recorder only watches it.
inline constexpr std::string_view kDioStartEvent = "SORVIKDioStartDataAquisition";

// Request events (set by a client, reset by the recorder once served).
inline constexpr std::string_view kStartEvent = "SORVIKStartDataAquisition";
// Like every request event, the dispatcher resets it once its handler has run, unless SetResetMode
// says kNever or kLate. Under kNever a set left standing is not served again while that mode
// stays.
inline constexpr std::string_view kStopEvent = "SORVIKStopDataAquisition";
// Serving this stops an acquisition, resets the event, clears presence and ends the dispatcher.
// CloseRequested then turns true and the owner must call Close(), which unlinks the mappings but
// keeps events and mutexes.
inline constexpr std::string_view kCloseEvent = "SORVIKCloseSorvikRecorder";
inline constexpr std::string_view kShowConfigWindowEvent = "SORVIKShowConfigWindow";
inline constexpr std::string_view kLoadIniFileEvent = "SORVIKLoadInifileEvent";
inline constexpr std::string_view kSaveIniFileEvent = "SORVIKSaveInifileEvent";
inline constexpr std::string_view kAddLogEntryEvent = "SORVIKAddAcquisitionLogEntry";
inline constexpr std::string_view kAddAttributeEvent = "SORVIKAddAttributeToDataFile";
// Carries AttributeName and, for a set, AttributeObject. The parameter table answers by each
// entry's behaviour, and a name it does not know comes back cleared rather than echoed.
inline constexpr std::string_view kSetParameterEvent = "SORVIKSetAcquisitionParameter";
// Answered from the same table: store and adjust give the kept value, refuse empties the value,
// and unknown (or a name not in the table) clears the name.
inline constexpr std::string_view kGetParameterEvent = "SORVIKGetAcquisitionParameter";
inline constexpr std::string_view kConfigVarNbrMemoriesEvent = "SORVIKConfigVarNbrMemories";
inline constexpr std::string_view kContinueEvent = "SORVIKContinueAcquisition";
inline constexpr std::string_view kInitializeDaqDeviceEvent = "SORVIKInitializeDaqDevice";
inline constexpr std::string_view kAutoSetupDaqDeviceEvent = "SORVIKAutoSetupDaqDevice";
inline constexpr std::string_view kOnDemandRecalibArmEvent = "SORVIKOnDemandRecalibArm";
inline constexpr std::string_view kOnDemandRecalibExecuteEvent = "SORVIKOnDemandRecalibExecute";
inline constexpr std::string_view kKeepDatafileOpenEvent = "SORVIKKeepDatafileOpen";
inline constexpr std::string_view kAllowCloseDatafileEvent = "SORVIKAllowCloseDatafile";
// The first hand-shake gives AttributeType as the spectrum and AttributeInt as the point count.
// Then each point takes mass, time of flight, weight and label, so 3 points take 1 + 12
// hand-shakes. The store changes only after the last point arrives.
inline constexpr std::string_view kChangeMassCalibrationEvent = "SORVIKChangeMassCalibration";
// Each first hand-shake consumes AttributeType by writing -1 into it. A later hand-shake that
// finds a spectrum there starts a new exchange, even after a client gave up midway.
inline constexpr std::string_view kGetMassCalibrationEvent = "SORVIKGetMassCalibration";
inline constexpr std::string_view kAddUserDataEvent = "SORVIKAddUserDataToDataFile";
inline constexpr std::string_view kRegisterUserDataEvent = "SORVIKRegisterUserData";
inline constexpr std::string_view kUnregisterUserDataEvent = "SORVIKUnregisterUserData";
inline constexpr std::string_view kQueryRegDataSourcesEvent = "SORVIKQueryRegDataSources";
inline constexpr std::string_view kQueryRegDataDescriptionEvent = "SORVIKQueryRegDataDescription";
// The reply travels in a mapping whose name the client gives in AttributeObject. On success word 4
// stays at the segment count. It becomes 6 for a block that does not match the acquisition, or
// holds the word given to SetEventDataFailure, after the result areas were filled with 99.
inline constexpr std::string_view kGenerateSegProfilesEvent = "SORVIKGenerateSegProfilesFromEventData";

// Every request event, in the order the dispatcher looks at them.
inline constexpr std::array<std::string_view, 26> kRequestEvents = {kStartEvent,
                                                                    kStopEvent,
                                                                    kCloseEvent,
                                                                    kShowConfigWindowEvent,
                                                                    kLoadIniFileEvent,
                                                                    kSaveIniFileEvent,
                                                                    kAddLogEntryEvent,
                                                                    kAddAttributeEvent,
                                                                    kSetParameterEvent,
                                                                    kGetParameterEvent,
                                                                    kConfigVarNbrMemoriesEvent,
                                                                    kContinueEvent,
                                                                    kInitializeDaqDeviceEvent,
                                                                    kAutoSetupDaqDeviceEvent,
                                                                    kOnDemandRecalibArmEvent,
                                                                    kOnDemandRecalibExecuteEvent,
                                                                    kKeepDatafileOpenEvent,
                                                                    kAllowCloseDatafileEvent,
                                                                    kChangeMassCalibrationEvent,
                                                                    kGetMassCalibrationEvent,
                                                                    kAddUserDataEvent,
                                                                    kRegisterUserDataEvent,
                                                                    kUnregisterUserDataEvent,
                                                                    kQueryRegDataSourcesEvent,
                                                                    kQueryRegDataDescriptionEvent,
                                                                    kGenerateSegProfilesEvent};

// Every named event of the link: the 34 that clients create at set-up plus
// the presence and mapped events.
inline constexpr std::array<std::string_view, 36> kAllEvents = {kStartEvent,
                                                                kStopEvent,
                                                                kCloseEvent,
                                                                kShowConfigWindowEvent,
                                                                kLoadIniFileEvent,
                                                                kSaveIniFileEvent,
                                                                kActiveEvent,
                                                                kDataAvailableEvent,
                                                                kRawDataAvailableEvent,
                                                                kChangeMassCalibrationEvent,
                                                                kAddLogEntryEvent,
                                                                kAddAttributeEvent,
                                                                kSetParameterEvent,
                                                                kGetParameterEvent,
                                                                kConfigVarNbrMemoriesEvent,
                                                                kGetMassCalibrationEvent,
                                                                kContinueEvent,
                                                                kWaitForContinueEvent,
                                                                kAddUserDataEvent,
                                                                kRegisterUserDataEvent,
                                                                kUnregisterUserDataEvent,
                                                                kQueryRegDataSourcesEvent,
                                                                kQueryRegDataDescriptionEvent,
                                                                kDioStartDelayEvent,
                                                                kInitializeDaqDeviceEvent,
                                                                kAutoSetupDaqDeviceEvent,
                                                                kOnDemandRecalibArmEvent,
                                                                kOnDemandRecalibExecuteEvent,
                                                                kKeepDatafileOpenEvent,
                                                                kAllowCloseDatafileEvent,
                                                                kSaturationWarningEvent,
                                                                kDioStartEvent,
                                                                kWaitingForDioStartEvent,
                                                                kGenerateSegProfilesEvent,
                                                                kPresentEvent,
                                                                kMappedEvent};

// Waitable timers.
inline constexpr std::string_view kSetDio4Timer = "SORVIKSetDio4Pulse";
// Open creates this timer and the set timer last, together with the peak table. PollTimers records
// each observed set in TimerLog. A set count that jumps by more than 1 means only the latest due
// time was kept.
inline constexpr std::string_view kResetDio4Timer = "SORVIKResetDio4Pulse";

// Mappings.
inline constexpr std::string_view kDescriptorMapping = "SORVIKSharedMemoryDescriptor";
// Made at Open together with the timers, not by Start like the mappings below.
inline constexpr std::string_view kPeakTableMapping = "SORVIKSharedMemoryPeaks";
// Start makes whichever of the mappings from here down ProcessingLevel, SecondTof and NbrPeaks
// call for, unlinking older ones of the same names first. Stop leaves them in place and Close
// unlinks them.
inline constexpr std::string_view kSumSpectrumMapping = "SORVIKSharedMemorySumSpectrum";
inline constexpr std::string_view kSumSpectrum2Mapping = "SORVIKSharedMemorySumSpectrum2";
inline constexpr std::string_view kTofArrayMapping = "SORVIKSharedMemoryC1";
inline constexpr std::string_view kTofArray2Mapping = "SORVIKSharedMemoryC2";
inline constexpr std::string_view kPeakDataMapping = "SORVIKSharedMemoryP3";
inline constexpr std::string_view kPeakData2Mapping = "SORVIKSharedMemoryP3_2";
// Dimensions::Validate refuses dimensions that would need any mapping above 1 GiB, so sizes are
// checked before Start tries to make these.
inline constexpr std::string_view kBufTimesMapping = "SORVIKSharedMemoryBufTimes";

// Name of index mapping `index` of a buffer array ("SORVIKSharedMemoryC1_3").
inline std::string ArrayIndexMappingName(std::string_view base, int index) {
  // No padding or range check: base kTofArrayMapping with index 3 gives "SORVIKSharedMemoryC1_3",
  // index 12 gives "SORVIKSharedMemoryC1_12", and -1 gives "SORVIKSharedMemoryC1_-1".
  return std::string(base) + "_" + std::to_string(index);
}

// `name` with the "SORVIK" prefix added when it lacks it, so commands may
// name events briefly ("StartDataAquisition").
inline std::string FullObjectName(std::string_view name) {
  // substr(0, 6) of a shorter name returns the whole name, so "" and "SORV" get the prefix without
  // throwing. The test is case-exact, so only "SORVIK" and "Sorvik" pass unchanged, as
  // kMapBuffersMutex needs, while "sorvikX" becomes "SORVIKsorvikX".
  if (name.substr(0, 6) == "SORVIK" || name.substr(0, 6) == "Sorvik") return std::string(name);
  // The brief "StartDataAquisition" becomes "SORVIKStartDataAquisition", which equals kStartEvent,
  // so SetHandler and the other knobs reach the same entry whether given the full or the short
  // name.
  return "SORVIK" + std::string(name);
}

}  // namespace sorvik::sim

#endif  // SORVIK_SIMULATORS_RECORDER_RECORDER_NAMES_H_
