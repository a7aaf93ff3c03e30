#include "streaming/WebSocketSlots.h"

#include <civetweb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "SorvikDll.h"
#include "platform/Debug.h"
#include "platform/Time.h"
#include "replies/ReplyBody.h"
#include "server/CallbackGuard.h"
#include "streaming/PushCycle.h"
#include "streaming/WebSocketCommands.h"
#include "streaming/WebSocketFrames.h"
#include "streaming/WebSocketStream.h"

namespace sorvik::ws {
namespace {

constexpr int32_t kNewDataWaitMs = 1000;
constexpr std::chrono::milliseconds kIdleStep{100};
constexpr uint64_t kPingIntervalNs = 5'000'000'000;
constexpr char kInvalidCommand[] = "Invalid command";
// Close status 1009: the message is too big to process.
constexpr char kCloseMessageTooBig[2] = {'\x03', '\xF1'};
// How long the reader waits between looks at the slot's state.
constexpr int kReadStepMs = 100;

int64_t CalendarNow() { return static_cast<int64_t>(std::time(nullptr)); }

// What a client may still send after a refused frame before it counts as a
// flood, which is cut off with a reset.
constexpr size_t kDrainLimitBytes = size_t{32} << 20;

// After a refused frame the client may still be sending it. A socket closed
// with input unread answers it with a reset, which can reach the client
// before the close frame does; so the input is read and dropped until the
// client ends the connection, for kWebSocketCloseWait and kDrainLimitBytes
// at most.
void DrainAfterRefusal(WebSocketStream& stream) {
  stream.ShutdownWrites();
  uint8_t buffer[16384];
  const auto until = std::chrono::steady_clock::now() + kWebSocketCloseWait;
  size_t drained = 0;
  while (drained < kDrainLimitBytes && std::chrono::steady_clock::now() < until) {
    const int n = stream.Read(buffer, sizeof buffer, kReadStepMs);
    if (n < 0) return;
    drained += static_cast<size_t>(n);
  }
}

}  // namespace

struct WebSocketSlots::Session {
  int slot = -1;
  // Set by the ready handler before the push thread starts; the
  // connection's reads and writes from then on.
  std::unique_ptr<WebSocketStream> stream;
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
  std::atomic<bool> closeSent{false};
  // The client's close frame has come (only the reader touches it).
  bool peerClosed = false;

  // The settings are guarded by settingsMutex (commands and the push
  // cycle's copy); the buffers belong to the push thread.
  std::mutex settingsMutex;
  SlotSubscriptions subscriptions;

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

  // One frame; false when the connection no longer writes, or the frame
  // could not be written within kWebSocketWriteTimeout: the connection is
  // then shut down and its reader ends, which frees the slot and the
  // worker together.
  bool Write(int opcode, const void* data, size_t length) {
    return Sent(stream != nullptr && stream->Write({{opcode, data, length}}, kWebSocketWriteTimeout));
  }

  // Two frames in one write, so that a command's answer cannot come
  // between an announcement and its data.
  bool WritePair(const std::string& text, const void* data, size_t length) {
    return Sent(stream != nullptr &&
                stream->Write({{kOpcodeText, text.data(), text.size()}, {kOpcodeBinary, data, length}},
                              kWebSocketWriteTimeout));
  }

  // A close frame; nothing may follow it.
  void WriteClose(const void* data, size_t length) {
    if (stream == nullptr) return;
    stream->Write({{kOpcodeClose, data, length}}, kWebSocketWriteTimeout);
    stream->StopWrites();
    closeSent = true;
  }

  void StopWrites() {
    if (stream != nullptr) stream->StopWrites();
  }

