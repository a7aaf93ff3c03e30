// Exports of the power supply (_QxVmu...). The connect and disconnect
// hand-shakes are the facade slot's (FacadeSlot.h); the exports that read
// or set what the facade knows hold the facade lock for a moment
// (FacadeSlot::Use), those that wait for the device run as commands
// (FacadeSlot::Command), so no export waits behind another caller's
// device request. A command that cannot start soon (the one before it is
// held up by the device) answers QxTimeout at once. While the library is
// being cleaned up, every export but connect and disconnect answers at once
// as without a link.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "SorvikDll.h"
#include "common/NumberText.h"
#include "device/VmuStatusWord.h"
#include "facade/FacadeSlot.h"
#include "networked/NewVmu.h"
#include "platform/Debug.h"
#include "platform/ExportGuard.h"
#include "setfiles/VmuRcSetFile.h"

using sorvik::ToString;
using sorvik::platform::DebugOutput;
using sorvik::platform::GuardedExport;
using sorvik::powersupply::CNewVmu;
using sorvik::powersupply::ExportFacadeSlot;
using sorvik::powersupply::ExportFacadeSlotNow;
using sorvik::powersupply::FacadeSlot;
using sorvik::powersupply::kStatusIonModeChangePossible;
using sorvik::powersupply::VmuRc;
using sorvik::powersupply::VmuSetFileFilter;

