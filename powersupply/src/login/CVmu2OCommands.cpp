// CVmu2O: setting modules, initialising, shutting down, changing ion mode.
#include <cjson/cJSON.h>

#include <cmath>
#include <optional>

#include "common/NumberText.h"
#include "device/DeviceInteger.h"
#include "device/VmuLog.h"
#include "http/VmuJson.h"
#include "login/CVmu2O.h"
#include "platform/Time.h"

namespace sorvik::powersupply {
namespace {

// Fault number the device returns when it refuses a set for want of write rights; SetTargetValue
// answers it with one rights request and one retry.
constexpr double kNoWriteRights = 4;

// "fault" of the reply's first element; nullopt when the reply is no JSON
// or carries no number there.
std::optional<double> FaultOf(const std::string& reply, bool& isJson) {
  // isJson lets the caller tell a parse failure apart from a parsed reply without a numeric fault,
  // since both give nullopt.
  const JsonDocument doc(reply);
  isJson = doc.root() != nullptr;
  // The fault is read from the root's first child, so a reply such as [{"fault":4}] gives 4.
  if (!isJson || !cJSON_IsObject(doc.root()->child)) return std::nullopt;
  const cJSON* fault = cJSON_GetObjectItem(doc.root()->child, "fault");
  if (!cJSON_IsNumber(fault)) return std::nullopt;
  return fault->valuedouble;
}

bool IsProtectedFromShutdown(const std::string& identifier) {
  return identifier == "MODE" || identifier == "IONMODE" || identifier == "INTERLOCK";
}

}  // namespace

// The range is checked in engineering units before any conversion or request is made.
bool CVmu2O::Vmu1SetTargetValue(int32_t code, double value) {
  double minimum = 0;
  double maximum = 0;
  // GetModuleLimits fails both for an unknown code and for a range index outside the limit lists;
  // both end here.
  if (!GetModuleLimits(code, minimum, maximum)) {
    Log("CVmu2O::Vmu1SetTargetValue: Failed to get module limits");
    return false;
  }
  // Written so that NaN fails the first test.
  if (!(value >= minimum)) {
    Log("CVmu2O::Vmu1SetTargetValue: " + ToString(value) + " is smaller than minimum value of module " +
        ToString(code) + " (" + ToString(minimum) + " )");
    return false;
  }
  if (!(value <= maximum)) {
    Log("CVmu2O::Vmu1SetTargetValue: " + ToString(value) + " is larger than maximum value of module " + ToString(code) +
        " (" + ToString(maximum) + " )");
    return false;
  }
  // GetModuleLimits succeeded, so ModuleOfCode finds a module here and does not return null.
  return SetTargetValue(ModuleOfCode(code)->identifier, value);
}

bool CVmu2O::SetTargetValue(const std::string& identifier, double value) {
  const Vmu2OModule* module = FindModule(identifier);
  if (module == nullptr) return false;
  // An empty result means there is no 32-bit device integer; it ends the set before any request
  // goes out.
  const auto integer = ToDeviceInteger(value, module->Scale());
  if (!integer) {
    Log("CVmu2O::SetTargetValue: " + ToString(value) + " has no device value for module " + identifier);
    return false;
  }
  const Request request = SessionRequest("set=" + identifier + "+" + ToString(*integer));
  std::string reply;
  // After a failed transfer the logged reply is empty.
  if (!Send(request.path, &reply)) {
    Log("CVmu2O::SetTargetValue: Failed to set target value");
    LogExchange("CVmu2O::SetTargetValue:", request, reply);
    return false;
  }
  bool isJson = false;
  const auto fault = FaultOf(reply, isJson);
  if (!isJson) {
    Log("CVmu2O::SetTargetValue: cJSON_Parse failed");
    LogExchange("CVmu2O::SetTargetValue:", request, reply);
    return false;
  }
  // An empty optional never equals 0.0 or 4, so a JSON reply without a numeric fault is logged as
  // an unexpected error code.
  if (fault == 0.0) return true;
  if (fault != kNoWriteRights) {
    Log("CVmu2O::SetTargetValue: Unexpected error code");
    LogExchange("CVmu2O::SetTargetValue:", request, reply);
    return false;
  }
  // Each helper logs its own failure, and a second refusal gets no further rights request.
  return AskWriteRights() && RetrySet(request);
}

bool CVmu2O::AskWriteRights() {
  const Request request = SessionRequest("rights=write");
  std::string reply;
  bool granted = false;
  if (Send(request.path, &reply)) {
    const JsonDocument doc(reply);
    if (doc.root() == nullptr) {
      Log("CVmu2O::SetTargetValue: cJSON_Parse failed");
      LogExchange("CVmu2O::SetTargetValue:", request, reply);
    } else {
      // Rights count as granted only when "rights" of the reply's first child is the text "write";
      // any other reply leaves granted false.
      granted = TextMember(doc.root()->child, "rights") == "write";
    }
  }
  if (!granted) {
    Log("CVmu2O::SetTargetValue: Failed to elevate privilege to write");
    LogExchange("CVmu2O::SetTargetValue:", request, reply);
  }
  return granted;
}

bool CVmu2O::RetrySet(const Request& request) {
  std::string reply;
  if (!Send(request.path, &reply)) {
    Log("CVmu2O::SetTargetValue: Failed to set target value");
    LogExchange("CVmu2O::SetTargetValue:", request, reply);
    return false;
  }
  bool isJson = false;
  // Only fault 0 counts as success; a non-JSON reply or a second refusal fails, and isJson is not
  // consulted.
  if (FaultOf(reply, isJson) == 0.0) return true;
  Log("CVmu2O::SetTargetValue: Failed to set target value after elevation to write privilege (another client may "
      "have requested write privileges between your upgrade request and set command)");
  LogExchange("CVmu2O::SetTargetValue:", request, reply);
  return false;
}

bool CVmu2O::Vmu1Initialize() {
  bool allSet = true;
  // Only configuration fields are read here, which stay fixed after construction, so the loop does
  // not take valuesMutex_.
  for (const Vmu2OModule& m : modules_) {
    if (!m.writable) continue;
    // The ion mode flag is read for each module; Vmu1SetIonMode sets it before calling this.
    const double init = negativeIonMode_ ? m.initNegative : m.initPositive;
    double minimum = 0;
    double maximum = 0;
    // Modules with a module code keep what the user set, unless their
    // range leaves only the init value.
    const bool fixed = m.Range(negativeIonMode_, minimum, maximum) && minimum == init && maximum == init;
    if (m.rcCode != -1 && !fixed) continue;
    // A failure does not stop the loop; every remaining module is still tried.
    if (SetTargetValue(m.identifier, init)) {
      Log("CVmu2O::Vmu1Initialize: module " + m.identifier + " set to " + ToString(init));
    } else {
      Log("CVmu2O::Vmu1Initialize: Failed to set init value for module with id " + m.identifier);
      allSet = false;
    }
  }
  // On partial success the modules already set keep their new values, yet both flags stay as they
  // were.
  if (!allSet) return false;
  initialized_ = true;
  shutDown_ = false;
  return true;
}

bool CVmu2O::Shutdown() {
  bool allSet = true;
  for (const Vmu2OModule& m : modules_) {
    if (!m.writable || IsProtectedFromShutdown(m.identifier)) continue;
    // Each module's shutdownValue is 0, so every module named here is set to 0.
    if (SetTargetValue(m.identifier, m.shutdownValue)) {
      Log("CVmu2O::Shutdown: module " + m.identifier + " set to " + ToString(m.shutdownValue));
    } else {
      Log("CVmu2O::Shutdown: Failed to set shutdown value for module with id " + m.identifier);
      allSet = false;
    }
  }
  if (!allSet) return false;
  shutDown_ = true;
  initialized_ = false;
  return true;
}

void CVmu2O::Vmu1SetIonMode(int32_t ionMode) {
  if (ionMode != 0 && ionMode != 1) {
    Log("CVmu2O::Vmu1SetIonMode: invalid ionMode (must be 0 for pos. or 1 for neg.)");
    return;
  }
  const bool negative = ionMode == 1;
  // An unchanged mode returns before any request is sent.
  if (negative == negativeIonMode_) {
    Log("CVmu2O::Vmu1SetIonMode: no change of ion mode required, skipping");
    return;
  }
  if (!shutDown_) {
    Log("CVmu2O::Vmu1SetIonMode: shutting down for ion mode change");
    // The result of Shutdown is not checked; the pause and the mode change follow either way.
    Shutdown();
    platform::Sleep(kIonModePauseMs);
  }
  // The flag changes before any set, so it stays at the new mode even when a following set fails.
  negativeIonMode_ = negative;
  const Vmu2OModule* mode = FindModule("MODE");
  if (mode == nullptr ||
      !SetTargetValue("MODE", std::trunc((negative ? mode->initNegative : mode->initPositive) + 0.5))) {
    Log("CVmu2O::Vmu1SetIonMode:failed to set MODE");
    return;
  }
  // IONMODE takes 1 for positive and 2 for negative, unlike this method's 0 and 1.
  if (!SetTargetValue("IONMODE", negative ? 2.0 : 1.0)) {
    Log("CVmu2O::Vmu1SetIonMode:failed to set IONMODE");
    return;
  }
  // The result is not returned; initialized() shows it afterwards.
  Vmu1Initialize();
}

}  // namespace sorvik::powersupply
