// CNewVmu: SorvikDll's client of the networked power supply (the device its
// log lines call VMU2).
//
// The facade makes one object per connection, calls Connect once, reads
// connected() and deletes the object at disconnect. Connect reads the
// device's configuration ("/vmu.cfg", "/ranges.cfg", "/vmu1rc.cfg") into one
// VmuModule per module name, reads every value once, initialises the supply,
// opens the update WebSocket "/v1/updates_ws" and starts the device thread.
// Requests switch to https when the device's "/vmu.cfg" mentions "HTTPS";
// the WebSocket stays plain ws, as the device serves it.
//
// Values then arrive two ways. The device thread runs a read cycle every
// 200 ms: while the WebSocket is up it re-reads only values older than 15 s,
// otherwise every value. The WebSocket's text frames carry changes as they
// happen. A closed WebSocket is not reopened; polling takes over.
//
//   CNewVmu vmu;
//   if (vmu.Connect("10.0.0.5:8080", 0)) {
//     auto modules = vmu.Modules();   // a consistent copy
//     uint32_t status = vmu.GetStatus();
//   }
//
// Threads: the owner's thread (construction, Connect, commands,
// destruction), the device thread and CivetWeb's WebSocket client thread.
// Locks: moduleMapMutex_ guards the module value fields, which the device
// thread and the WebSocket thread write; communicationMutex_ keeps one
// request at a time on the QxHTTP object and is held for the request only.
// Lock order: moduleMapMutex_ before communicationMutex_; nothing holds
// communicationMutex_ while it takes moduleMapMutex_. The map's shape and
// the modules' configuration fields are fixed once Connect returns and are
// read without a lock. Flags other threads read are atomic.
//
// Writes of values, the other commands and the facade's copy of the values
// build on ModuleOfCode(), CurrentRange() and the two mutexes.
#ifndef SORVIK_POWERSUPPLY_NEW_VMU_H_
#define SORVIK_POWERSUPPLY_NEW_VMU_H_

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "OperationMode.h"
#include "QxHTTP.h"
#include "VmuModule.h"
#include "platform/Time.h"

struct mg_connection;
struct cJSON;

namespace sorvik::powersupply {

class CNewVmu {
 public:
  static constexpr uint32_t kCycleMs = 200;
  static constexpr uint32_t kSleepStepMs = 50;
  // Maximum age of a value while the WebSocket carries the changes.
  static constexpr uint32_t kStreamMaxAgeMs = 15000;
  static constexpr uint32_t kReadMutexWaitMs = 5000;
  // Failed reads in a row tolerated before the device counts as gone.
  static constexpr int32_t kMaxReadFailures = 10;
  // How long an "ERR" reading is tolerated after the last good value.
  static constexpr uint32_t kErrGraceMs = 60000;
  static constexpr uint32_t kPacketRateIntervalMs = 10000;
  static constexpr const char* kUpdatePath = "/v1/updates_ws";

  // Ticks (values' ages, "ERR" grace, packet rate) come from `ticks`.
  explicit CNewVmu(platform::TickSource ticks = platform::DefaultTickSource());
  CNewVmu(const CNewVmu&) = delete;
  CNewVmu& operator=(const CNewVmu&) = delete;
  // Ends the device thread (waiting for its current cycle), then closes the
  // WebSocket client.
  ~CNewVmu();

  // Connects to `address` (a host, or host:port; port 80 otherwise) with the
  // ion mode `option` (0 positive, 1 negative). Returns connected().
  // On failure logs why, starts no thread and leaves connected() false.
  // REQUIRES: called once, before any other operation.
  bool Connect(std::string address, int32_t option);

  // Fills the modules and the operation modes from the text of "/vmu.cfg".
  void InitializeFromVmuCfg(const std::string& text);
  // Applies the text of "/ranges.cfg" (the ion modes of the operation modes).
  void ApplyRangesCfg(const std::string& text);
  // Fills RC codes and the per-mode ranges from the text of "/vmu1rc.cfg",
  // pads missing ranges with the hard limits and warns about ranges beyond
  // them.
  void InitializeRanges(const std::string& text);
  // Applies the text of "/vmu1rc.cfg" as Connect does: its range count sets
  // the operation modes of a device in compatibility mode, then
  // InitializeRanges. False, with a line, when the text is not JSON.
  bool ApplyRcCfg(const std::string& text);

  // Reads the SDOs that are due (all with `maxAgeMs` 0; labels only with
  // `includeLabels`) in batches of sdoBatchSize names and applies the
  // replies. Returns false at the first failed batch (later ones are not
  // sent). REQUIRES: not holding moduleMapMutex_.
  bool ReadAllSdo(bool includeLabels, uint32_t maxAgeMs);
  // Applies a read reply or an update frame to the module values.
  void UpdateValuesFromResponse(const std::string& text);