namespace {

constexpr uint32_t kNmtUnknown = 255;

// Whether `vmu` is a connected facade; else false, after the line begun
// with `linePrefix` that says what is missing (no line for a null prefix).
bool ConnectedFacade(const VmuRc* vmu, const char* linePrefix) {
  if (vmu == nullptr) {
    if (linePrefix != nullptr) DebugOutput(std::string(linePrefix) + "no VMU instance available\n");
    return false;
  }
  if (!vmu->connected()) {
    if (linePrefix != nullptr) DebugOutput(std::string(linePrefix) + "VMU is not connected\n");
    return false;
  }
  return true;
}

// Runs `body` (VmuRc&) -> int32_t under the facade lock when a facade is
// there and connected; QxError otherwise (see ConnectedFacade). `body`
// never waits for the device.
template <typename F>
int32_t UnderFacade(const char* linePrefix, F&& body) {
  FacadeSlot* slot = ExportFacadeSlotNow();
  if (slot == nullptr) return QxError;
  FacadeSlot::Use use(*slot);
  if (!ConnectedFacade(use.get(), linePrefix)) return QxError;
  return body(*use.get());
}

// UnderFacade for an export, without a line.
template <typename F>
int32_t WithFacade(const char* origin, F&& body) {
  return GuardedExport(origin, int32_t{QxError}, [&] { return UnderFacade(nullptr, body); });
}

// WithFacade for one module: QxOutOfBounds when the device lacks `code`.
template <typename F>
int32_t WithModule(const char* origin, int32_t code, F&& body) {
  return WithFacade(origin, [&](VmuRc& vmu) -> int32_t {
    if (!vmu.HasModule(code)) return QxOutOfBounds;
    return body(vmu);
  });
}

// Runs `body` (FacadeSlot::Command&) -> int32_t as a command when a facade
// is there, connected and, given a `code`, has that module (QxOutOfBounds
// when not); QxError otherwise (see ConnectedFacade). The checks read the
// facade under its lock; `body` waits for the device without it and takes
// it (LockState) for what it reads or writes of the facade itself.
// QxTimeout, before any check, when the command could not start: another
// one held it up too long, or too many were waiting already.
template <typename F>
int32_t AsCommand(const char* linePrefix, const int32_t* code, F&& body) {
  FacadeSlot* slot = ExportFacadeSlotNow();
  if (slot == nullptr) return QxError;
  FacadeSlot::Command command(*slot);
  if (command.busy()) {
    DebugOutput("SorvikDll: power-supply command not started, the one before it is still waiting for the device\n");
    return QxTimeout;
  }
  {
    const auto state = command.LockState();
    if (!ConnectedFacade(command.get(), linePrefix)) return QxError;
    if (code != nullptr && !command->HasModule(*code)) return QxOutOfBounds;
  }
  return body(command);
}

// AsCommand for an export, without a line.
template <typename F>
int32_t WithCommand(const char* origin, F&& body) {
  return GuardedExport(origin, int32_t{QxError}, [&] { return AsCommand(nullptr, nullptr, body); });
}

// WithCommand for one module: QxOutOfBounds when the device lacks `code`.
template <typename F>
int32_t WithModuleCommand(const char* origin, int32_t code, F&& body) {
  return GuardedExport(origin, int32_t{QxError}, [&] { return AsCommand(nullptr, &code, body); });
}

// Only the networked device's link has a client of that kind.
bool Networked(const VmuRc& vmu) { return vmu.newVmu() != nullptr; }

// Whether the networked device has a set value for module `code`.
bool DeviceSettable(const VmuRc& vmu, int32_t code) { return Networked(vmu) && vmu.newVmu()->HasSetValue(code); }

// A device call whose failure the caller learns only from the line.
int32_t Reported(bool done, const char* failedLine) {
  if (!done) DebugOutput(failedLine);
  return QxSuccess;
}

bool IsNmtCommand(int32_t command) {
  for (const int32_t known : {1, 2, 128, 129, 130}) {
    if (command == known) return true;
  }
  return false;
}

int32_t Connect2(const char* ip, int32_t type) {
  FacadeSlot* slot = ExportFacadeSlot();
  if (slot == nullptr || ip == nullptr) return QxError;
  if (!VmuRc::ValidTypeWord(type)) {
    DebugOutput("SorvikDll::QxVmuConnect2: invalid type word " + ToString(type) + "\n");
    return QxError;
  }
  return slot->Connect(ip, static_cast<uint32_t>(type));
}

int32_t Disconnect() {
  FacadeSlot* slot = ExportFacadeSlot();
  return slot == nullptr ? QxError : slot->Disconnect();
}

// Set files. A data-source name takes one 256-byte entry of the caller's
// array.
constexpr size_t kRdsNameBytes = 256;
constexpr uint32_t kOlderDevice = 0;
constexpr const char* kLoadLine = "SorvikDll::QxVmuLoadSetFile2: ";
constexpr const char* kSaveRcLine = "SorvikDll::QxVmuSaveSetFileRc: ";

// The first `count` codes of `list` (none for a count of 0 or below).
std::vector<int32_t> CodeList(const int32_t* list, int32_t count) {
  if (list == nullptr || count <= 0) return {};
  return std::vector<int32_t>(list, list + count);
}

// The entries of `names` that hold a location: at least 2 characters within
// their 256 bytes, the first "/".
std::vector<std::string> DataSourceNames(const char* names, int32_t count) {
  std::vector<std::string> locations;
  for (int32_t i = 0; names != nullptr && i < count; ++i) {
    const char* entry = names + static_cast<size_t>(i) * kRdsNameBytes;
    const size_t length = strnlen(entry, kRdsNameBytes);
    if (length >= 2 && entry[0] == '/') locations.emplace_back(entry, length);
  }
  return locations;
}

// The argument checks come before the library is initialised, so a wrong
// call leaves no trace.
int32_t LoadSetFile3(const char* setFile, const int32_t* blackList, int32_t nbrBlackList, const int32_t* whiteList,
                     int32_t nbrWhiteList, const char* rdsNames, int32_t nbrRdsNames) {
  if (setFile == nullptr) {
    DebugOutput(std::string(kLoadLine) + "setFile is NULL\n");
    return QxError;
  }
  if (blackList != nullptr && whiteList != nullptr) {
    DebugOutput(std::string(kLoadLine) + "black and white lists cannot be used at the same time\n");
    return QxError;
  }
  if (nbrBlackList != 0 && blackList == nullptr) {
    DebugOutput(std::string(kLoadLine) + "black list length is > 0 but no list provided\n");
    return QxError;
  }
  if (nbrWhiteList != 0 && whiteList == nullptr) {
    DebugOutput(std::string(kLoadLine) + "white list length is > 0 but no list provided\n");
    return QxError;
  }
  if (nbrRdsNames != 0 && rdsNames == nullptr) return QxError;
  if (!sorvik::FileExists(setFile)) return QxFileNotFound;
  return AsCommand(kLoadLine, nullptr, [&](FacadeSlot::Command& vmu) -> int32_t {
    VmuSetFileFilter filter;
    filter.blackList = CodeList(blackList, nbrBlackList);
    filter.whiteList = CodeList(whiteList, nbrWhiteList);
    filter.dataSourceNames = DataSourceNames(rdsNames, nbrRdsNames);
    filter.setDataSourceTarget = &_QxSetRegUserDataTarget;
    return vmu->LoadSetFile(setFile, filter);
  });
}

// A device kind without set files: success, and a line that says no file
// was written.
int32_t NoSetFile(const char* origin) {
  DebugOutput(std::string(origin) + ": this VMU type has no set file, no file was written\n");
  return QxSuccess;
}

int32_t SaveSetFileRc(const char* setFile) {
  if (setFile == nullptr) {
    DebugOutput(std::string(kSaveRcLine) + "setFile is NULL\n");
    return QxError;
  }
  return AsCommand(kSaveRcLine, nullptr, [&](FacadeSlot::Command& vmu) -> int32_t {
    if (vmu->deviceType() == kOlderDevice) return QxError;
    if (!Networked(*vmu.get())) return NoSetFile("SorvikDll::QxVmuSaveSetFileRc");
    return vmu->newVmu()->SaveSetFileRc(setFile) ? QxSuccess : QxError;
  });
}

}  // namespace

