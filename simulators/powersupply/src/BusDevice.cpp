/*
 * Plays the older device's control program on the local message bus. A serving thread waits on a
 * top-level endpoint, decodes each message into command, action and value, logs it and answers the
 * client, while the knob methods change the answers from other threads under mu_. Every reply goes
 * through PostLocked, which sends nothing until a connect has been answered and client_ is set. A
 * second, message-only endpoint lets tests post messages that do not come from the program's
 * endpoint. Start must succeed before the thread runs, and Stop joins the thread and then drops
 * both endpoints.
 */
#include "vmusim/BusDevice.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <iterator>
#include <utility>

#include "platform/Time.h"

namespace sorvik::sim::vmu {
namespace {

using platform::BusEndpoint;
using platform::BusMessage;

constexpr const char* kMessageName = "VMU_RemoteControlMessage1";
// The serving loop looks at its hello timer at least this often.
constexpr uint32_t kLoopMs = 20;

constexpr std::pair<uint16_t, const char*> kNames[] = {
    {kFilamentNo, "PRGCMD_FILAMENTNO"},
    {kRcConnect, "RC_CONNECT"},
    {kRcDisconnect, "RC_DISCONNECT"},
    {kRcAcquireStatus, "RC_ACQUIRE_STATUS"},
    {kRcInitialize, "RC_INITIALIZE"},
    {kRcShutdown, "RC_SHUTDOWN"},
    {kRcMemoMessage, "RC_MEMOMESSAGE"},
    {kRcSetAllVoltages, "RC_SETALLVOLTAGES"},
    {kRcDetectedIonMode, "RC_DETECTEDIONMODE"},
    {kRcCanChangeIonMode, "RC_CANCHANGEIONMODE"},
    {kRcChangeIonModeSupported, "RC_CHANGEIONMODESUP"},
    {kRcInitializeStatus, "RC_INITIALIZE_STATUS"},
    {kRcShutdownStatus, "RC_SHUTDOWN_STATUS"},
    {kRcConnected, "RC_CONNECTED"},
    {kRcProgramVersion, "RC_PROGRAMVERSION"},
    {kRcParameterCount, "RC_PARAMETER_COUNT"},
    {kRcGetNextParameter, "RC_GET_NEXT_PARAMETER"},
    {kRcChangeIonMode, "RC_CHANGEIONMODE"},
};

}  // namespace

std::string BusCommandName(uint16_t command) {
  for (const auto& [code, name] : kNames) {
    if (code == command) return name;
  }
  return std::to_string(command);
}

// Accepts a table name, a decimal number or a 0x-prefixed hexadecimal one. The whole text must be
// consumed and fit 16 bits, so '0x12C' gives 300, while '70000' or '12a' give nullopt.
std::optional<uint16_t> ParseBusCommand(std::string_view text) {
  for (const auto& [code, name] : kNames) {
    if (text == name) return code;
  }
  int base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    base = 16;
  }
  unsigned value = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (text.empty() || result.ec != std::errc() || result.ptr != text.data() + text.size() || value > 0xFFFF) {
    return std::nullopt;
  }
  return static_cast<uint16_t>(value);
}

// Five modules keyed by their command code, each with its three values equal. The map keeps them
// in code order for the parameter list and the status.
BusDevice::BusDevice()
    : modules_{{7, {1500, 1500, 1500}},
               {14, {250000, 250000, 250000}},
               {18, {12500, 12500, 12500}},
               {62, {1250, 1250, 1250}},
               {300, {1000, 1000, 1000}}} {}

BusDevice::~BusDevice() { Stop(); }

// Each step runs only if the one before succeeded, so one check of spoofer_ covers all three. The
// reason is taken from errno.
bool BusDevice::Start(std::string* error) {
  message_ = platform::RegisterBusMessage(kMessageName);
  if (message_ != 0) endpoint_ = BusEndpoint::Create(BusEndpoint::Kind::kTopLevel);
  if (endpoint_) spoofer_ = BusEndpoint::Create(BusEndpoint::Kind::kMessageOnly);
  if (!spoofer_) {
    *error = "message bus " + platform::MessageBusFolder() + ": " + std::strerror(errno);
    endpoint_.reset();
    return false;
  }
  stop_ = false;
  thread_ = std::thread([this] { Run(); });
  return true;
}

