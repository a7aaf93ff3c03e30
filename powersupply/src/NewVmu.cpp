// CNewVmu: construction, the connect sequence and destruction.
#include "NewVmu.h"

#include <civetweb.h>

#include <utility>

#include "DeviceInteger.h"
#include "VmuJson.h"
#include "common/NumberText.h"
#include "platform/Debug.h"

namespace sorvik::powersupply {
namespace {

constexpr const char* kBusyPage = "<HTML>VMU already in use from<br>";

void Log(const std::string& text) { platform::DebugOutput(text); }

// The port of a "host:port" text: 0, which no request accepts, unless the
// text after the colon is a decimal number and nothing else, so a path or a
// query behind it ("dev:8080/x?y") can never pass for an address.
uint32_t PortOfText(const std::string& text) {
  if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos) return 0;
  long long value = 0;
  FromString(text, value);
  return value <= 65535 ? static_cast<uint32_t>(value) : 0;
}

}  // namespace

CNewVmu::CNewVmu(platform::TickSource ticks) : ticks_(std::move(ticks)) {
  // Reference-counted inside CivetWeb; released by the destructor.
  mg_init_library(0);
}

void CNewVmu::CancelRequests() {
  stopRequested_ = true;
  Wake();
}

CNewVmu::~CNewVmu() {
  // Also cuts short the request in progress, so the thread ends within
  // about a second however the device behaves.
  CancelRequests();
  uint32_t slept = 0;
  while (!threadExited_) {
    platform::Sleep(kSleepStepMs);
    slept += kSleepStepMs;
  }
  Log("CNewVmu::~CNewVmu: slept " + ToString(slept) + " ms waiting for update thread to terminate");
  if (thread_.joinable()) thread_.join();
  // Only now, with the device thread gone: closing waits for CivetWeb's
  // client thread, so no handler can run on this object once it is freed.
  if (webSocket_ != nullptr) mg_close_connection(webSocket_);
  webSocket_ = nullptr;
  http_.reset();
  mg_exit_library();
}

bool CNewVmu::Connect(std::string address, int32_t option) {
  ionMode_ = option;
  port_ = 80;
  host_ = address;
  const size_t colon = address.find(':');
  if (colon != std::string::npos) {
    port_ = PortOfText(address.substr(colon + 1));
    host_ = address.substr(0, colon);
  }
  connected_ = false;
  http_ = std::make_unique<QxHTTP>();
  http_->SetCancelFlag(&stopRequested_);
  http_->Init(host_, port_);

  std::string reply;
  if (!FetchVmuCfg(reply)) return false;
  InitializeFromVmuCfg(reply);
  if (!FetchRangeFiles()) return false;
  if (!ReadAllSdo(true, 0)) {
    Log("CNewVmu::Connect: Failed to read all SDOs\n");
    return false;
  }
  if (!ApplyIonModeModule()) return false;
  Initialize();
  ConnectWebSocket();
  StartThread();
  connected_ = true;
  return true;
}

// "/vmu.cfg", once more over https when the device asks for it.
bool CNewVmu::FetchVmuCfg(std::string& reply) {
  if (!http_->Get("/vmu.cfg", reply)) {
    Log("CNewVmu::Connect: Failed to retrieve vmu.cfg\n");
    return false;
  }
  if (reply.find(kBusyPage) != std::string::npos) {
    // The page is the device's text: one line, its control characters
    // shown as '?', so it can neither break the log nor forge a line.
    Log("CNewVmu::Connect: unable to connect to VMU as it is in use by another client. VMU said: " +
        platform::LineSafe(reply) + "\n");
    return false;
  }
  if (reply.find("HTTPS") != std::string::npos) {
    Log("CNewVmu::Connect: server mentions HTTPS, reconnecting using HTTPS\n");
    http_->InitSecure(host_, port_);
    if (!http_->Get("/vmu.cfg", reply)) {
      Log("CNewVmu::Connect: Failed to retrieve vmu.cfg\n");
      return false;
    }
  }
  return true;
}