QX_EXPORT int32_t _QxVmuConnect(void) {
  return GuardedExport("_QxVmuConnect", int32_t{QxError}, [] { return Connect2("", 0); });
}

QX_EXPORT int32_t _QxVmuConnect2(const char* ip, int32_t type) {
  return GuardedExport("_QxVmuConnect2", int32_t{QxError}, [&] { return Connect2(ip, type); });
}

QX_EXPORT int32_t _QxVmuDisconnect(void) {
  return GuardedExport("_QxVmuDisconnect", int32_t{QxError}, [] { return Disconnect(); });
}

QX_EXPORT int32_t _QxVmuGetMonitorValue(int32_t moduleCode, double* value) {
  if (value == nullptr) return QxError;
  return WithModule("_QxVmuGetMonitorValue", moduleCode, [&](VmuRc& vmu) -> int32_t {
    if (!Networked(vmu) || !vmu.newVmu()->HasMonitorValue(moduleCode) || !vmu.HasMonitorValue(moduleCode)) {
      return QxError;
    }
    *value = vmu.GetMonitorValue(moduleCode);
    return QxSuccess;
  });
}

QX_EXPORT int32_t _QxVmuGetTargetValue(int32_t moduleCode, double* value) {
  if (value == nullptr) return QxError;
  return WithModule("_QxVmuGetTargetValue", moduleCode, [&](VmuRc& vmu) -> int32_t {
    if (!DeviceSettable(vmu, moduleCode) || !vmu.HasSetValue(moduleCode)) return QxError;
    // A trigger has no value to hold.
    if (vmu.IsTriggerModule(moduleCode)) return QxError;
    *value = vmu.GetTargetValue(moduleCode);
    return QxSuccess;
  });
}

QX_EXPORT int32_t _QxVmuGetLastSetValue(int32_t moduleCode, double* value) {
  if (value == nullptr) return QxError;
  return WithModule("_QxVmuGetLastSetValue", moduleCode, [&](VmuRc& vmu) -> int32_t {
    if (!DeviceSettable(vmu, moduleCode) && !vmu.IsTriggerModule(moduleCode)) return QxError;
    if (!vmu.HasSetValue(moduleCode)) return QxError;
    *value = vmu.GetLastSetValue(moduleCode);
    return QxSuccess;
  });
}

QX_EXPORT int32_t _QxVmuSetTargetValue(int32_t moduleCode, double value) {
  return WithModule("_QxVmuSetTargetValue", moduleCode, [&](VmuRc& vmu) -> int32_t {
    // Refused before any device call: no such value may reach a supply.
    if (!std::isfinite(value)) return QxError;
    if (!DeviceSettable(vmu, moduleCode) && !vmu.IsTriggerModule(moduleCode)) return QxError;
    return vmu.SetTargetValue(moduleCode, value) ? QxSuccess : QxError;
  });
}

QX_EXPORT int32_t _QxVmuGetNbrModules(int32_t* nbrModules) {
  if (nbrModules == nullptr) return QxError;
  return WithFacade("_QxVmuGetNbrModules", [&](VmuRc& vmu) -> int32_t {
    *nbrModules = static_cast<int32_t>(vmu.ModuleCount());
    return QxSuccess;
  });
}

QX_EXPORT int32_t _QxVmuGetModuleCodes(int32_t* moduleCodes, int32_t arrayLength) {
  if (moduleCodes == nullptr || arrayLength < 1) return QxError;
  return WithFacade("_QxVmuGetModuleCodes", [&](VmuRc& vmu) -> int32_t {
    int32_t capacity = arrayLength;
    vmu.GetModuleCodes(moduleCodes, capacity);
    return QxSuccess;
  });
}