  // Confirms a tripped interlock and writes the values the current ranges
  // fix; on success the supply counts as initialised.
  bool Initialize();
  // The status word: bit 0 connected, 1 initialised, 2 shut down, 3 ion-mode
  // change possible, 4 supported, bits 5-6 the ion mode (2 positive,
  // 3 negative).
  uint32_t GetStatus() const;
  // Whether the module of RC code `code` has a set (monitor) SDO; false when
  // no module has the code.
  bool HasSetValue(int32_t code) const;
  bool HasMonitorValue(int32_t code) const;

  // A copy of every module, taken under moduleMapMutex_.
  std::map<std::string, VmuModule> Modules() const;

  bool connected() const { return connected_; }
  bool webSocketUp() const { return webSocketUp_; }
  int32_t ionMode() const { return ionMode_; }
  int32_t readFailures() const { return readFailures_; }
  double lastCycleSeconds() const { return lastCycleSeconds_; }
  bool initialised() const { return initialised_; }
  bool shutDown() const { return shutDown_; }
  bool ionModeChangePossible() const { return ionModeChangePossible_; }
  bool ionModeChangeSupported() const { return ionModeChangeSupported_; }
  const std::string& host() const { return host_; }
  uint32_t port() const { return port_; }
  const QxHTTP* http() const { return http_.get(); }
  const std::vector<std::string>& operationModeLabels() const { return operationModeLabels_; }
  const std::vector<OperationMode>& operationModes() const { return operationModes_; }
  // Whether Connect tries the update WebSocket (default true).
  void set_webSocketWanted(bool wanted) { webSocketWanted_ = wanted; }

 private:
  using TimedMutex = std::recursive_timed_mutex;

  static unsigned ThreadProc(CNewVmu* self);
  unsigned ThreadExecute();
  static int ws_data_handler(mg_connection* conn, int flags, char* data, size_t length, void* user);
  static void ws_close_handler(const mg_connection* conn, void* user);

  // Connect's steps.
  bool FetchVmuCfg(std::string& reply);
  bool FetchRangeFiles();
  void ApplyOperationModeCount(const std::string& vmu1rc);
  bool ApplyIonModeModule();
  void ReadOperationModes(const cJSON* labels);
  void CheckRanges(const std::string& name, VmuModule& module) const;
  void ConnectWebSocket();
  void StartThread();

  std::vector<std::string> DueSdos(bool includeLabels, uint32_t maxAgeMs) const;
  // One read request ("/cgi-bin/readsdo?..."), its reply applied.
  bool ReadSdo(const std::string& path);
  void ApplyIonModeValue(const std::map<std::string, std::string>& table);
  void ApplyValues(const std::map<std::string, std::string>& table);

  // One request under communicationMutex_, waited for up to `waitMs` (a
  // time-out gives the line "<origin>: timeout waiting for VMU communication
  // mutex (<ms> ms)\n").
  bool LockedRequest(const std::string& path, std::string* reply, uint32_t waitMs, const char* origin);
  // The first module (in name order) of RC code `code`, or null; its name
  // goes to `*name` when given.
  const VmuModule* ModuleOfCode(int32_t code, std::string* name = nullptr) const;
  // The range of `module` in the current ion mode. False when the ion mode
  // is no index of its range lists (an option the caller chose).
  bool CurrentRange(const VmuModule& module, double& minimum, double& maximum) const;

  const platform::TickSource ticks_;
  std::atomic<bool> stopRequested_{false};
  std::atomic<bool> threadExited_{true};
  std::atomic<bool> connected_{false};
  std::atomic<double> lastCycleSeconds_{0};
  mutable TimedMutex communicationMutex_;
  std::atomic<int32_t> readFailures_{0};
  std::atomic<bool> webSocketUp_{false};
  std::atomic<uint32_t> packetRateTick_{0};
  std::atomic<int32_t> packetCount_{0};
  std::unique_ptr<QxHTTP> http_;
  std::string host_;
  uint32_t port_ = 80;
  std::thread thread_;
  mutable TimedMutex moduleMapMutex_;
  std::map<std::string, VmuModule> modules_;
  std::vector<std::string> operationModeLabels_;
  std::vector<OperationMode> operationModes_;
  std::atomic<int32_t> ionMode_{0};
  int32_t sdoBatchSize_ = 100;
  // Queued set requests, written with the next copy of the values.
  std::vector<std::string> pendingNames_;
  std::vector<double> pendingValues_;
  std::atomic<bool> initialised_{false};
  std::atomic<bool> shutDown_{true};
  bool ionModeChangePossible_ = false;
  bool ionModeChangeSupported_ = false;
  mg_connection* webSocket_ = nullptr;  // closed by the destructor only
  std::array<char, 2048> webSocketError_{};
  bool webSocketWanted_ = true;
  // Modules "/vmu.cfg" gave an unusable DIGITS; the range file cannot
  // bring them back.
  std::set<std::string> rejectedModules_;
};

}  // namespace sorvik::powersupply

#endif  // SORVIK_POWERSUPPLY_NEW_VMU_H_
