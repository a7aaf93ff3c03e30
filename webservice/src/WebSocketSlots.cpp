#include "WebSocketSlots.h"

#include <civetweb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <system_error>
#include <thread>
#include <utility>

#include "CallbackGuard.h"
#include "PushCycle.h"
#include "SorvikDll.h"
#include "WebSocketCommands.h"
#include "platform/Debug.h"
#include "platform/Time.h"

namespace sorvik::ws {
namespace {

constexpr int32_t kNewDataWaitMs = 1000;
constexpr std::chrono::milliseconds kIdleStep{100};
constexpr uint64_t kPingIntervalNs = 5'000'000'000;
constexpr int kOpcodeMask = 0x0F;
constexpr int kFinalFragment = 0x80;
constexpr char kInvalidCommand[] = "Invalid command";
// Close status 1009: the message is too big to process.
constexpr char kCloseMessageTooBig[2] = {'\x03', '\xF1'};

int64_t CalendarNow() { return static_cast<int64_t>(std::time(nullptr)); }

}  // namespace

struct WebSocketSlots::Session {
  int slot = -1;
  mg_connection* conn = nullptr;  // set by the ready handler; guarded by writeMutex
  std::string remoteAddress;
  int remotePort = 0;
  bool tls = false;
  std::string userAgent;
  bool ready = false;  // guarded by WebSocketSlots::mutex_

  std::atomic<int> state{kSlotOpen};
  std::atomic<int64_t> time{0};
  std::atomic<uint64_t> lastPing{0};  // high-resolution counter (ns); 0 none
  std::atomic<double> roundTrip{0.0};
  std::atomic<uint64_t> bytesReceived{0};
  std::atomic<uint64_t> bytesSent{0};
  std::atomic<bool> sendCloseFrame{false};

  // A text message that arrives in fragments, kept up to kMaxCommandBytes;
  // only the connection's data handler touches it.
  bool inTextMessage = false;
  std::string textMessage;

  // The settings are guarded by settingsMutex (commands and the push
  // cycle's copy); the buffers belong to the push thread.
  std::mutex settingsMutex;
  SlotSubscriptions subscriptions;

  std::mutex writeMutex;
  bool writable = true;  // false once closed, after a close frame or a failed write

  std::mutex wakeMutex;
  std::condition_variable wake;

  // Started by the ready handler and joined by the close handler, both on
  // the connection's worker thread (or by the destructor after the server
  // stopped).
  std::thread pushThread;

  // Open -> closing, waking the push thread. True when this call changed it.
  bool SetClosing() {
    int expected = kSlotOpen;
    const bool changed = state.compare_exchange_strong(expected, kSlotClosing);
    std::lock_guard<std::mutex> lock(wakeMutex);
    wake.notify_all();
    return changed;
  }

  // Sleeps up to `step`, ending early when the slot stops being open.
  void Pause(std::chrono::milliseconds step) {
    std::unique_lock<std::mutex> lock(wakeMutex);
    wake.wait_for(lock, step, [this] { return state.load() != kSlotOpen; });
  }

  // One frame, under the write lock; false when the connection is no
  // longer writable or the write failed (the connection is then given up:
  // a partly written frame cannot be followed by another).
  bool Write(int opcode, const void* data, size_t length) {
    std::lock_guard<std::mutex> lock(writeMutex);
    return WriteLocked(opcode, data, length);
  }

  // Two frames under one hold of the write lock, so that a command's answer
  // cannot come between an announcement and its data.
  bool WritePair(const std::string& text, const void* data, size_t length) {
    std::lock_guard<std::mutex> lock(writeMutex);
    return WriteLocked(MG_WEBSOCKET_OPCODE_TEXT, text.data(), text.size()) &&
           WriteLocked(MG_WEBSOCKET_OPCODE_BINARY, data, length);
  }

  // A close frame; nothing may follow it.
  void WriteClose(const void* data, size_t length) {
    std::lock_guard<std::mutex> lock(writeMutex);
    WriteLocked(MG_WEBSOCKET_OPCODE_CONNECTION_CLOSE, data, length);
    writable = false;
  }

  void StopWrites() {
    std::lock_guard<std::mutex> lock(writeMutex);
    writable = false;
  }

