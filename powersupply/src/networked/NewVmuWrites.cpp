// CNewVmu: writing set values (checked, queued or at once) and the copy of
// the module values into the facade's map.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <memory>

#include "common/NumberText.h"
#include "device/DeviceInteger.h"
#include "device/VmuLog.h"
#include "http/VmuJson.h"
#include "networked/NewVmu.h"

namespace sorvik::powersupply {
namespace {

// A write waits up to 1 s for the request lock. The map copy waits only 100 ms, the figure its
// timeout log names.
constexpr uint32_t kWriteMutexWaitMs = 1000;
constexpr uint32_t kMapMutexWaitMs = 100;
// Frequency modules take kHz from callers and Hz on the device.
constexpr double kHzPerKHz = 1000.0;
constexpr double kKHzPerHz = 0.001;

// Written so that NaN is never within limits.
bool Within(double value, double minimum, double maximum) { return value >= minimum && value <= maximum; }

// Builds the " (min <= value <= max )" suffix of the range-failure logs.
std::string Limits(double minimum, double maximum) {
  return " (" + ToString(minimum) + " <= value <= " + ToString(maximum) + " )";
}

// The elements of an echo: an array's items, or an object on its own.
std::vector<const cJSON*> EchoElements(const cJSON* root) {
  // Any other root type gives no elements, which ApplyEcho then reports as a count mismatch unless
  // nothing was accepted.
  std::vector<const cJSON*> elements;
  if (cJSON_IsObject(root)) {
    elements.push_back(root);
  } else if (cJSON_IsArray(root)) {
    const cJSON* item = nullptr;
    cJSON_ArrayForEach(item, root) elements.push_back(item);
  }
  return elements;
}

std::string Printed(const cJSON* item) {
  // cJSON_Print allocates the text. The unique_ptr frees it with cJSON_free, and a null print
  // becomes an empty string.
  std::unique_ptr<char, void (*)(void*)> text(cJSON_Print(item), cJSON_free);
  return text ? std::string(text.get()) : std::string();
}

// (v - 0.5) truncated, so a FILAMENT_SELECT of 1 is filament 0; a value no
// int32 holds leaves the filament as it was.
void StoreFilament(double setValue, int32_t* filament) {
  // 2.0 gives trunc(1.5) = 1, and 1.0 gives trunc(0.5) = 0. NaN fails both comparisons, so the
  // filament stays unchanged.
  const double f = std::trunc(setValue - 0.5);
  if (f >= std::numeric_limits<int32_t>::min() && f <= std::numeric_limits<int32_t>::max()) {
    *filament = static_cast<int32_t>(f);
  }
}

}  // namespace

// A decimal SDO is sent as value times scale in decimal text, so scale 100 and value 1.5 give the
// text of 150. Other SDOs go through ToDeviceInteger. A nullopt makes every caller skip the value.
std::optional<std::string> CNewVmu::ValueText(const VmuModuleConfig& module, double value) {
  if (DecimalSdo(module.setSdo)) {
    const double scaled = module.scale * value;
    if (!std::isfinite(scaled)) return std::nullopt;
    return ToString(scaled);
  }
  const std::optional<int32_t> integer = ToDeviceInteger(value, module.scale);
  if (!integer) return std::nullopt;
  return ToString(*integer);
}

// Only modules in Hz whose name contains RFFREQ are converted.
bool CNewVmu::IsFrequency(const std::string& name, const VmuModuleConfig& module) {
  return module.unit == "Hz" && name.find("RFFREQ") != std::string::npos;
}

double CNewVmu::CallerValue(const std::string& name, const VmuModuleConfig& module, double deviceValue) {
  return IsFrequency(name, module) ? deviceValue * kKHzPerHz : deviceValue;
}

// Example: a caller's 2.5 (kHz) becomes 2500 Hz for the device.
double CNewVmu::DeviceValue(const std::string& name, const VmuModuleConfig& module, double callerValue) {
  return IsFrequency(name, module) ? callerValue * kHzPerKHz : callerValue;
}

bool CNewVmu::SetTargetValue(const std::string& name, double value) { return SetMultiTargetValues({name}, {value}); }

// Passes no echo set; only WritePending needs to know which names were echoed.
bool CNewVmu::SetMultiTargetValues(const std::vector<std::string>& names, const std::vector<double>& values) {
  return WriteValues(names, values, nullptr);
}

// Builds one writesdo request. Each value is checked against the current operation mode's range,
// then the hard limits, then whether it can be encoded. A failing value is logged and skipped, not
// fatal to the rest. Example: for {A, B} with B out of range, the path becomes
// "/cgi-bin/writesdo?" + A's set SDO + "=" + text, and accepted is 1.
bool CNewVmu::WriteValues(const std::vector<std::string>& names, const std::vector<double>& values,
                          std::set<std::string>* echoed) {
  if (names.size() != values.size()) {
    Log("CNewVmu::SetMultiTargetValues: number of module names and target values don't match.\n");
    return false;
  }
  std::string path = "/cgi-bin/writesdo?";
  int accepted = 0;
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string& name = names[i];
    const double v = values[i];
    const auto it = configuration().modules.find(name);
    if (it == configuration().modules.end() || it->second.setSdo.empty()) {
      Log("CNewVmu::SetMultiTargetValues: module " + name + " does not support setting values\n");
      continue;
    }
    const VmuModuleConfig& m = it->second;
    double minimum = 0;
    double maximum = 0;
    if (CurrentRange(m, minimum, maximum) && !Within(v, minimum, maximum)) {
      // ionMode_ indexes the mode labels. A negative or too large index turns into a huge size_t
      // and yields an empty label.
      const int32_t k = ionMode_;
      const std::string label = static_cast<size_t>(k) < operationModeLabels().size() ? operationModeLabels()[k] : "";
      Log("CNewVmu::SetMultiTargetValues: " + ToString(v) + " is not within range of operation mode " + ToString(k) +
          " (" + label + ") of module " + name + Limits(minimum, maximum) + "\n");
      continue;
    }
    if (!Within(v, m.minimum, m.maximum)) {
      Log("CNewVmu::SetMultiTargetValues: " + ToString(v) + " is not within the hardware limits of module " + name +
          Limits(m.minimum, m.maximum) + "\n");
      continue;
    }
    const std::optional<std::string> text = ValueText(m, v);
    if (!text) {
      Log("CNewVmu::SetMultiTargetValues: " + ToString(v) + " cannot be written to module " + name + "\n");
      continue;
    }
    // '&' goes only before the second and later accepted values, whatever was skipped in between.
    if (accepted++ > 0) path += '&';
    path += m.setSdo + "=" + *text;
  }
  // Returns false when nothing passed the checks, so no request is sent.
  if (accepted == 0) return false;

