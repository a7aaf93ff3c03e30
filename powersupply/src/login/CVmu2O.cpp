// CVmu2O: the session (login, module table, values, logout).
#include "login/CVmu2O.h"

#include <strings.h>

#include <chrono>
#include <utility>

#include "common/NumberText.h"
#include "device/VmuLog.h"
#include "http/VmuJson.h"
#include "platform/Debug.h"

namespace sorvik::powersupply {
namespace {

// Hosts are compared without regard to case, so "Dev" matches "dev".
bool SameHost(const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) == 0; }

}  // namespace

// The whole session starts here: the default port is 80 unless the address carries one, and the
// cancel flag and the masked password are registered before any request. connected_ becomes true
// only after login and the module table have both succeeded.
CVmu2O::CVmu2O(const std::string& address, const std::string& user, const std::string& password,
               const std::vector<std::string>& allowedHosts)
    : http_(std::make_unique<QxHTTP>()), user_(user), password_(password), allowedHosts_(allowedHosts) {
  http_->Init(address, 80);
  http_->SetCancelFlag(&cancel_);
  platform::RegisterSecret(password_);
  if (!MayLogIn() || !LogIn()) return;
  bool interlockTripped = false;
  if (!ReadModuleTable(interlockTripped)) return;
  if (interlockTripped) ConfirmInterlock();
  connected_ = true;
}

CVmu2O::~CVmu2O() {
  // The stop flag is set under the mutex so the waiting loop cannot miss it; setting cancel_ then
  // cuts short a request in progress before the join.
  if (updater_.joinable()) {
    {
      std::lock_guard<std::mutex> lock(stopMutex_);
      stopRequested_ = true;
    }
    stopWake_.notify_all();
    cancel_ = true;
    updater_.join();
  }
  // The session is the device's to free: the logout goes out even after a
  // cancel.
  cancel_ = false;
  // loginSent_ is set before the login request, so a logout goes out even when the login reply
  // could not be read.
  if (loginSent_) {
    const Request request = SessionRequest("logout");
    std::string reply;
    if (!Send(request.path, &reply)) {
      Log("CVmu2O::~CVmu2O: Failed to logout");
      LogExchange("CVmu2O::~CVmu2O:", request, reply);
    }
  }
  platform::UnregisterSecret(sessionId_);
  platform::UnregisterSecret(password_);
}

// Assigning to a thread that is still joinable terminates the process, so this may run only once
// per object.
void CVmu2O::StartUpdates() { updater_ = std::thread(&CVmu2O::UpdateLoop, this); }

void CVmu2O::CancelRequests() { cancel_ = true; }

void CVmu2O::UpdateLoop() {
  // The lock is released during Update so that a stop request never waits on the network. The
  // first Update runs at once, and the wait returns early when stop is requested.
  std::unique_lock<std::mutex> lock(stopMutex_);
  while (!stopRequested_) {
    lock.unlock();
    Update();
    lock.lock();
    stopWake_.wait_for(lock, std::chrono::milliseconds(kUpdatePeriodMs), [this] { return stopRequested_; });
  }
}

bool CVmu2O::Send(const std::string& path, std::string* reply) {
  // The update thread and callers of commands share one QxHTTP, which is not thread-safe.
  std::lock_guard<std::mutex> lock(requestMutex_);
  return http_->MakeHttpRequest(path, reply);
}

CVmu2O::Request CVmu2O::LoginRequest() const {
  // The path carries the password and `shown` omits it; user "op" gives "?login=op++write" in the
  // logs.
  const std::string start = std::string(kClientPath) + "?login=" + user_ + "+";
  return {start + password_ + "+write", start + "+write"};
}

CVmu2O::Request CVmu2O::SessionRequest(const std::string& action) const {
  // As with login, `shown` leaves out the session id.
  const std::string start = std::string(kClientPath) + "?" + action + "&UUID=";
  return {start + sessionId_, start};
}

void CVmu2O::LogExchange(const char* prefix, const Request& request, const std::string& reply) const {
  Log(std::string(prefix) + " request: " + request.shown);
  Log(std::string(prefix) + " response: " + reply);
}

// Returns null when the transfer fails or the reply is not JSON; either way both the shown request
// and the reply are logged.
std::unique_ptr<JsonDocument> CVmu2O::GetJson(const Request& request, const char* prefix, const char* failure) {
  std::string reply;
  if (!Send(request.path, &reply)) {
    Log(std::string(prefix) + " " + failure);
    LogExchange(prefix, request, reply);
    return nullptr;
  }
  auto doc = std::make_unique<JsonDocument>(reply);
  if (doc->root() == nullptr) {
    Log(std::string(prefix) + " cJSON_Parse failed");
    LogExchange(prefix, request, reply);
    return nullptr;
  }
  return doc;
}