 private:
  bool Sent(bool ok) {
    if (!ok) SetClosing();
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
    // Their streams were released before the server got them back; only
    // the push threads are left to end.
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
    ForgetTlsSession(conn);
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
  if (const int refused = TakeStream(conn, *session)) return refused;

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

int WebSocketSlots::TakeStream(const mg_connection* conn, Session& session) {
  // The connect handler may answer in place of the handshake.
  auto* writable = const_cast<mg_connection*>(conn);
  const std::string client = session.remoteAddress + ":" + std::to_string(session.remotePort);
  std::string why;
  session.stream = WebSocketStream::Take(conn, &why);
  if (session.stream == nullptr) {
    platform::DebugOutput("SorvikWS::WebSocketSlots: refused the WebSocket of " + client +
                          ", its socket cannot be told apart: " + why + "\n");
    SendRefusal(writable, 500, "Internal Server Error");
    return 1;
  }
  // A client must wait for the handshake answer before it sends a frame.
  if (session.stream->InputWaiting()) {
    platform::DebugOutput("SorvikWS::WebSocketSlots: refused the WebSocket of " + client +
                          ", it sent data before the handshake answer\n");
    session.stream.reset();
    SendRefusal(writable, 400, "Bad Request");
    return 1;
  }
  return 0;
}

void WebSocketSlots::Ready(mg_connection* conn) {
  std::shared_ptr<Session> session = Find(conn);
  if (session == nullptr || session->stream == nullptr) return;
  if (!session->stream->Begin()) {
    // The server goes on reading the connection; the data handler closes
    // it at its first frame.
    platform::DebugOutput("SorvikWS::WebSocketSlots: cannot take over the connection of " + session->remoteAddress +
                          "\n");
    session->SetClosing();
    session->stream->Release();
    mg_websocket_write(conn, MG_WEBSOCKET_OPCODE_CONNECTION_CLOSE, kCloseInternalError, sizeof kCloseInternalError);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    session->ready = true;
  }
  try {
    session->pushThread = std::thread([this, session] { RunPushThread(session); });
  } catch (const std::system_error&) {
    session->SetClosing();
    session->WriteClose(kCloseInternalError, sizeof kCloseInternalError);
  }
  GuardedCallback("SorvikWS::WebSocketSlots::ReadFrames", [&] { ReadFrames(*session); });
  // The server then finds the connection ended and runs the close handler;
  // from here on nothing of ours touches the connection.
  session->SetClosing();
  session->stream->Shutdown();
  session->stream->Release();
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
    session.Write(kOpcodeText, kInvalidCommand, sizeof kInvalidCommand - 1);
  }
}

// What one client's frames ask for, as the reader finds them.
class WebSocketSlots::Reader : public FrameEvents {
 public:
  Reader(WebSocketSlots& slots, Session& session) : slots_(slots), s_(session) {}

  void OnText(std::string_view text) override { slots_.ApplyCommand(s_, std::string(text)); }

  void OnBinary(uint64_t length) override {
    platform::DebugOutput("Received " + std::to_string(length) + " bytes of binary data from " + s_.remoteAddress +
                          "\n");
  }

  void OnControl(int opcode, std::string_view payload) override {
    if (opcode == kOpcodeClose) {
      s_.peerClosed = true;
      if (s_.SetClosing()) s_.WriteClose(payload.data(), payload.size());
    } else if (opcode == kOpcodePing) {
      s_.Write(kOpcodePong, payload.data(), payload.size());
    } else if (opcode == kOpcodePong) {
      const uint64_t sent = s_.lastPing.load();
      if (sent != 0) s_.roundTrip = static_cast<double>(platform::HighResNanos() - sent) / 1e6;
    }
  }

  // Refused from the length its header announces: never gathered, so a
  // frame announced huge, sent or not, closes at once.
  void OnTooBig(std::string_view start) override {
    platform::DebugOutput("Received a command of more than " + std::to_string(kMaxCommandBytes) + " bytes from " +
                          s_.remoteAddress + ": " + LoggedCommandText(start) + "\n");
    if (s_.SetClosing()) s_.WriteClose(kCloseMessageTooBig, sizeof kCloseMessageTooBig);
  }

  void OnFailure(int closeStatus) override {
    platform::DebugOutput("Received a frame that breaks the WebSocket protocol from " + s_.remoteAddress + "\n");
    const char payload[2] = {static_cast<char>(closeStatus >> 8), static_cast<char>(closeStatus & 0xFF)};
    if (s_.SetClosing()) s_.WriteClose(payload, sizeof payload);
  }

 private:
  WebSocketSlots& slots_;
  Session& s_;
};

void WebSocketSlots::ReadFrames(Session& s) {
  Reader reader(*this, s);
  FrameReceiver receiver(kMaxCommandBytes);
  uint8_t buffer[16384];
  std::optional<std::chrono::steady_clock::time_point> closingSince;
  while (true) {
    if (s.state.load() != kSlotOpen) {
      const auto now = std::chrono::steady_clock::now();
      if (!closingSince) closingSince = now;
      // Closed in order, or the client did not answer the close in time.
      if ((s.peerClosed && s.closeSent.load()) || now - *closingSince >= kWebSocketCloseWait) return;
    }
    const int n = s.stream->Read(buffer, sizeof buffer, kReadStepMs);
    if (n < 0) return;
    if (n == 0) continue;
    // A frame refused after its header ends the connection: what follows
    // of it is never parsed.
    if (!receiver.Feed(buffer, static_cast<size_t>(n), reader)) {
      DrainAfterRefusal(*s.stream);
      return;
    }
    s.bytesReceived = receiver.PayloadBytes();
  }
}

int WebSocketSlots::Data(mg_connection*, int, const char*, size_t) {
  // The ready handler reads the connection's frames; what the server still
  // finds after it has returned belongs to a connection that has ended.
  return 0;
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
      if (!s_.Write(kOpcodeText, text.data(), text.size())) return false;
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
      s.Write(kOpcodePing, nullptr, 0);
    }
  }
  if (s.sendCloseFrame.load()) s.WriteClose(nullptr, 0);
  std::lock_guard<std::mutex> lock(s.settingsMutex);
  ResetSubscriptions(&s.subscriptions);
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