  std::string reply;
  const RequestResult result = LockedRequest(path, &reply, kWriteMutexWaitMs, "CNewVmu::SetMultiTargetValues");
  if (result != RequestResult::kDone) {
    if (result == RequestResult::kFailed) Log("CNewVmu::SetMultiTargetValues: HTTP get failed\n");
    return false;
  }
  // accepted is passed on so the echo can be required to hold one element per value written.
  return ApplyEcho(path, reply, accepted, echoed);
}

// The device's echo of a write: one element per value written, each value
// as the device took it.
bool CNewVmu::ApplyEcho(const std::string& path, const std::string& reply, int accepted,
                        std::set<std::string>* echoed) {
  // Any parse failure or count mismatch returns false before a single value is touched.
  JsonDocument doc(reply);
  if (doc.root() == nullptr) {
    Log("CNewVmu::SetMultiTargetValues: cJSON_Parse failed\n");
    Log("CNewVmu::SetMultiTargetValues: " + reply);
    return false;
  }
  const std::vector<const cJSON*> elements = EchoElements(doc.root());
  if (elements.size() != static_cast<size_t>(accepted)) {
    Log("CNewVmu::SetMultiTargetValues: Unexpected number of elements in JSON (expected " + ToString(accepted) +
        ", got " + ToString(static_cast<unsigned long>(elements.size())) + "), request: " + path +
        ", response:" + reply + "\n");
    return false;
  }
  // The value lock is held for the whole echo, so readers never see half of it applied.
  const auto values = values_.Lock();
  for (const cJSON* element : elements) {
    const auto can = TextMember(element, "CAN");
    const auto val = TextMember(element, "VAL");
    if (!can || !val) {
      Log("CNewVmu::SetMultiTargetValues: \"CAN\" and/or \"VAL\" not found in " + Printed(element) + "\n");
      continue;
    }
    // Only the first module whose set SDO equals the echoed CAN is updated. The update sets both
    // setValue and deviceSetValue, and the name is added to `echoed`. writePending is left for
    // WritePending to settle.
    for (const auto& [name, c] : configuration().modules) {
      if (c.setSdo != *can) continue;
      // A decimal SDO echoes a decimal value; reading it as an integer would
      // show a value the device does not hold.
      double raw = 0;
      int integer = 0;
      // For an integer SDO with scale 10, an echo of "125" becomes 12.5.
      const bool ok = DecimalSdo(c.setSdo) ? FromString(*val, raw) : FromString(*val, integer);
      if (!DecimalSdo(c.setSdo)) raw = integer;
      if (!ok) {
        Log("CNewVmu::SetMultiTargetValues: Failed to convert " + *val + " to numeric value (module " + name + ")\n");
      } else {
        VmuModuleValues& m = values->modules.at(name);
        m.setValue = c.scale == 0 ? raw : raw / c.scale;
        m.deviceSetValue = m.setValue;
        if (echoed != nullptr) echoed->insert(name);
      }
      break;
    }
  }
  return true;
}