 private:
  bool WriteLocked(int opcode, const void* data, size_t length) {
    if (!writable || conn == nullptr) return false;
    const int written = mg_websocket_write(conn, opcode, static_cast<const char*>(data), length);
    const bool ok = length == 0 ? written > 0 : written >= 0 && static_cast<size_t>(written) == length;
    if (!ok) {
      writable = false;
      SetClosing();
    }
    return ok;
  }
};

WebSocketSlots::WebSocketSlots(int slotCount) : slots_(static_cast<size_t>(std::clamp(slotCount, 1, 64))) {}

WebSocketSlots::~WebSocketSlots() {
  std::map<const mg_connection*, std::shared_ptr<Session>> live;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    live = live_;
  }
  for (auto& entry : live) {
    entry.second->SetClosing();
    entry.second->StopWrites();
  }
  for (auto& entry : live) {
    if (entry.second->pushThread.joinable()) entry.second->pushThread.join();
  }
}

int WebSocketSlots::OnWebSocketConnect(const mg_connection* conn, void* cbdata) {
  return static_cast<WebSocketSlots*>(cbdata)->Connect(conn);
}
void WebSocketSlots::OnWebSocketReady(mg_connection* conn, void* cbdata) {
  static_cast<WebSocketSlots*>(cbdata)->Ready(conn);
}
int WebSocketSlots::OnWebSocketData(mg_connection* conn, int flags, char* data, size_t length, void* cbdata) {
  return static_cast<WebSocketSlots*>(cbdata)->Data(conn, flags, data, length);
}
void WebSocketSlots::OnWebSocketClose(const mg_connection* conn, void* cbdata) {
  static_cast<WebSocketSlots*>(cbdata)->Close(conn);
}
void WebSocketSlots::OnConnectionClosed(const mg_connection* conn) {
  GuardedCallback("SorvikWS::WebSocketSlots::OnConnectionClosed", [&] {
    // Only WebSocket connections carry this object as their user data.
    auto* self = static_cast<WebSocketSlots*>(mg_get_user_connection_data(conn));
    if (self != nullptr) self->ConnectionClosed(conn);
  });
}

int WebSocketSlots::Connect(const mg_connection* conn) {
  auto session = std::make_shared<Session>();
  if (const mg_request_info* info = mg_get_request_info(conn)) {
    session->remoteAddress = info->remote_addr;
    session->remotePort = info->remote_port;
    session->tls = info->is_ssl != 0;
  }
  if (const char* agent = mg_get_header(conn, "User-Agent")) session->userAgent = agent;

  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The worker reuses its connection object: an entry still kept for it
    // is a handshake that failed without the server telling us.
    if (auto it = live_.find(conn); it != live_.end()) {
      FreeSlotLocked(*it->second);
      live_.erase(it);
    }
    auto free = std::find_if(slots_.begin(), slots_.end(), [](const Slot& s) { return s.session == nullptr; });
    if (free == slots_.end()) return 1;
    session->slot = static_cast<int>(free - slots_.begin());
    free->session = session;
    live_[conn] = session;
  }
  mg_set_user_connection_data(conn, this);
  return 0;
}

void WebSocketSlots::Ready(mg_connection* conn) {
  std::shared_ptr<Session> session = Find(conn);
  if (session == nullptr) return;
  {
    std::lock_guard<std::mutex> lock(session->writeMutex);
    session->conn = conn;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    session->ready = true;
  }
  try {
    session->pushThread = std::thread([this, session] { RunPushThread(session); });
  } catch (const std::system_error&) {
    session->SetClosing();
    FreeSlot(session);
  }
}

void WebSocketSlots::ApplyCommand(Session& session, const std::string& command) {
  bool valid;
  {
    std::lock_guard<std::mutex> lock(session.settingsMutex);
    valid = ApplyWebSocketCommand(command, &session.subscriptions.settings);
  }
  if (!valid) {
    platform::DebugOutput("Received invalid command from " + session.remoteAddress + ": " + LoggedCommandText(command) +
                          "\n");
    session.Write(MG_WEBSOCKET_OPCODE_TEXT, kInvalidCommand, sizeof kInvalidCommand - 1);
  }
}