QX_EXPORT int32_t _QxVmuInitialize(void) {
  return WithCommand("_QxVmuInitialize", [](FacadeSlot::Command& vmu) {
    return Reported(vmu->link()->Initialize(), "VmuRc::Initialize: failed\n");
  });
}

QX_EXPORT int32_t _QxVmuSetAllVoltages(void) {
  return WithCommand("_QxVmuSetAllVoltages", [](FacadeSlot::Command& vmu) {
    return Reported(vmu->link()->SetAllVoltages(), "VmuRc::SetAllVoltages: failed\n");
  });
}

QX_EXPORT int32_t _QxVmuShutdown(void) {
  return WithCommand("_QxVmuShutdown", [](FacadeSlot::Command& vmu) {
    return Reported(vmu->link()->Shutdown(), "VmuRc::Shutdown: failed\n");
  });
}

QX_EXPORT int32_t _QxVmuIonModeShutdown(void) {
  return WithFacade("_QxVmuIonModeShutdown", [](VmuRc& vmu) -> int32_t {
    vmu.link()->IonModeShutdown();
    return QxSuccess;
  });
}

QX_EXPORT int32_t _QxVmuGetStatus(uint32_t* status) {
  return GuardedExport("_QxVmuGetStatus", int32_t{QxError}, [&]() -> int32_t {
    FacadeSlot* slot = ExportFacadeSlotNow();
    if (slot == nullptr || status == nullptr) return QxError;
    FacadeSlot::Use use(*slot);
    // No connected check: bit 0 tells.
    if (!use) return QxError;
    *status = use->GetStatus();
    return QxSuccess;
  });
}

QX_EXPORT int32_t _QxVmuChangeIonMode(int32_t ionMode) {
  return WithCommand("_QxVmuChangeIonMode", [&](FacadeSlot::Command& vmu) -> int32_t {
    if ((vmu->GetStatus() & kStatusIonModeChangePossible) == 0) return QxError;
    vmu->link()->ChangeIonMode(ionMode);
    return QxSuccess;
  });
}

QX_EXPORT int32_t _QxVmuGetActiveFilament(int32_t* filament) {
  if (filament == nullptr) return QxError;
  return WithFacade("_QxVmuGetActiveFilament", [&](VmuRc& vmu) -> int32_t {
    *filament = vmu.activeFilament();
    return QxSuccess;
  });
}

QX_EXPORT int32_t _QxVmuSetActiveFilament(int32_t filament) {
  return WithCommand("_QxVmuSetActiveFilament", [&](FacadeSlot::Command& vmu) -> int32_t {
    // Taken unsigned, so a negative filament is out of range too.
    if (static_cast<uint32_t>(filament) > 1) return QxOutOfBounds;
    if (!Networked(*vmu.get())) {
      // The other kinds post or keep it: no wait for the device.
      const auto state = vmu.LockState();
      vmu->SetActiveFilament(filament);
      return QxSuccess;
    }
    // The device's filament module counts from 1.
    const bool taken = vmu->newVmu()->SetModuleValue("FILAMENT_SELECT", filament + 1);
    const auto state = vmu.LockState();
    if (taken) vmu->NoteActiveFilament(filament);
    return QxSuccess;
  });
}

QX_EXPORT int32_t _QxVmuGetModuleLimits(int32_t moduleCode, double* minValue, double* maxValue) {
  if (minValue == nullptr || maxValue == nullptr) return QxError;
  return WithModule("_QxVmuGetModuleLimits", moduleCode, [&](VmuRc& vmu) -> int32_t {
    return vmu.link()->GetLimits(moduleCode, *minValue, *maxValue) ? QxSuccess : QxError;
  });
}

QX_EXPORT int32_t _QxVmuGetNmtState(int32_t moduleCode, uint32_t* nmtState) {
  if (nmtState == nullptr) return QxError;
  *nmtState = kNmtUnknown;
  return WithModuleCommand("_QxVmuGetNmtState", moduleCode, [&](FacadeSlot::Command& vmu) -> int32_t {
    if (!Networked(*vmu.get())) return QxError;
    return vmu->newVmu()->GetNmtState(moduleCode, *nmtState) ? QxSuccess : QxError;
  });
}

