// The older power supply's control program as a stand-in: its side of the
// exchange of the registered message "VMU_RemoteControlMessage1" on the
// local message bus, plus knobs for the faults tests need.
//
// Each message carries a command (bits 0-15 of wParam; a module code for
// module values), an action (wParam >> 16) and a value (lParam). The
// program has a top-level endpoint, so it receives the client's hello
// broadcast. What it does on each command it receives:
//   RC_CONNECT (lParam: the client's endpoint)  the client is remembered;
//       the reply RC_CONNECT (lParam: the program's endpoint) follows after
//       the hello delay, or never
//   RC_ACQUIRE_STATUS    the status burst: version, ion mode, the two
//       ion-mode change flags, initialised and shut-down (action 1), the
//       filament (action 0), then each module's monitor, last set and
//       target value (actions 1, 2, 3)
//   RC_PARAMETER_COUNT   the module count (one too many with "count wrong",
//       no reply with "count never")
//   RC_GET_NEXT_PARAMETER  the next module code of the list, then 0 once
//   RC_INITIALIZE        initialised, not shut down; both reported
//   RC_SHUTDOWN          shut down, not initialised; both reported
//   RC_CHANGEIONMODE     lParam 0 positive (2), 1 negative (3), when a
//       change is possible; the ion mode reported
//   PRGCMD_FILAMENTNO    filament 0 or 1 taken and reported (action 0)
//   RC_DISCONNECT        the client is forgotten
//   a module code        target, last set and monitor of a known module
//       become the value (thousandths); reported with actions 3, 2, 1
// Everything else is only logged. Replies go to the remembered client.
//
// Modules at start (code: value in thousandths): 7: 1500, 14: 250000,
// 18: 12500, 62: 1250, 300: 1000. Version word 0x2710, negative ion mode
// (3) with a change possible and supported, initialised, filament 0.
//
// Thread-safety: the knobs may be called from any thread while the program
// runs; Start and Stop from one thread.
#ifndef SORVIK_SIMULATORS_POWERSUPPLY_BUS_DEVICE_H_
#define SORVIK_SIMULATORS_POWERSUPPLY_BUS_DEVICE_H_

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/MessageBus.h"

namespace sorvik::sim::vmu {

// The command words of the exchange, by the control program's names.
enum BusCommand : uint16_t {
  kFilamentNo = 27,
  kRcConnect = 0xE001,
  kRcDisconnect = 0xE002,
  kRcAcquireStatus = 0xE003,
  kRcInitialize = 0xE00A,
  kRcShutdown = 0xE00B,
  kRcMemoMessage = 0xE00D,
  kRcSetAllVoltages = 0xE00E,
  kRcDetectedIonMode = 0xE010,
  kRcCanChangeIonMode = 0xE011,
  kRcChangeIonModeSupported = 0xE012,
  kRcInitializeStatus = 0xE013,
  kRcShutdownStatus = 0xE014,
  kRcConnected = 0xE015,
  kRcProgramVersion = 0xE016,
  kRcParameterCount = 0xE01D,
  kRcGetNextParameter = 0xE01E,
  kRcChangeIonMode = 0xF092,
};

// "RC_CONNECT", ... for a named command; the decimal code otherwise.
std::string BusCommandName(uint16_t command);
// A command given by name or as a number (decimal, or hexadecimal after
// "0x"); nullopt for anything else.
std::optional<uint16_t> ParseBusCommand(std::string_view text);

class BusDevice {
 public:
  BusDevice();
  BusDevice(const BusDevice&) = delete;
  BusDevice& operator=(const BusDevice&) = delete;
  ~BusDevice();

  // Registers the message, makes the endpoints and starts serving. False
  // with the reason in *error when the bus cannot be used.
  bool Start(std::string* error);
  void Stop();
  // The bus folder the program serves in.
  std::string folder() const;

  // How long the hello reply waits; nullopt: it never comes.
  void SetHelloDelay(std::optional<uint32_t> ms);
  // The version word of RC_PROGRAMVERSION (0x2710 reads as 2.71).
  void SetVersion(uint32_t word);
  // How RC_PARAMETER_COUNT is answered.
  enum class CountReply { kOk, kWrong /* one module more than the list */, kNever };
  void SetCountReply(CountReply reply);

  // Posts one message to the client from the program's endpoint (Send) or
  // from an endpoint of its own that is not the program's (Spoof). False
  // when no client is connected or the post failed.
  bool Send(uint16_t command, int32_t action, int32_t value);
  bool Spoof(uint16_t command, int32_t action, int32_t value);
  // Posts RC_DISCONNECT to the client and forgets it. False without one.
  bool Disconnect();

  // What the program received, in order, one line each:
  //   req <n> <command name> <action> <value>
  std::vector<std::string> Log() const;

 private:
  struct Module {
    int32_t target;
    int32_t lastSet;
    int32_t monitor;
  };

  void Run();
  void Handle(const platform::BusMessage& m);
  void HandleModule(uint16_t code, int32_t value);
  void SendStatus();
  // Posts to the client; REQUIRES: mu_ held.
  bool PostLocked(const platform::BusEndpoint& from, uint16_t command, int32_t action, int32_t value);

  mutable std::mutex mu_;
  std::unique_ptr<platform::BusEndpoint> endpoint_;
  std::unique_ptr<platform::BusEndpoint> spoofer_;
  uint32_t message_ = 0;
  std::thread thread_;
  std::atomic<bool> stop_{false};

  platform::BusHandle client_ = 0;
  std::optional<uint32_t> helloDelay_ = 0;
  std::optional<uint32_t> helloDue_;  // tick of the pending hello reply
  platform::BusHandle helloTo_ = 0;
  uint32_t version_ = 0x2710;
  CountReply countReply_ = CountReply::kOk;
  int32_t ionMode_ = 3;
  bool canChangeIonMode_ = true;
  bool changeSupported_ = true;
  bool initialized_ = true;
  bool shutDown_ = false;
  int32_t filament_ = 0;
  std::map<int32_t, Module> modules_;
  size_t listCursor_ = 0;
  std::vector<std::string> log_;
};

}  // namespace sorvik::sim::vmu

#endif  // SORVIK_SIMULATORS_POWERSUPPLY_BUS_DEVICE_H_