int WebSocketSlots::RefuseLongCommand(Session& session, std::string_view start) {
  platform::DebugOutput("Received a command of more than " + std::to_string(kMaxCommandBytes) + " bytes from " +
                        session.remoteAddress + ": " + LoggedCommandText(start) + "\n");
  session.inTextMessage = false;
  session.textMessage.clear();
  if (session.SetClosing()) session.WriteClose(kCloseMessageTooBig, sizeof kCloseMessageTooBig);
  return 0;
}

int WebSocketSlots::Data(mg_connection* conn, int flags, const char* data, size_t length) {
  std::shared_ptr<Session> session = Find(conn);
  if (session == nullptr || session->state.load() == kSlotFinished) return 0;
  session->bytesReceived += length;

  switch (flags & kOpcodeMask) {
    case MG_WEBSOCKET_OPCODE_TEXT:
      session->inTextMessage = false;
      session->textMessage.clear();
      if (length > kMaxCommandBytes) return RefuseLongCommand(*session, std::string_view(data, length));
      if ((flags & kFinalFragment) == 0) {
        session->inTextMessage = true;
        session->textMessage.assign(data, length);
        return 1;
      }
      ApplyCommand(*session, std::string(data, length));
      return 1;
    case MG_WEBSOCKET_OPCODE_CONTINUATION:
      if (!session->inTextMessage) return 1;
      // Refused as soon as the fragments pass the cap, never gathered whole.
      if (length > kMaxCommandBytes - session->textMessage.size()) {
        return RefuseLongCommand(*session, session->textMessage);
      }
      session->textMessage.append(data, length);
      if ((flags & kFinalFragment) != 0) {
        session->inTextMessage = false;
        ApplyCommand(*session, std::exchange(session->textMessage, std::string()));
      }
      return 1;
    case MG_WEBSOCKET_OPCODE_BINARY:
      platform::DebugOutput("Received " + std::to_string(length) + " bytes of binary data from " +
                            session->remoteAddress + "\n");
      return 1;
    case MG_WEBSOCKET_OPCODE_CONNECTION_CLOSE:
      if (session->SetClosing()) session->WriteClose(data, length);
      return 0;
    case MG_WEBSOCKET_OPCODE_PING:
      session->Write(MG_WEBSOCKET_OPCODE_PONG, data, length);
      return 1;
    case MG_WEBSOCKET_OPCODE_PONG: {
      const uint64_t sent = session->lastPing.load();
      if (sent != 0) session->roundTrip = static_cast<double>(platform::HighResNanos() - sent) / 1e6;
      return 1;
    }
    default:
      return 1;
  }
}

void WebSocketSlots::Close(const mg_connection* conn) {
  std::shared_ptr<Session> session = Find(conn);
  mg_set_user_connection_data(conn, nullptr);
  if (session == nullptr) return;
  session->SetClosing();
  // From here on nothing is written to the connection; the push thread
  // sees the state within one cycle.
  session->StopWrites();
  if (session->pushThread.joinable()) session->pushThread.join();
  FreeSlot(session);
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = live_.find(conn);
  if (it != live_.end() && it->second == session) live_.erase(it);
}

void WebSocketSlots::ConnectionClosed(const mg_connection* conn) {
  std::shared_ptr<Session> session = Find(conn);
  mg_set_user_connection_data(conn, nullptr);
  if (session == nullptr) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A connection that got its ready handler is released by its close
    // handler.
    if (session->ready) return;
    live_.erase(conn);
  }
  session->SetClosing();
  FreeSlot(session);
}

void WebSocketSlots::RunPushThread(const std::shared_ptr<Session>& session) {
  constexpr const char* kOrigin = "SorvikWS::WebSocketSlots::PushLoop";
  if (GuardedCallback(kOrigin, [&] { PushLoop(session); })) return;
  // An exception must not end the service: this connection alone is closed
  // and its slot given back.
  GuardedCallback(kOrigin, [&] {
    session->SetClosing();
    session->WriteClose(kCloseInternalError, sizeof kCloseInternalError);
    FreeSlot(session);
  });
}

