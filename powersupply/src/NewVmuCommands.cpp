// CNewVmu: commands the facade runs on a connected client.
#include <chrono>

#include "NewVmu.h"
#include "common/NumberText.h"
#include "platform/Debug.h"

namespace sorvik::powersupply {
namespace {

// Commands wait up to 5 s for communicationMutex_; on a time-out LockedRequest logs a line and the
// command fails.
constexpr uint32_t kCommandMutexWaitMs = 5000;

// Status word bits.
constexpr uint32_t kStatusConnected = 1;
constexpr uint32_t kStatusInitialised = 2;
constexpr uint32_t kStatusShutDown = 4;
constexpr uint32_t kStatusIonModeChangePossible = 8;
constexpr uint32_t kStatusIonModeChangeSupported = 16;
// Bits 5-6 hold 2 (value 64) for ion mode 0 and 3 (value 96) for ion mode 1; any other ion mode
// leaves both bits clear.
constexpr uint32_t kStatusIonModePositive = 2 << 5;
constexpr uint32_t kStatusIonModeNegative = 3 << 5;

void Log(const std::string& text) { platform::DebugOutput(text); }

// The device integer of `value`: scaled, rounded half away from zero.
int32_t DeviceInteger(double value, double scale) {
  // Rounds by adding or subtracting 0.5 and truncating toward zero: 2.5 at scale 1 gives 3.0, so
  // 3, and -2.5 gives -3.0, so -3.
  const double scaled = value * scale;
  return static_cast<int32_t>(scaled < 0 ? scaled - 0.5 : scaled + 0.5);
}

}  // namespace

// Walks modules_ without moduleMapMutex_, since rcCode and the map's shape are fixed once Connect
// returns; when several modules share a code, the first by name wins.
const VmuModule* CNewVmu::ModuleOfCode(int32_t code, std::string* name) const {
  for (const auto& [moduleName, m] : modules_) {
    if (m.rcCode != code) continue;
    if (name != nullptr) *name = moduleName;
    return &m;
  }
  return nullptr;
}

bool CNewVmu::CurrentRange(const VmuModule& module, double& minimum, double& maximum) const {
  // Reads ionMode_ once, so both bounds come from the same mode even if another thread changes it
  // meanwhile; with mode 1 and two-element lists, index 1 is used.
  const int32_t mode = ionMode_;
  if (mode < 0 || static_cast<size_t>(mode) >= module.rangeMinimum.size() ||
      static_cast<size_t>(mode) >= module.rangeMaximum.size()) {
    return false;
  }
  minimum = module.rangeMinimum[mode];
  maximum = module.rangeMaximum[mode];
  return true;
}

bool CNewVmu::LockedRequest(const std::string& path, std::string* reply, uint32_t waitMs, const char* origin) {
  // The timed lock gives up after waitMs; the mutex is recursive, so a thread that already holds
  // it gets it again at once.
  std::unique_lock<TimedMutex> lock(communicationMutex_, std::chrono::milliseconds(waitMs));
  if (!lock.owns_lock()) {
    Log(std::string(origin) + ": timeout waiting for VMU communication mutex (" + ToString(waitMs) + " ms)\n");
    return false;
  }
  // Fails without a request while http_ is null; `reply` may be null when the caller needs no
  // reply.
  return http_ != nullptr && http_->MakeHttpRequest(path, reply);
}

bool CNewVmu::Initialize() {
  const auto interlock = modules_.find("INTERLOCK");
  if (interlock != modules_.end()) {
    double monitor = 0;
    {
      std::lock_guard<TimedMutex> lock(moduleMapMutex_);
      // Only the copy is taken under moduleMapMutex_; it is released before the write so the other
      // threads are not kept from the values.
      monitor = interlock->second.monitorValue;
    }
    // A value that is not a number counts as tripped too.
    if (!(monitor == 0) && !LockedRequest("/cgi-bin/writesdo?" + interlock->second.setSdo + "=1", nullptr,
                                          kCommandMutexWaitMs, "CNewVmu::Initialize")) {
      Log("CNewVmu::Initialize: Confirm interlock failed");
      return false;
    }
  }
  // Only what the current range fixes; modules with an RC code are left to
  // their callers.
  std::string path = "/cgi-bin/writesdo?";
  // Each module whose current range has minimum equal to maximum contributes one pair: fixed 5.0
  // at scale 1000 on SDO "A" gives "A=5000".
  int pairs = 0;
  for (const auto& [name, m] : modules_) {
    double minimum = 0;
    double maximum = 0;
    if (m.setSdo.empty() || m.rcCode != -1 || !CurrentRange(m, minimum, maximum) || minimum != maximum) continue;
    // The post-increment puts '&' before every pair but the first.
    if (pairs++ > 0) path += '&';
    path += m.setSdo + "=" + ToString(DeviceInteger(minimum, m.scale));
  }
  // With no fixed module, no request is sent and the supply still counts as initialised.
  if (pairs > 0) {
    std::string reply;
    if (!LockedRequest(path, &reply, kCommandMutexWaitMs, "CNewVmu::Initialize")) {
      Log("CNewVmu::Initialize: MakeHttpRequest failed");
      return false;
    }
    UpdateValuesFromResponse(reply);
  }
  // Reached only after the interlock and the batch write succeeded; any failure returns early and
  // leaves both flags as they were.
  initialised_ = true;
  shutDown_ = false;
  return true;
}

uint32_t CNewVmu::GetStatus() const {
  uint32_t status = 0;
  if (connected_) status |= kStatusConnected;
  if (initialised_) status |= kStatusInitialised;
  if (shutDown_) status |= kStatusShutDown;
  if (ionModeChangePossible_) status |= kStatusIonModeChangePossible;
  if (ionModeChangeSupported_) status |= kStatusIonModeChangeSupported;
  const int32_t mode = ionMode_;
  if (mode == 0) status |= kStatusIonModePositive;
  if (mode == 1) status |= kStatusIonModeNegative;
  return status;
}

// Decided by the first module of the code only.
bool CNewVmu::HasSetValue(int32_t code) const {
  const VmuModule* m = ModuleOfCode(code);
  return m != nullptr && !m->setSdo.empty();
}

bool CNewVmu::HasMonitorValue(int32_t code) const {
  const VmuModule* m = ModuleOfCode(code);
  return m != nullptr && !m->monitorSdo.empty();
}

std::map<std::string, VmuModule> CNewVmu::Modules() const {
  // The lock is held for the whole copy, so no value changes halfway through it.
  std::lock_guard<TimedMutex> lock(moduleMapMutex_);
  return modules_;
}

}  // namespace sorvik::powersupply