// "/ranges.cfg" (optional) and "/vmu1rc.cfg" (required).
bool CNewVmu::FetchRangeFiles() {
  std::string reply;
  if (!http_->Get("/ranges.cfg", reply)) {
    Log("CNewVmu::Connect: Failed to retrieve ranges.cfg\n");
    reply.clear();
  }
  ApplyRangesCfg(reply);
  if (!http_->Get("/vmu1rc.cfg", reply)) {
    Log("CNewVmu::Connect: Failed to retrieve range information\n");
    return false;
  }
  return ApplyRcCfg(reply);
}

bool CNewVmu::ApplyRcCfg(const std::string& text) {
  if (JsonDocument(text).root() == nullptr) {
    Log("CNewVmu::Connect: Failed to parse range information\n");
    return false;
  }
  ApplyOperationModeCount(text);
  InitializeRanges(text);
  return true;
}

// A device with one range per module is in VMU1 compatibility mode with a
// fixed ion mode; one with two ranges per module can switch.
void CNewVmu::ApplyOperationModeCount(const std::string& vmu1rc) {
  JsonDocument doc(vmu1rc);
  const cJSON* first = cJSON_IsArray(doc.root()) ? cJSON_GetArrayItem(doc.root(), 0) : nullptr;
  const cJSON* minimum = ArrayMember(first, "MIN");
  if (minimum == nullptr) return;
  const int count = cJSON_GetArraySize(minimum);
  if (count == 1) {
    operationModeLabels_ = {"VMU1 compatibility mode"};
    ionModeChangePossible_ = ionModeChangeSupported_ = false;
  } else if (count == 2) {
    operationModeLabels_ = {"positive VMU1 compatibility mode", "negative VMU1 compatibility mode"};
    ionModeChangePossible_ = ionModeChangeSupported_ = true;
  }
}

// The device's ion mode decides the client's; one the client cannot show is
// replaced by positive.
bool CNewVmu::ApplyIonModeModule() {
  const auto it = modules_.find("IONMODE");
  if (it == modules_.end()) return true;
  std::optional<int32_t> deviceMode;
  {
    std::lock_guard<TimedMutex> lock(moduleMapMutex_);
    // A value no integer holds ("1e10", "nan") is no ion mode either.
    deviceMode = ToDeviceInteger(it->second.setValue, 1.0);
  }
  if (deviceMode == 1) {
    ionMode_ = 0;
    return true;
  }
  if (deviceMode == 2 && operationModeLabels_.size() > 1) {
    ionMode_ = 1;
    return true;
  }
  ionMode_ = 0;
  std::string reply;
  std::lock_guard<TimedMutex> lock(communicationMutex_);
  if (!http_->Get("/cgi-bin/writesdo?" + it->second.setSdo + "=1", reply)) {
    Log("CNewVmu::Initialize: failed to set positive ion mode\n");
    return false;
  }
  return true;
}

void CNewVmu::ConnectWebSocket() {
  webSocketUp_ = false;
  webSocketError_.fill('\0');
  // Up before the connect: the close handler may run as soon as the
  // connection exists, and must have the last word.
  webSocketUp_ = true;
  webSocket_ = mg_connect_websocket_client(host_.c_str(), static_cast<int>(port_), 0, webSocketError_.data(),
                                           webSocketError_.size(), kUpdatePath, nullptr, &CNewVmu::ws_data_handler,
                                           &CNewVmu::ws_close_handler, this);
  if (webSocket_ == nullptr) {
    webSocketUp_ = false;
    Log("CNewVmu::Initialize: WebSocket connection failed, will use HTTP polling\n");
  } else {
    Log("CNewVmu::Initialize: successfully connected WebSocket for updates\n");
  }
}

void CNewVmu::StartThread() {
  // Cleared before the start, so the destructor can never see a thread that
  // runs but has not yet said so.
  threadExited_ = false;
  try {
    thread_ = std::thread(&CNewVmu::ThreadProc, this);
  } catch (...) {
    threadExited_ = true;
    throw;
  }
}

}  // namespace sorvik::powersupply