void BusDevice::Stop() {
  // The serving thread checks stop_ after each wait of at most kLoopMs. Stop without Start finds
  // no joinable thread and only resets empty endpoints.
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  std::lock_guard<std::mutex> lock(mu_);
  spoofer_.reset();
  endpoint_.reset();
}

std::string BusDevice::folder() const { return platform::MessageBusFolder(); }

void BusDevice::SetHelloDelay(std::optional<uint32_t> ms) {
  std::lock_guard<std::mutex> lock(mu_);
  helloDelay_ = ms;
}

void BusDevice::SetVersion(uint32_t word) {
  std::lock_guard<std::mutex> lock(mu_);
  version_ = word;
}

void BusDevice::SetCountReply(CountReply reply) {
  std::lock_guard<std::mutex> lock(mu_);
  countReply_ = reply;
}

bool BusDevice::Send(uint16_t command, int32_t action, int32_t value) {
  std::lock_guard<std::mutex> lock(mu_);
  return endpoint_ && PostLocked(*endpoint_, command, action, value);
}

bool BusDevice::Spoof(uint16_t command, int32_t action, int32_t value) {
  std::lock_guard<std::mutex> lock(mu_);
  return spoofer_ && PostLocked(*spoofer_, command, action, value);
}

bool BusDevice::Disconnect() {
  std::lock_guard<std::mutex> lock(mu_);
  if (!endpoint_ || client_ == 0) return false;
  // The value carries the program's own endpoint handle. client_ is cleared even when the post
  // fails, so later sends answer 'no client'.
  const bool posted = PostLocked(*endpoint_, kRcDisconnect, 0, static_cast<int32_t>(endpoint_->handle()));
  client_ = 0;
  return posted;
}

std::vector<std::string> BusDevice::Log() const {
  std::lock_guard<std::mutex> lock(mu_);
  return log_;
}

bool BusDevice::PostLocked(const BusEndpoint& from, uint16_t command, int32_t action, int32_t value) {
  if (client_ == 0) return false;
  // The command fills the low 16 bits and the action, as an unsigned 32-bit word, the bits above.
  // So command 14 with action 3 gives 0x3000E, and action -1 gives 0xFFFFFFFF000E. Handle undoes
  // this split.
  const uint64_t wParam = command | (static_cast<uint64_t>(static_cast<uint32_t>(action)) << 16);
  return from.Post(client_, message_, wParam, value);
}

void BusDevice::Run() {
  for (;;) {
    uint32_t waitMs = kLoopMs;
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (helloDue_) {
        // The difference is taken as signed 32-bit, so a tick count that wraps still gives the
        // right remaining time.
        const int32_t left = static_cast<int32_t>(*helloDue_ - platform::TickCount());
        if (left <= 0) {
          // The reply names the program's endpoint; the client learns the
          // peer from it.
          client_ = helloTo_;
          PostLocked(*endpoint_, kRcConnect, 0, static_cast<int32_t>(endpoint_->handle()));
          helloDue_.reset();
        } else {
          waitMs = std::min(waitMs, static_cast<uint32_t>(left));
        }
      }
    }
    if (stop_) return;
    // On a timeout the loop goes round again to check the hello timer and stop_. Otherwise every
    // queued message is handled before the next wait.
    if (!endpoint_->Wait(message_, waitMs)) continue;
    BusMessage m;
    while (endpoint_->Take(message_, &m)) Handle(m);
  }
}