void WebSocketSlots::PushLoop(const std::shared_ptr<Session>& session) {
  // The frames go to the connection while the slot is open; each sent
  // frame's payload counts as sent.
  class Sink : public FrameSink {
   public:
    explicit Sink(Session& s) : s_(s) {}
    bool Open() const override { return s_.state.load() == kSlotOpen; }
    bool SendText(const std::string& text) override {
      if (!s_.Write(MG_WEBSOCKET_OPCODE_TEXT, text.data(), text.size())) return false;
      s_.bytesSent += text.size();
      return true;
    }
    bool SendPair(const std::string& text, const float* values, size_t count) override {
      const size_t length = count * sizeof(float);
      if (!s_.WritePair(text, values, length)) return false;
      s_.bytesSent += text.size() + length;
      return true;
    }

   private:
    Session& s_;
  };

  Session& s = *session;
  s.time = CalendarNow();
  PushBuffers& buffers = s.subscriptions.buffers;
  Sink sink(s);
  while (s.state.load() == kSlotOpen) {
    if (!_QxSorvikRunning()) {
      s.Pause(kIdleStep);
    } else if (!_QxDaqActive()) {
      buffers.peaks.clear();
      s.Pause(kIdleStep);
    } else {
      SharedMemoryDescriptor descriptor{};
      const int status = _QxWaitForNewData(kNewDataWaitMs, &descriptor, nullptr, true);
      if (status == QxSuccess) {
        SubscriptionSettings settings;
        {
          std::lock_guard<std::mutex> lock(s.settingsMutex);
          settings = s.subscriptions.settings;
        }
        SendSubscribedKinds(&descriptor, settings, &buffers, sink);
      } else if (status != QxTimeout) {
        // The wait failed at once (the acquisition just ended): no busy loop.
        s.Pause(kIdleStep);
      }
    }
    const uint64_t now = platform::HighResNanos();
    const uint64_t last = s.lastPing.load();
    if (s.state.load() == kSlotOpen && (last == 0 || now - last >= kPingIntervalNs)) {
      s.lastPing = now;
      s.Write(MG_WEBSOCKET_OPCODE_PING, nullptr, 0);
    }
  }
  if (s.sendCloseFrame.load()) s.WriteClose(nullptr, 0);
  {
    std::lock_guard<std::mutex> lock(s.settingsMutex);
    ResetSubscriptions(&s.subscriptions);
  }
  FreeSlot(session);
}

void WebSocketSlots::FreeSlot(const std::shared_ptr<Session>& session) {
  std::lock_guard<std::mutex> lock(mutex_);
  FreeSlotLocked(*session);
}

void WebSocketSlots::FreeSlotLocked(Session& session) {
  session.state = kSlotFinished;
  if (session.slot < 0) return;
  Slot& slot = slots_[static_cast<size_t>(session.slot)];
  if (slot.session.get() != &session) return;
  slot.state = kSlotFinished;
  slot.time = CalendarNow();
  slot.bytesReceived = session.bytesReceived.load();
  slot.bytesSent = session.bytesSent.load();
  slot.session.reset();
}

std::shared_ptr<WebSocketSlots::Session> WebSocketSlots::Find(const mg_connection* conn) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = live_.find(conn);
  return it == live_.end() ? nullptr : it->second;
}

void WebSocketSlots::RequestCloseAll() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (Slot& slot : slots_) {
    if (slot.session == nullptr) continue;
    // The flag first: a push thread that sees the state change sees it too.
    slot.session->sendCloseFrame = true;
    slot.session->SetClosing();
  }
}

bool WebSocketSlots::AnyInUse() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return std::any_of(slots_.begin(), slots_.end(), [](const Slot& s) { return s.session != nullptr; });
}

ConnectionCloser WebSocketSlots::Closer() {
  return ConnectionCloser{[this] { RequestCloseAll(); }, [this] { return AnyInUse(); }};
}

std::vector<SlotStatus> WebSocketSlots::Status() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<SlotStatus> rows;
  rows.reserve(slots_.size());
  for (const Slot& slot : slots_) {
    SlotStatus row;
    if (const Session* s = slot.session.get()) {
      row.inUse = true;
      row.state = s->state.load();
      row.roundTripMs = s->roundTrip.load();
      row.time = s->time.load();
      row.remoteAddress = s->remoteAddress;
      row.remotePort = s->remotePort;
      row.tls = s->tls;
      row.userAgent = s->userAgent;
      row.bytesReceived = s->bytesReceived.load();
      row.bytesSent = s->bytesSent.load();
    } else {
      row.state = slot.state;
      row.time = slot.time;
      row.bytesReceived = slot.bytesReceived;
      row.bytesSent = slot.bytesSent;
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace sorvik::ws
