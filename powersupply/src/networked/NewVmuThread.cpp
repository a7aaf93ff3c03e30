// CNewVmu: the device thread and the update WebSocket's handlers.
#include <civetweb.h>

#include <algorithm>
#include <chrono>
#include <exception>

#include "common/NumberText.h"
#include "device/VmuLog.h"
#include "networked/NewVmu.h"
#include "platform/ExportGuard.h"

namespace sorvik::powersupply {
namespace {

// The opcode is the low four bits of a WebSocket frame's flags: 1 is a text frame, 8 close, 9 ping
// and 10 pong.
constexpr int kOpcodeText = 1;
constexpr int kOpcodeClose = 8;
constexpr int kOpcodePing = 9;
constexpr int kOpcodePong = 10;

}  // namespace

// Entry point for the device thread: it runs ThreadExecute on `self` and returns its result.
unsigned CNewVmu::ThreadProc(CNewVmu* self) { return self->ThreadExecute(); }

// Each cycle first sends queued set values, then reads the SDOs that are due. While the WebSocket
// is up, only values older than kStreamMaxAgeMs are polled. Without it, a max age of 0 makes every
// SDO due.
unsigned CNewVmu::ThreadExecute() {
  Log("CNewVmu::ThreadExecute: starting VMU2 update thread.\n");
  while (!stopRequested_) {
    const uint64_t start = platform::HighResNanos();
    bool ok = false;
    try {
      WritePending();
      ok = ReadAllSdo(false, webSocketUp_ ? kStreamMaxAgeMs : 0);
    } catch (const std::exception& e) {
      Log(std::string("CNewVmu::ThreadExecute: exception: ") + e.what() + "\n");
    }
    // Checked again after the requests, so a stop during a slow read neither changes connected_
    // nor sleeps.
    if (stopRequested_) break;
    if (ok) {
      connected_ = true;
    } else {
      Log("CNewVmu::ThreadExecute:ReadRcMonitorValues failed\n");
      // ReadSdo resets readFailures_ on success, so connected_ drops only after more than
      // kMaxReadFailures failures in a row.
      if (readFailures_ > kMaxReadFailures) connected_ = false;
    }
    const double elapsed = static_cast<double>(platform::HighResNanos() - start) * 1e-9;
    // The rest of the cycle is rounded down to whole kSleepStepMs steps. With 237 ms left and a 50
    // ms step it sleeps 200 ms. An overrun cycle gets 0.
    const int64_t remainingMs = std::max<int64_t>(0, static_cast<int64_t>((kCycleMs * 1e-3 - elapsed) * 1000));
    Pause(remainingMs / kSleepStepMs * kSleepStepMs);
  }
  // On stop, a close frame with an empty payload is sent, and the flag is cleared.
  if (webSocketUp_) {
    mg_websocket_client_write(webSocket_, kOpcodeClose, nullptr, 0);
    webSocketUp_ = false;
  }
  Log("CNewVmu::ThreadExecute: exiting...\n");
  threadExited_ = true;
  return 0;
}

void CNewVmu::Pause(int64_t ms) { wake_.Pause(std::chrono::milliseconds(ms), stopRequested_); }

void CNewVmu::Wake() { wake_.Wake(); }

// Runs once per received frame. Text frames carry value replies and are applied the same way as a
// polled reply. Pings are answered with a pong that echoes their payload.
int CNewVmu::ws_data_handler(mg_connection* conn, int flags, char* data, size_t length, void* user) {
  return platform::GuardedExport("CNewVmu::ws_data_handler", 1, [&] {
    auto* self = static_cast<CNewVmu*>(user);
    const uint32_t now = self->ticks_();
    ++self->packetCount_;
    const int opcode = flags & 15;
    if (opcode == kOpcodeText) {
      self->UpdateValuesFromResponse(std::string(data, length));
    } else if (opcode == kOpcodePing) {
      mg_websocket_client_write(conn, kOpcodePong, data, length);
    }
    // Unsigned subtraction keeps the interval right across a tick wraparound. Example: 250 frames
    // over 5000 ms gives 50 packets/s.
    const uint32_t since = now - self->packetRateTick_;
    if (since > kPacketRateIntervalMs && self->packetCount_ > 0) {
      const double rate = self->packetCount_ / (since * 0.001);
      // The first frame only starts the measurement.
      if (self->packetRateTick_ != 0) {
        Log("CNewVmu::ws_data_handler: current packet rate: " + ToString(rate, 1, 0) + " packets/s\n");
      }
      self->packetCount_ = 0;
      self->packetRateTick_ = now;
    }
    return 1;
  });
}

// Only clears the flag, so the next cycle polls every SDO again with a max age of 0.
void CNewVmu::ws_close_handler(const mg_connection*, void* user) { static_cast<CNewVmu*>(user)->webSocketUp_ = false; }

}  // namespace sorvik::powersupply