// The VMU1 path finds the module by its RC code and converts the caller's units. It applies the
// same checks as WriteValues, then queues the value instead of sending it; the device thread's
// WritePending sends it.
bool CNewVmu::Vmu1SetTargetValue(int32_t code, double value) {
  std::string name;
  const VmuModuleConfig* m = ModuleOfCode(code, &name);
  if (m == nullptr || name.empty()) {
    Log("CNewVmu::Vmu1SetTargetValue: no module name found for module " + ToString(code) +
        ". (value: " + ToString(value) + ")\n");
    return false;
  }
  if (m->setSdo.empty()) {
    Log("CNewVmu::Vmu1SetTargetValue: module " + ToString(code) + " does not accept set values.\n");
    return false;
  }
  value = DeviceValue(name, *m, value);
  // Both limits are checked, so a caller sees every reason in the log.
  bool inRange = true;
  double minimum = 0;
  double maximum = 0;
  if (CurrentRange(*m, minimum, maximum) && !Within(value, minimum, maximum)) {
    const int32_t k = ionMode_;
    const std::string label = static_cast<size_t>(k) < operationModeLabels().size() ? operationModeLabels()[k] : "";
    Log("CNewVmu::Vmu1SetTargetValue: " + ToString(value) + " is not within range of operation mode " + ToString(k) +
        " (" + label + ") of module " + name + Limits(minimum, maximum));
    inRange = false;
  }
  if (!Within(value, m->minimum, m->maximum)) {
    Log("CNewVmu::Vmu1SetTargetValue: " + ToString(value) + " is not within the hardware limits of module " + name +
        Limits(m->minimum, m->maximum));
    return false;
  }
  if (!inRange) return false;
  // Only proves the value can be encoded, so the queued value will not be dropped later; the text
  // itself is discarded.
  if (!ValueText(*m, value)) {
    Log("CNewVmu::Vmu1SetTargetValue: " + ToString(value) + " cannot be written to module " + name + "\n");
    return false;
  }
  const auto values = values_.Lock();
  // pendingNames and pendingValues are parallel: the same index holds one queued write.
  values->pendingNames.push_back(name);
  values->pendingValues.push_back(value);
  VmuModuleValues& queued = values->modules.at(name);
  // DueSdos never reads a trigger's set SDO, so no reading could confirm a pending trigger write.
  // Triggers are therefore not marked pending.
  if (!m->isTrigger) {
    queued.writePending = true;
    queued.writtenValue = value;
    // setValue shows the written value at once. OnSetValue keeps it there until a reading within
    // tolerance confirms it.
    queued.setValue = value;
  }
  // Signals wake_, which the thread's Pause waits on.
  Wake();
  return true;
}