// The address may come from a remote caller; only the operator's list says
// where the password may go.
bool CVmu2O::MayLogIn() const {
  if (password_.empty()) {
    Log("CVmu2O::CVmu2O: no password in the SorvikDll settings ([Vmu2O] Password), not logging in");
    return false;
  }
  // An entry "dev" allows every port on that host, while "dev:8080" allows only port 8080.
  const std::string withPort = http_->host() + ":" + ToString(http_->port());
  for (const std::string& allowed : allowedHosts_) {
    if (SameHost(allowed, http_->host()) || SameHost(allowed, withPort)) return true;
  }
  Log("CVmu2O::CVmu2O: host " + platform::LineSafe(withPort) +
      " is not listed in the SorvikDll settings ([Vmu2O] Hosts), not logging in");
  return false;
}

bool CVmu2O::LogIn() {
  loginSent_ = true;
  const auto doc = GetJson(LoginRequest(), "CVmu2O::CVmu2O:", "Failed to login");
  if (doc == nullptr) return false;
  // The uuid is read from the first child of the root; a root with no children gives nullopt.
  const auto uuid = TextMember(doc->root()->child, "uuid");
  if (!uuid || uuid->empty()) {
    Log("CVmu2O::CVmu2O: Failed to get UUID from login request");
    return false;
  }
  sessionId_ = *uuid;
  platform::RegisterSecret(sessionId_);
  return true;
}

bool CVmu2O::ReadModuleTable(bool& interlockTripped) {
  const auto doc = GetJson(SessionRequest("getall"), "CVmu2O::CVmu2O:", "Failed to retrieve VMUClient.fcgi?getall");
  if (doc == nullptr) return false;
  // The table is rebuilt from the root's children, and an element that ReadVmu2OModule rejects is
  // skipped.
  modules_.clear();
  for (const cJSON* element = doc->root()->child; element != nullptr; element = element->next) {
    auto module = ReadVmu2OModule(element);
    if (!module) continue;
    // A set value of 2 on IONMODE marks the negative mode, which selects the ranges that
    // GetModuleLimits reports.
    if (module->identifier == "IONMODE") negativeIonMode_ = module->setValue == 2.0;
    if (module->identifier == "INTERLOCK" && module->monitor != 0.0) interlockTripped = true;
    modules_.push_back(std::move(*module));
  }
  return true;
}

void CVmu2O::ConfirmInterlock() {
  Log("CVmu2O::CVmu2O: (unconfirmed) interlock detected, trying to confirm");
  // The confirm is followed by a fresh read; a monitor still above 0 is only logged, and the
  // connection goes ahead anyway.
  if (!SetTargetValue("INTERLOCK", 1.0)) Log("CVmu2O::CVmu2O: failed to send confirm interlock request");
  Update();
  const Vmu2OModule* interlock = FindModule("INTERLOCK");
  std::lock_guard<std::mutex> values(valuesMutex_);
  if (interlock != nullptr && interlock->monitor > 0.0) {
    Log("CVmu2O::CVmu2O: failed to confirm interlock (interlock condition might still be active)");
  }
}

void CVmu2O::Update() {
  const auto doc = GetJson(SessionRequest("getall"), "CVmu2O::Update:", "Failed to retrieve VMUClient.fcgi?getall");
  if (doc == nullptr) return;
  // The lock is taken only after the request has finished, so readers of the values never wait on
  // the network.
  std::lock_guard<std::mutex> values(valuesMutex_);
  for (const cJSON* element = doc->root()->child; element != nullptr; element = element->next) {
    const auto identifier = TextMember(element, "identifier");
    if (!identifier) {
      Log("CVmu2O::CVmu2O: Failed to access ID, this should not happen");
      continue;
    }
    // Elements whose identifier matches no module are ignored; Update never adds modules.
    for (Vmu2OModule& m : modules_) {
      if (m.identifier != *identifier) continue;
      ReadVmu2OValues(element, m.digits, m.monitor, m.setValue);
      break;
    }
  }
}

bool CVmu2O::CopyToRcMap(VmuRcMap& values) const {
  std::lock_guard<std::mutex> lock(valuesMutex_);
  for (const Vmu2OModule& m : modules_) {
    // A module with rcCode -1 has no facade code and is not copied.
    if (m.rcCode == -1) continue;
    // operator[] creates entries for codes not yet in the map; target and last-set both take the
    // device's set value.
    VmuRcValues& entry = values[m.rcCode];
    entry.target = m.setValue;
    entry.lastSet = m.setValue;
    entry.setValid = true;
    entry.monitor = m.monitor;
    entry.monitorValid = true;
  }
  return true;
}

bool CVmu2O::GetModuleLimits(int32_t code, double& minimum, double& maximum) const {
  const Vmu2OModule* m = ModuleOfCode(code);
  // The range depends on the ion mode read from the module table.
  return m != nullptr && m->Range(negativeIonMode_, minimum, maximum);
}

// Returns the first module with this identifier, or null.
const Vmu2OModule* CVmu2O::FindModule(const std::string& identifier) const {
  for (const Vmu2OModule& m : modules_) {
    if (m.identifier == identifier) return &m;
  }
  return nullptr;
}

const Vmu2OModule* CVmu2O::ModuleOfCode(int32_t code) const {
  for (const Vmu2OModule& m : modules_) {
    if (m.rcCode == code) return &m;
  }
  return nullptr;
}

}  // namespace sorvik::powersupply