QX_EXPORT int32_t _QxVmuSetNmtCmd(int32_t moduleCode, int32_t nmtCmd) {
  return WithModuleCommand("_QxVmuSetNmtCmd", moduleCode, [&](FacadeSlot::Command& vmu) -> int32_t {
    if (!IsNmtCommand(nmtCmd)) return QxOutOfBounds;
    if (!Networked(*vmu.get())) return QxError;
    return vmu->newVmu()->SetNmtCmd(moduleCode, nmtCmd) ? QxSuccess : QxError;
  });
}

QX_EXPORT int32_t _QxVmuGetModuleProperties(int32_t moduleCode, uint32_t* properties, char* label) {
  if (properties == nullptr && label == nullptr) return QxError;
  return WithModule("_QxVmuGetModuleProperties", moduleCode, [&](VmuRc& vmu) -> int32_t {
    if (!Networked(vmu)) return QxError;
    return vmu.newVmu()->GetModuleProperties(moduleCode, properties, label) ? QxSuccess : QxError;
  });
}

QX_EXPORT int32_t _QxVmuSendPdo(uint32_t cobId, uint32_t nbrBytes, const uint8_t* data) {
  if (nbrBytes > static_cast<uint32_t>(CNewVmu::kMaxPdoBytes) || data == nullptr) return QxError;
  return WithCommand("_QxVmuSendPdo", [&](FacadeSlot::Command& vmu) -> int32_t {
    if (!Networked(*vmu.get())) return QxError;
    return vmu->newVmu()->SendPdo(cobId, static_cast<int32_t>(nbrBytes), data) ? QxSuccess : QxError;
  });
}

QX_EXPORT int32_t _QxVmuLoadSetFile(const char* setFile) {
  return GuardedExport("_QxVmuLoadSetFile", int32_t{QxError},
                       [&] { return LoadSetFile3(setFile, nullptr, 0, nullptr, 0, nullptr, 0); });
}

QX_EXPORT int32_t _QxVmuLoadSetFile2(const char* setFile, const int32_t* blackList, int32_t nbrBlackList,
                                     const int32_t* whiteList, int32_t nbrWhiteList) {
  return GuardedExport("_QxVmuLoadSetFile2", int32_t{QxError}, [&] {
    return LoadSetFile3(setFile, blackList, nbrBlackList, whiteList, nbrWhiteList, nullptr, 0);
  });
}

QX_EXPORT int32_t _QxVmuLoadSetFile3(const char* setFile, const int32_t* blackList, int32_t nbrBlackList,
                                     const int32_t* whiteList, int32_t nbrWhiteList, const char* rdsNames,
                                     int32_t nbrRdsNames) {
  return GuardedExport("_QxVmuLoadSetFile3", int32_t{QxError}, [&] {
    return LoadSetFile3(setFile, blackList, nbrBlackList, whiteList, nbrWhiteList, rdsNames, nbrRdsNames);
  });
}

QX_EXPORT int32_t _QxVmuSaveSetFile(const char* setFile) {
  if (setFile == nullptr) return QxError;
  return WithCommand("_QxVmuSaveSetFile", [&](FacadeSlot::Command& vmu) -> int32_t {
    if (!vmu->HasSetFile()) return NoSetFile("SorvikDll::QxVmuSaveSetFile");
    return vmu->SaveSetFile(setFile) ? QxSuccess : QxError;
  });
}

QX_EXPORT int32_t _QxVmuSaveSetFileRc(const char* setFile) {
  return GuardedExport("_QxVmuSaveSetFileRc", int32_t{QxError}, [&] { return SaveSetFileRc(setFile); });
}

QX_EXPORT int32_t _QxVmuSaveRdsToSetFileRc(const char* setFile, const char* location, int32_t nbrElements,
                                           const int32_t* elementIndices, const double* elementValues) {
  return GuardedExport("_QxVmuSaveRdsToSetFileRc", int32_t{QxError}, [&]() -> int32_t {
    const sorvik::powersupply::DataSourceAccess sources{&_QxSorvikRunning, &_QxQueryRegUserDataSize,
                                                        &_QxGetRegUserDataTargetRange, &_QxReadRegUserData};
    return sorvik::powersupply::SaveRdsToSetFileRc(setFile, location, nbrElements, elementIndices, elementValues,
                                                   sources);
  });
}

// Works on the file alone: never initialises the library.
QX_EXPORT int32_t _QxVmuQuerySetFileRc(const char* setFile, const char* itemType, int32_t index, double* value) {
  return GuardedExport("_QxVmuQuerySetFileRc", int32_t{QxError}, [&]() -> int32_t {
    return sorvik::powersupply::QuerySetFileRc(setFile, itemType, index, value);
  });
}
