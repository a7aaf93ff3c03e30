// CNewVmu: commands the facade runs on a connected client: initialise, shut
// down, re-send, ion mode, limits, status and module kinds.
#include <chrono>
#include <cstring>

#include "common/NumberText.h"
#include "device/VmuLog.h"
#include "device/VmuStatusWord.h"
#include "networked/NewVmu.h"

namespace sorvik::powersupply {
namespace {

// How long a command waits for the HTTP link lock. After that, LockedRequest returns kMutexTimeout
// and the command reports failure.
constexpr uint32_t kCommandMutexWaitMs = 1000;
// Pause between the shutdown and the ion-mode switch in Vmu1SetIonMode, given to the device in
// milliseconds.
constexpr uint32_t kIonModeSettleMs = 1000;
// Commands append "sdo=value" pairs joined by '&', for example "/cgi-bin/writesdo?A=1&B=2".
constexpr const char* kWritePath = "/cgi-bin/writesdo?";

// Module property bits.
constexpr uint32_t kPropertyMonitor = 1;
// Bits 2 and 4 both need a set SDO and differ only on isTrigger, so a module gets at most one of
// them.
constexpr uint32_t kPropertySettable = 2;
constexpr uint32_t kPropertyTrigger = 4;
// Labels go into the caller's buffer of 255 bytes with their zero.
constexpr size_t kMaxLabelLength = 254;

// "<value> cannot be written to module <name>, left out" for a fixed value
// the device cannot be given; the pair is left out of the request.
void LogUnwritable(const char* origin, double value, const std::string& name) {
  Log(std::string(origin) + ": " + ToString(value) + " cannot be written to module " + name + ", left out\n");
}

}  // namespace

// Picks the bounds for the current ion mode by index. It returns false, leaving the outputs
// untouched, when the mode is negative or past the end of either vector. With mode 1 and two-entry
// vectors it reads entry [1].
bool CNewVmu::CurrentRange(const VmuModuleConfig& module, double& minimum, double& maximum) const {
  // Read once, so the checks and the indexing below use the same mode.
  const int32_t mode = ionMode_;
  if (mode < 0 || static_cast<size_t>(mode) >= module.rangeMinimum.size() ||
      static_cast<size_t>(mode) >= module.rangeMaximum.size()) {
    return false;
  }
  minimum = module.rangeMinimum[mode];
  maximum = module.rangeMaximum[mode];
  return true;
}

// kFailed covers both a null link and a request that returns false. Only a lock that cannot be had
// within waitMs gives kMutexTimeout.
CNewVmu::RequestResult CNewVmu::LockedRequest(const std::string& path, std::string* reply, uint32_t waitMs,
                                              const char* origin) {
  const auto http = http_.TryLockFor(std::chrono::milliseconds(waitMs));
  if (!http) {
    Log(std::string(origin) + ": timeout waiting for VMU communication mutex (" + ToString(waitMs) + " ms)\n");
    return RequestResult::kMutexTimeout;
  }
  // A null link counts as a failed send, not as a timeout.
  const bool sent = *http != nullptr && (*http)->MakeHttpRequest(path, reply);
  return sent ? RequestResult::kDone : RequestResult::kFailed;
}

// The reply is passed to UpdateValuesFromResponse, so the cached values follow what the device
// answered. Any result other than kDone, a timeout included, is logged and returns false.
bool CNewVmu::WriteFixedValues(const std::string& path, const char* origin) {
  std::string reply;
  if (LockedRequest(path, &reply, kCommandMutexWaitMs, origin) != RequestResult::kDone) {
    Log(std::string(origin) + ": MakeHttpRequest failed");
    return false;
  }
  UpdateValuesFromResponse(reply);
  return true;
}

bool CNewVmu::Initialize() {
  const auto interlock = configuration().modules.find("INTERLOCK");
  if (interlock != configuration().modules.end()) {
    // at() throws if the values hold no entry for a configured module.
    const double monitor = values_.Lock()->modules.at(interlock->first).monitorValue;
    // A value that is not a number counts as tripped too.
    if (!(monitor == 0) && LockedRequest(kWritePath + interlock->second.setSdo + "=1", nullptr, kCommandMutexWaitMs,
                                         "CNewVmu::Initialize") != RequestResult::kDone) {
      Log("CNewVmu::Initialize: Confirm interlock failed");
      return false;
    }
  }
  // Only what the current range fixes; modules with an RC code are left to
  // their callers.
  std::string path = kWritePath;
  int pairs = 0;
  for (const auto& [name, m] : configuration().modules) {
    double minimum = 0;
    double maximum = 0;
    // Only modules whose range for the current mode is a single value are written. A range [5,5]
    // writes 5, while [0,10] is skipped, as is any module without a range for this mode.
    if (m.setSdo.empty() || m.rcCode != -1 || !CurrentRange(m, minimum, maximum) || minimum != maximum) continue;
    // When ValueText gives no text, the module is logged and skipped and the other pairs are still
    // sent.
    const std::optional<std::string> text = ValueText(m, minimum);
    if (!text) {
      LogUnwritable("CNewVmu::Initialize", minimum, name);
      continue;
    }
    // The post-increment puts '&' before every pair but the first.
    if (pairs++ > 0) path += '&';
    path += m.setSdo + "=" + *text;
  }
  // With no pair, no request is sent and the device is still marked initialised.
  if (pairs > 0 && !WriteFixedValues(path, "CNewVmu::Initialize")) return false;
  // The flags change only after every write has succeeded.
  initialised_ = true;
  shutDown_ = false;
  return true;
}

bool CNewVmu::Shutdown() {
  std::string path = kWritePath;
  int pairs = 0;
  for (const auto& [name, m] : configuration().modules) {
    // Only non-trigger modules that declare a zero value are written.
    if (m.setSdo.empty() || m.isTrigger || !m.hasZeroValue) continue;
    const std::optional<std::string> text = ValueText(m, m.zeroValue);
    if (!text) {
      LogUnwritable("CNewVmu::Shutdown", m.zeroValue, name);
      continue;
    }
    if (pairs++ > 0) path += '&';
    path += m.setSdo + "=" + *text;
  }
  // Sent also without a pair: the device's answer tells that it is there.
  if (!WriteFixedValues(path, "CNewVmu::Shutdown")) return false;
  // On failure the previous flags stay as they were.
  initialised_ = false;
  shutDown_ = true;
  return true;
}

bool CNewVmu::SetAllValues() {
  std::string path = kWritePath;
  {
    // The inner scope releases the values lock before WriteFixedValues, which updates the values
    // from the reply.
    const auto values = values_.Lock();
    int pairs = 0;
    for (const auto& [name, m] : configuration().modules) {
      if (m.setSdo.empty() || m.isTrigger) continue;
      const double setValue = values->modules.at(name).setValue;
      const std::optional<std::string> text = ValueText(m, setValue);
      if (!text) {
        LogUnwritable("CNewVmu::SetAllValues", setValue, name);
        continue;
      }
      if (pairs++ > 0) path += '&';
      path += m.setSdo + "=" + *text;
    }
  }
  // Sent even when no pair was added.
  return WriteFixedValues(path, "CNewVmu::SetAllValues");
}

void CNewVmu::Vmu1SetIonMode(uint32_t mode) {
  if (mode > 1) {
    Log("CNewVmu::Vmu1SetIonMode: invalid ionMode (must be 0 for pos. or 1 for neg.)\n");
    return;
  }
  // If not already shut down, it shuts down and waits for the device to settle before the mode
  // changes.
  if (!shutDown_) {
    Shutdown();
    platform::Sleep(kIonModeSettleMs);
  }
  // A read that began before the IONMODE write would bring the old mode
  // back and the initialisation below would write the old mode's values.
  ionModeChanging_ = true;
  // The guard clears ionModeChanging_ on every way out of this method.
  struct ChangeEnd {
    std::atomic<bool>& flag;
    ~ChangeEnd() { flag = false; }
  } changeEnd{ionModeChanging_};
  // Set before Initialize so that CurrentRange uses the new mode's ranges.
  ionMode_ = static_cast<int32_t>(mode);
  // The device counts modes from 1: 0 becomes 1 and 1 becomes 2.
  const int32_t deviceMode = static_cast<int32_t>(mode) + 1;
  SetModuleValue("IONMODE", deviceMode);
  const OperationMode* match = nullptr;
  // The first operation mode whose inclusive range contains deviceMode wins.
  for (const OperationMode& om : operationModes()) {
    if (om.ionModeMinimum <= deviceMode && deviceMode <= om.ionModeMaximum) {
      match = &om;
      break;
    }
  }
  // An index of -1 is treated as no match.
  if (match == nullptr || match->index == -1) {
    Log("CNewVmu::Vmu1SetIonMode: no compatible web UI operation mode found\n");
  } else {
    Log("CNewVmu::Vmu1SetIonMode: setting web UI operation mode to " + ToString(match->index) + "\n");
    SetModuleValue("OPERATIONMODE", match->index);
  }
  // The result is ignored; a failed initialisation shows only in the log and in GetStatus.
  Initialize();
}

bool CNewVmu::Vmu1GetLimits(int32_t code, double& minimum, double& maximum) const {
  std::string name;
  const VmuModuleConfig* m = ModuleOfCode(code, &name);
  if (m == nullptr || name.empty()) {
    Log("CNewVmu::Vmu1GetLimits: no module name found for module " + ToString(code));
    return false;
  }
  double low = 0;
  double high = 0;
  // A module that cannot be set, or that has no range for this mode, reports 0 to 0 and still
  // succeeds.
  if (m->setSdo.empty() || !CurrentRange(*m, low, high)) {
    minimum = maximum = 0.0;
    return true;
  }
  // The bounds are turned into caller units with CallerValue.
  minimum = CallerValue(name, *m, low);
  maximum = CallerValue(name, *m, high);
  return true;
}

uint32_t CNewVmu::GetStatus() const {
  uint32_t status = 0;
  if (connected_) status |= kStatusConnected;
  if (initialised_) status |= kStatusInitialised;
  if (shutDown_) status |= kStatusShutDown;
  if (configuration().ionModeChangePossible) status |= kStatusIonModeChangePossible;
  if (configuration().ionModeChangeSupported) status |= kStatusIonModeChangeSupported;
  // Any mode other than 0 or 1 sets neither polarity bit.
  const int32_t mode = ionMode_;
  if (mode == 0) status |= kStatusIonModePositive;
  if (mode == 1) status |= kStatusIonModeNegative;
  return status;
}

bool CNewVmu::HasSetValue(int32_t code) const {
  const VmuModuleConfig* m = ModuleOfCode(code);
  return m != nullptr && !m->setSdo.empty();
}

bool CNewVmu::HasMonitorValue(int32_t code) const {
  const VmuModuleConfig* m = ModuleOfCode(code);
  return m != nullptr && !m->monitorSdo.empty();
}

bool CNewVmu::IsTrigger(int32_t code) const {
  const VmuModuleConfig* m = ModuleOfCode(code);
  return m != nullptr && m->isTrigger;
}

bool CNewVmu::GetModuleProperties(int32_t code, uint32_t* properties, char* label) const {
  // Zeroed first, so an unknown code leaves 0 behind as well as returning false.
  if (properties != nullptr) *properties = 0;
  std::string name;
  const VmuModuleConfig* m = ModuleOfCode(code, &name);
  if (m == nullptr) return false;
  if (properties != nullptr) {
    if (!m->monitorSdo.empty()) *properties |= kPropertyMonitor;
    if (!m->setSdo.empty() && !m->isTrigger) *properties |= kPropertySettable;
    if (!m->setSdo.empty() && m->isTrigger) *properties |= kPropertyTrigger;
  }
  if (label != nullptr) {
    std::string text = values_.Lock()->modules.at(name).label;
    // A label longer than 254 characters becomes empty rather than cut short, so the copy below
    // never passes 255 bytes.
    if (text.size() > kMaxLabelLength) text.clear();
    std::memcpy(label, text.c_str(), text.size() + 1);
  }
  return true;
}

// Returns a snapshot, built under the values lock, that pairs each configured module with its
// current values. at() throws if a configured name has no values entry.
std::map<std::string, VmuModule> CNewVmu::Modules() const {
  std::map<std::string, VmuModule> copy;
  const auto values = values_.Lock();
  for (const auto& [name, m] : configuration().modules) copy.emplace(name, VmuModule{m, values->modules.at(name)});
  return copy;
}

}  // namespace sorvik::powersupply