void BusDevice::Handle(const BusMessage& m) {
  const uint16_t command = static_cast<uint16_t>(m.wParam & 0xFFFF);
  const int32_t action = static_cast<int32_t>(static_cast<uint32_t>(m.wParam >> 16));
  const int32_t value = static_cast<int32_t>(m.lParam);
  std::lock_guard<std::mutex> lock(mu_);
  log_.push_back("req " + std::to_string(log_.size() + 1) + " " + BusCommandName(command) + " " +
                 std::to_string(action) + " " + std::to_string(m.lParam));
  BusEndpoint& self = *endpoint_;
  switch (command) {
    case kRcConnect:
      // With no delay set ('never') a connect is only logged. Otherwise Run sends the answer and
      // sets client_ once the delay has passed.
      if (helloDelay_) {
        helloTo_ = static_cast<platform::BusHandle>(value);
        helloDue_ = platform::TickCount() + *helloDelay_;
      }
      break;
    case kRcDisconnect:
      client_ = 0;
      break;
    case kRcAcquireStatus:
      SendStatus();
      break;
    case kRcParameterCount:
      listCursor_ = 0;
      // Each count request restarts the list. kWrong reports one module more than the list gives,
      // for example 6 for the five built-in modules.
      if (countReply_ != CountReply::kNever) {
        PostLocked(self, kRcParameterCount, 0,
                   static_cast<int32_t>(modules_.size()) + (countReply_ == CountReply::kWrong ? 1 : 0));
      }
      break;
    case kRcGetNextParameter: {
      auto it = modules_.begin();
      // Hands out codes in map order, then 0 after the last, and then starts again: 7, 14, 18, 62,
      // 300, 0, 7. The min keeps advance inside the map.
      std::advance(it, std::min(listCursor_, modules_.size()));
      PostLocked(self, kRcGetNextParameter, 0, it == modules_.end() ? 0 : it->first);
      listCursor_ = it == modules_.end() ? 0 : listCursor_ + 1;
      break;
    }
    case kRcInitialize:
    case kRcShutdown:
      initialized_ = command == kRcInitialize;
      shutDown_ = !initialized_;
      PostLocked(self, kRcInitialize, 1, initialized_ ? 1 : 0);
      PostLocked(self, kRcShutdown, 1, shutDown_ ? 1 : 0);
      break;
    case kRcChangeIonMode:
      if (canChangeIonMode_ && (value == 0 || value == 1)) {
        // Request 0 reports ion mode 2 and request 1 reports mode 3. Any other value, or a device
        // that cannot change mode, gets no reply.
        ionMode_ = value == 0 ? 2 : 3;
        PostLocked(self, kRcDetectedIonMode, 0, ionMode_);
      }
      break;
    case kFilamentNo:
      if (value == 0 || value == 1) {
        filament_ = value;
        PostLocked(self, kFilamentNo, 0, filament_);
      }
      break;
    case kRcSetAllVoltages:
    case kRcMemoMessage:
      break;
    default:
      HandleModule(command, value);
  }
}

void BusDevice::HandleModule(uint16_t code, int32_t value) {
  const auto it = modules_.find(code);
  if (it == modules_.end()) return;
  // A set takes effect at once: all three values become the new value, and they are sent back as
  // actions 3, 2 and 1 in that order.
  it->second = {value, value, value};
  PostLocked(*endpoint_, code, 3, value);
  PostLocked(*endpoint_, code, 2, value);
  PostLocked(*endpoint_, code, 1, value);
}

void BusDevice::SendStatus() {
  BusEndpoint& self = *endpoint_;
  // The full status goes out in a fixed order: version, ion-mode state, the initialize and
  // shutdown flags, filament, and connected. After these come the monitor, last-set and target of
  // each module.
  PostLocked(self, kRcProgramVersion, 0, static_cast<int32_t>(version_));
  PostLocked(self, kRcDetectedIonMode, 0, ionMode_);
  PostLocked(self, kRcCanChangeIonMode, 0, canChangeIonMode_ ? 1 : 0);
  PostLocked(self, kRcChangeIonModeSupported, 0, changeSupported_ ? 1 : 0);
  PostLocked(self, kRcInitialize, 1, initialized_ ? 1 : 0);
  PostLocked(self, kRcShutdown, 1, shutDown_ ? 1 : 0);
  PostLocked(self, kFilamentNo, 0, filament_);
  PostLocked(self, kRcConnected, 0, 1);
  for (const auto& [code, module] : modules_) {
    PostLocked(self, static_cast<uint16_t>(code), 1, module.monitor);
    PostLocked(self, static_cast<uint16_t>(code), 2, module.lastSet);
    PostLocked(self, static_cast<uint16_t>(code), 3, module.target);
  }
}

}  // namespace sorvik::sim::vmu