bool CNewVmu::SetModuleValue(std::string name, double value) {
  // Refuses while not connected_, and for modules that cannot be set.
  if (!connected_) return false;
  const auto it = configuration().modules.find(name);
  if (it == configuration().modules.end() || it->second.setSdo.empty()) return false;
  return SetTargetValue(name, value);
}

bool CNewVmu::Vmu1UpdateMapValues(VmuRcMap& rcValues, int32_t* filament) {
  // The lock wait is bounded. On timeout, rcValues and the filament are left untouched.
  const auto values = values_.TryLockFor(std::chrono::milliseconds(kMapMutexWaitMs));
  if (!values) {
    Log("CNewVmu::Vmu1UpdateMapValues: timeout waiting for mutex (100 ms)\n");
    return false;
  }
  std::set<int32_t> copied;
  for (const auto& [name, c] : configuration().modules) {
    const VmuModuleValues& m = values->modules.at(name);
    // The filament comes from FILAMENT_SELECT whether or not that module has an RC code.
    if (name == "FILAMENT_SELECT" && filament != nullptr) StoreFilament(m.setValue, filament);
    // The first module of a code is the one every command addresses.
    if (c.rcCode == -1 || !copied.insert(c.rcCode).second) continue;
    // operator[] creates the entry when the map lacks this code.
    VmuRcValues& entry = rcValues[c.rcCode];
    // target and lastSet both get the set value, in caller units.
    entry.target = entry.lastSet = CallerValue(name, c, m.setValue);
    entry.monitor = CallerValue(name, c, m.monitorValue);
    entry.monitorValid = !m.monitorErr;
    entry.setValid = !m.setErr;
  }
  return true;
}

// Takes the whole queue under the lock, then writes without holding it. Afterwards it settles
// writePending for each name sent.
void CNewVmu::WritePending() {
  std::vector<std::string> names;
  std::vector<double> values;
  {
    const auto queue = values_.Lock();
    names.swap(queue->pendingNames);
    values.swap(queue->pendingValues);
  }
  if (names.empty()) return;
  // The device may take its time: nobody who copies or queues values waits.
  std::set<std::string> echoed;
  const bool written = WriteValues(names, values, &echoed);
  const auto now = values_.Lock();
  // Names are visited from last to first. Modules that are gone, not pending, or echoed by a
  // successful write are skipped.
  for (size_t i = names.size(); i-- > 0;) {
    const auto it = now->modules.find(names[i]);
    if (it == now->modules.end() || !it->second.writePending || (written && echoed.count(names[i]) != 0)) continue;
    // Queued again meanwhile: that value is the one pending now.
    if (it->second.writtenValue != values[i] ||
        std::find(now->pendingNames.begin(), now->pendingNames.end(), names[i]) != now->pendingNames.end()) {
      continue;
    }
    VmuModuleValues& m = it->second;
    // Nothing confirmed this write, so the set value falls back to the last one read from the
    // device.
    m.writePending = false;
    m.setValue = m.deviceSetValue;
    Log("CNewVmu::Vmu1UpdateMapValues: " + ToString(values[i]) + " was not written to module " + names[i] +
        ", set value " + ToString(m.setValue) + " kept\n");
  }
}

}  // namespace sorvik::powersupply
