// CNewVmu: construction, the connect sequence and destruction.
#include "networked/NewVmu.h"

#include <civetweb.h>

#include <functional>
#include <utility>

#include "common/NumberText.h"
#include "device/DeviceInteger.h"
#include "device/VmuLog.h"
#include "platform/Debug.h"

namespace sorvik::powersupply {
namespace {

constexpr const char* kBusyPage = "<HTML>VMU already in use from<br>";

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

CNewVmu::CNewVmu(platform::TickSource ticks)
    : ticks_(std::move(ticks)), configuration_(std::make_unique<const VmuConfiguration>()) {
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
  http_.Lock()->reset();
  mg_exit_library();
}

bool CNewVmu::Connect(std::string address, int32_t option) {
  ionMode_ = option;
  Reconfigure([&](VmuConfiguration& where) {
    where.port = 80;
    where.host = address;
    const size_t colon = address.find(':');
    if (colon != std::string::npos) {
      where.port = PortOfText(address.substr(colon + 1));
      where.host = address.substr(0, colon);
    }
  });
  connected_ = false;
  {
    auto http = http_.Lock();
    *http = std::make_unique<QxHTTP>();
    (*http)->SetCancelFlag(&stopRequested_);
    (*http)->Init(host(), port());
  }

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

void CNewVmu::Reconfigure(const std::function<void(VmuConfiguration&)>& change) {
  VmuConfiguration next = configuration();
  change(next);
  auto values = values_.Lock();
  std::map<std::string, VmuModuleValues> kept;
  for (const auto& [name, m] : next.modules) {
    const auto old = values->modules.find(name);
    if (old != values->modules.end()) {
      kept.emplace(name, std::move(old->second));
    } else {
      kept[name].label = m.initialLabel;
    }
  }
  values->modules.swap(kept);
  configuration_ = std::make_unique<const VmuConfiguration>(std::move(next));
}

void CNewVmu::InitializeFromVmuCfg(const std::string& text) {
  Reconfigure([&](VmuConfiguration& next) { next.ReadVmuCfg(text); });
}

void CNewVmu::ApplyRangesCfg(const std::string& text) {
  Reconfigure([&](VmuConfiguration& next) { next.ApplyRangesCfg(text); });
}

void CNewVmu::InitializeRanges(const std::string& text) {
  Reconfigure([&](VmuConfiguration& next) { next.InitializeRanges(text); });
}

bool CNewVmu::ApplyRcCfg(const std::string& text) {
  bool applied = false;
  Reconfigure([&](VmuConfiguration& next) { applied = next.ApplyRcCfg(text); });
  return applied;
}

bool CNewVmu::useHttps() const {
  const auto http = http_.Lock();
  return *http != nullptr && (*http)->useHttps();
}

bool CNewVmu::Fetch(const std::string& path, std::string& reply) { return (*http_.Lock())->Get(path, reply); }

// "/vmu.cfg", once more over https when the device asks for it.
bool CNewVmu::FetchVmuCfg(std::string& reply) {
  if (!Fetch("/vmu.cfg", reply)) {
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
    (*http_.Lock())->InitSecure(host(), port());
    if (!Fetch("/vmu.cfg", reply)) {
      Log("CNewVmu::Connect: Failed to retrieve vmu.cfg\n");
      return false;
    }
  }
  return true;
}

// "/ranges.cfg" (optional) and "/vmu1rc.cfg" (required).
bool CNewVmu::FetchRangeFiles() {
  std::string reply;
  if (!Fetch("/ranges.cfg", reply)) {
    Log("CNewVmu::Connect: Failed to retrieve ranges.cfg\n");
    reply.clear();
  }
  ApplyRangesCfg(reply);
  if (!Fetch("/vmu1rc.cfg", reply)) {
    Log("CNewVmu::Connect: Failed to retrieve range information\n");
    return false;
  }
  return ApplyRcCfg(reply);
}

// The device's ion mode decides the client's; one the client cannot show is
// replaced by positive.
bool CNewVmu::ApplyIonModeModule() {
  const auto it = configuration().modules.find("IONMODE");
  if (it == configuration().modules.end()) return true;
  // A value no integer holds ("1e10", "nan") is no ion mode either.
  const std::optional<int32_t> deviceMode = ToDeviceInteger(values_.Lock()->modules.at(it->first).setValue, 1.0);
  if (deviceMode == 1) {
    ionMode_ = 0;
    return true;
  }
  if (deviceMode == 2 && configuration().operationModeLabels.size() > 1) {
    ionMode_ = 1;
    return true;
  }
  ionMode_ = 0;
  std::string reply;
  if (!Fetch("/cgi-bin/writesdo?" + it->second.setSdo + "=1", reply)) {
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
  webSocket_ = mg_connect_websocket_client(host().c_str(), static_cast<int>(port()), 0, webSocketError_.data(),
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
