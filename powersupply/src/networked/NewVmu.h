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
// Queued set values are written by the device thread too, at the start of
// its next cycle (it wakes for them), so the facade's servicing and the
// exports never wait for the device. A reply or frame that is not usable
// JSON changes nothing; as a read reply it counts as a failed read.
//
//   CNewVmu vmu;
//   if (vmu.Connect("10.0.0.5:8080", 0)) {
//     auto modules = vmu.Modules();   // a consistent copy
//     uint32_t status = vmu.GetStatus();
//   }
//
// Threads: the owner's thread (construction, Connect, commands,
// destruction), the device thread and CivetWeb's WebSocket client thread.
// What each may touch shows in the types:
// - configuration(): where the device is, its modules' SDOs, limits and
//   ranges, the operation modes (VmuConfiguration). A const object, built
//   by Connect (or the configuration readers) before any other thread
//   starts and never changed after; read without a lock.
// - values_: the modules' values and the queue of set requests, reachable
//   only through values_.Lock() (the value lock). The device thread, the
//   WebSocket thread and the commands take it for a copy or an update and
//   never for a request.
// - http_: the request object, reachable only through http_.Lock() (the
//   communication lock), held for one request; so one request at a time.
// - wake_: its own lock; cuts the device thread's pause short.
// - flags other threads read are atomic.
// Lock order: the value lock before the communication lock; nothing takes
// the value lock while it holds the communication lock.
//
// Commands and writes run on the owner's side (under the facade slot's
// command lock), one at a time, beside the device thread's write of the
// queue and the facade's queued sets and reads (under the facade lock);
// they build on configuration(), CurrentRange() and the two locks.
#ifndef SORVIK_POWERSUPPLY_NEW_VMU_H_
#define SORVIK_POWERSUPPLY_NEW_VMU_H_

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "QxRetVal.h"
#include "common/Guarded.h"
#include "common/WakeSignal.h"
#include "device/VmuRcValues.h"
#include "http/QxHTTP.h"
#include "networked/OperationMode.h"
#include "networked/VmuConfiguration.h"
#include "networked/VmuModule.h"
#include "platform/Time.h"

struct mg_connection;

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
  // SDO names per read request.
  static constexpr size_t kSdoBatchSize = 100;
  static constexpr const char* kUpdatePath = "/v1/updates_ws";

  // Ticks (values' ages, "ERR" grace, packet rate) come from `ticks`.
  explicit CNewVmu(platform::TickSource ticks = platform::DefaultTickSource());
  CNewVmu(const CNewVmu&) = delete;
  CNewVmu& operator=(const CNewVmu&) = delete;
  // Ends the device thread (a request in progress is cut short, within
  // about a second), then closes the WebSocket client.
  ~CNewVmu();

  // Connects to `address` (a host, or host:port; port 80 otherwise; a port
  // that is not 1 to 65535 in decimal digits alone sends no request) with the
  // ion mode `option` (0 positive, 1 negative). Returns connected().
  // On failure logs why, starts no thread and leaves connected() false.
  // REQUIRES: called once, before any other operation.
  bool Connect(std::string address, int32_t option);
  // Asks the device thread to stop and cuts short a request in progress on
  // any thread (within about a second); later requests fail at once. For
  // an owner about to let the client go while a command may still run.
  void CancelRequests();

  // The configuration readers Connect uses, for a client fed without a
  // device: each applies a file's text to the configuration (see
  // VmuConfiguration) and gives new modules their values.
  // REQUIRES: not once Connect has returned (the configuration is fixed then).
  void InitializeFromVmuCfg(const std::string& text);
  void ApplyRangesCfg(const std::string& text);
  void InitializeRanges(const std::string& text);
  bool ApplyRcCfg(const std::string& text);

  // Reads the SDOs that are due (all with `maxAgeMs` 0; labels only with
  // `includeLabels`) in batches of kSdoBatchSize names and applies the
  // replies. Returns false at the first failed batch (later ones are not
  // sent): a request that failed or a reply that is not a JSON object or
  // array, each counted in readFailures(); and false, counting nothing, once
  // the destructor asks the thread to stop. REQUIRES: not holding the
  // value lock.
  bool ReadAllSdo(bool includeLabels, uint32_t maxAgeMs);
  // Applies a read reply or an update frame to the module values. False,
  // with two lines and nothing changed, when `text` is not a JSON object or
  // array (nested deeper than kMaxJsonDepth included).
  bool UpdateValuesFromResponse(const std::string& text);

  // Writes. Every value goes to the device as the text ValueText() makes;
  // a value it refuses (not a number, infinite, beyond 32 bits) is never
  // sent. Limit checks are written so that NaN fails them. A module whose
  // range lists have no entry for the current ion mode keeps only its hard
  // limits.

  // Copies every module with an RC code into `rcValues` (RFFREQ in Hz as
  // kHz) and the FILAMENT_SELECT value into `*filament` (when given); no
  // request. False, with a line, when the value lock is not free within
  // 100 ms.
  bool Vmu1UpdateMapValues(VmuRcMap& rcValues, int32_t* filament);
  // Writes the queued set requests in one request (the device thread does
  // this every cycle). A queued value the device did not take (request
  // failed, echo missing it) is no longer pending: the module shows the
  // device's value again, with a line. The queue is taken out under the
  // value lock and written without it. REQUIRES: holding neither lock.
  void WritePending();
  // SetMultiTargetValues with one module.
  bool SetTargetValue(const std::string& name, double value);
  // Checks each value (engineering units) against its module's current
  // range and hard limits, skipping refused ones with a line, and writes
  // the rest in one request under the communication lock (waited for
  // 1000 ms).
  // True when the request went out and its echo holds one element per
  // value written; the echo becomes the modules' set values. False with
  // nothing sent when the lists differ in length, are empty or no value
  // passed.
  bool SetMultiTargetValues(const std::vector<std::string>& names, const std::vector<double>& values);
  // Queues `value` for the first module (in name order) of RC code `code`,
  // after the range and hard-limit checks (RFFREQ in Hz: `value` in kHz),
  // and wakes the device thread to write it. A settable module shows the
  // value at once and stays write-pending until a read confirms it; a
  // trigger is only queued. True means queued.
  bool Vmu1SetTargetValue(int32_t code, double value);
  // Writes `value` to the module `name` at once (no frequency conversion).
  // False when not connected, no such module or no set SDO.
  bool SetModuleValue(std::string name, double value);

  // Confirms a tripped interlock and writes the values the current ranges
  // fix; on success the supply counts as initialised.
  bool Initialize();
  // Writes the ZEROVAL of every settable module that is no trigger (the bare
  // writesdo request when none has one); on success the supply counts as
  // shut down.
  bool Shutdown();
  // Writes the set value of every settable module that is no trigger again.
  bool SetAllValues();
  // Changes the ion mode (0 positive, 1 negative): shuts down unless shut
  // down and waits 1000 ms, writes IONMODE, the first web-interface
  // operation mode that allows it and initialises. Blocks its caller for
  // that long; values the device reports for IONMODE meanwhile are ignored.
  void Vmu1SetIonMode(uint32_t mode);
  // The current range of the module of `code` (RFFREQ in Hz: kHz); 0 and 0
  // when it has no set SDO or no range for the ion mode. False, outputs
  // untouched, when no module has the code.
  bool Vmu1GetLimits(int32_t code, double& minimum, double& maximum) const;
  // The status word: bit 0 connected, 1 initialised, 2 shut down, 3 ion-mode
  // change possible, 4 supported, bits 5-6 the ion mode (2 positive,
  // 3 negative).
  uint32_t GetStatus() const;
  // Whether the module of RC code `code` has a set (monitor) SDO; false when
  // no module has the code.
  bool HasSetValue(int32_t code) const;
  bool HasMonitorValue(int32_t code) const;
  // Whether the module of RC code `code` is a trigger; false when none has it.
  bool IsTrigger(int32_t code) const;
  // Bits 1 (monitor SDO), 2 (settable), 4 (trigger) into `*properties` and
  // the label (at most 254 characters, else empty) into `label`, a buffer
  // of at least 255 bytes; either may be null. False when no module has the
  // code.
  bool GetModuleProperties(int32_t code, uint32_t* properties, char* label) const;

  // Network management of the node of a module (the first two hexadecimal
  // digits of its SDO names) and raw process data. Each is one request under
  // the communication lock (waited for 1000 ms) and true only for a reply of
  // the expected shape that matches the request.
  bool GetNmtState(int32_t code, uint32_t& state);
  bool SetNmtCmd(int32_t code, int32_t command);
  static constexpr int32_t kMaxPdoBytes = 8;
  // `count` bytes (0 to kMaxPdoBytes) of `bytes` to COB-ID `cobId`.
  bool SendPdo(uint32_t cobId, int32_t count, const uint8_t* bytes);

  // Set files (JSON). A save reads the values under the value lock, then
  // writes the whole file beside `path` and renames it over `path`; false
  // when that fails (folder not writable, disk full), and an existing file
  // stays as it was.
  //
  // The SDO form: "[", one {"CAN":"<set SDO>", "VAL":"<device integer>"}
  // line per settable module that is neither DONTSAVE nor a trigger, in the
  // order of "/vmu.cfg", "]".
  bool SaveSetFile(const std::string& path);
  // The RC form: a JSON array of {"IonMode": "positive" or "negative"} (left
  // out, with a line, while the ion mode is neither) and {"RcCode", "Value"}
  // per settable module with an RC code above 0 that is no trigger (RFFREQ
  // in Hz as kHz).
  bool SaveSetFileRc(const std::string& path);
  // Sets element `index` of the registered data source `location`, waiting
  // up to `blockTimeMs` for the source to take it; a QxRetVal (the form of
  // _QxSetRegUserDataTarget).
  using DataSourceTarget = int32_t (*)(const char* location, int32_t index, double value, int32_t blockTimeMs);
  // Reads a set file of either form (told apart by its first element) and
  // sends its module values to the device in one write, for the RC form up
  // to 5 times 200 ms apart. Only codes that pass the lists are set (a black
  // list: every code not in it; a white list: only its codes); ONLYSETMANUAL
  // modules never. Data-source values of the RC form go through
  // `setDataSourceTarget` (1000 ms each) for the sources in `names` only;
  // without it they are skipped. An RC-form element that is neither a
  // module value ("RcCode" and "Value" numbers) nor a data source
  // ("RdsName" text, "Values" array) refuses the file.
  // Returns QxSuccess; QxFileNotFound when the file cannot be read;
  // QxWrongPolarity, nothing applied, when an RC form stores another ion
  // mode than the device's; a data source's refusal as it came (values set
  // before it stay set); QxError for both lists at once (no line), and,
  // with a line, for a file that is no set file or a write that failed.
  // REQUIRES: holding neither lock.
  QxRetVal ReadSetFile(const std::string& path, const std::vector<int32_t>& blackList,
                       const std::vector<int32_t>& whiteList, const std::vector<std::string>& names,
                       DataSourceTarget setDataSourceTarget = nullptr);

  // The text a write puts after "=": for a decimal ("07") SDO the double
  // text of scale x value, otherwise the device integer (half away from
  // zero). nullopt for a value the device cannot be given.
  static std::optional<std::string> ValueText(const VmuModuleConfig& module, double value);
  // SDOs whose ninth and tenth characters are "07" carry decimal values.
  static bool DecimalSdo(const std::string& sdo);
  // Frequencies in Hz are handed to callers in kHz.
  static bool IsFrequency(const std::string& name, const VmuModuleConfig& module);
  // A value of module `name` as callers see it (kHz for a frequency), from
  // the device's, and back.
  static double CallerValue(const std::string& name, const VmuModuleConfig& module, double deviceValue);
  static double DeviceValue(const std::string& name, const VmuModuleConfig& module, double callerValue);

  // A copy of every module, its values taken under the value lock.
  std::map<std::string, VmuModule> Modules() const;
  // The configuration; fixed once Connect has returned.
  const VmuConfiguration& configuration() const { return *configuration_; }

  bool connected() const { return connected_; }
  bool webSocketUp() const { return webSocketUp_; }
  int32_t ionMode() const { return ionMode_; }
  int32_t readFailures() const { return readFailures_; }
  bool shutDown() const { return shutDown_; }
  const std::string& host() const { return configuration().host; }
  uint32_t port() const { return configuration().port; }
  // Whether requests go over https; waits for a request in progress.
  bool useHttps() const;
  const std::vector<std::string>& operationModeLabels() const { return configuration().operationModeLabels; }
  const std::vector<OperationMode>& operationModes() const { return configuration().operationModes; }

 private:
  // The value lock's state: one VmuModuleValues per configured module.
  struct ModuleValues {
    std::map<std::string, VmuModuleValues> modules;
    // Queued set requests, written with the next copy of the values.
    std::vector<std::string> pendingNames;
    std::vector<double> pendingValues;
  };

  static unsigned ThreadProc(CNewVmu* self);
  unsigned ThreadExecute();
  static int ws_data_handler(mg_connection* conn, int flags, char* data, size_t length, void* user);
  static void ws_close_handler(const mg_connection* conn, void* user);

  // Applies `change` to a copy of the configuration and makes the copy the
  // configuration: modules it no longer has lose their values, new ones get
  // theirs (the label from the configuration).
  // REQUIRES: no other thread of this object runs.
  void Reconfigure(const std::function<void(VmuConfiguration&)>& change);

  // Connect's steps.
  bool FetchVmuCfg(std::string& reply);
  bool FetchRangeFiles();
  // One GET of `path` during Connect.
  bool Fetch(const std::string& path, std::string& reply);
  bool ApplyIonModeModule();
  void ConnectWebSocket();
  void StartThread();

  std::vector<std::string> DueSdos(bool includeLabels, uint32_t maxAgeMs) const;
  // One read request ("/cgi-bin/readsdo?..."), its reply applied.
  bool ReadSdo(const std::string& path);
  void ApplyIonModeValue(const std::map<std::string, std::string>& table);
  void ApplyValues(const std::map<std::string, std::string>& table);

  // SetMultiTargetValues; the modules whose written value the echo carried
  // go to `*echoed` when given.
  bool WriteValues(const std::vector<std::string>& names, const std::vector<double>& values,
                   std::set<std::string>* echoed);
  bool ApplyEcho(const std::string& path, const std::string& reply, int accepted, std::set<std::string>* echoed);
  // The device thread's pause between cycles: `ms`, or less when a set
  // value is queued or a stop is asked for.
  void Pause(int64_t ms);
  void Wake();
  // Sends the writesdo request of Initialize, Shutdown or SetAllValues under
  // the communication lock (waited for 1000 ms) and applies its reply.
  // False, with the line "<origin>: MakeHttpRequest failed", when it failed.
  bool WriteFixedValues(const std::string& path, const char* origin);
  // One getnmt or setnmt exchange; the VAL text of the reply's only element
  // when its NODE is `node`.
  std::optional<std::string> NmtExchange(const std::string& path, int32_t node, const char* origin);

  // How LockedRequest ended.
  enum class RequestResult { kDone, kMutexTimeout, kFailed };
  // One request under the communication lock, waited for up to `waitMs` (a
  // time-out gives the line "<origin>: timeout waiting for VMU communication
  // mutex (<ms> ms)\n"; a failed request gives no line).
  RequestResult LockedRequest(const std::string& path, std::string* reply, uint32_t waitMs, const char* origin);
  // The first module (in name order) of RC code `code`, or null; its name
  // goes to `*name` when given.
  const VmuModuleConfig* ModuleOfCode(int32_t code, std::string* name = nullptr) const {
    return configuration().ModuleOfCode(code, name);
  }
  // The range of `module` in the current ion mode. False when the ion mode
  // is no index of its range lists (an option the caller chose).
  bool CurrentRange(const VmuModuleConfig& module, double& minimum, double& maximum) const;

  const platform::TickSource ticks_;
  std::atomic<bool> stopRequested_{false};
  std::atomic<bool> threadExited_{true};
  std::atomic<bool> connected_{false};
  std::atomic<int32_t> readFailures_{0};
  std::atomic<bool> webSocketUp_{false};
  std::atomic<uint32_t> packetRateTick_{0};
  std::atomic<int32_t> packetCount_{0};
  std::atomic<int32_t> ionMode_{0};
  // Set while Vmu1SetIonMode changes the mode: the IONMODE the device
  // reports then (perhaps read before the change) is not applied.
  std::atomic<bool> ionModeChanging_{false};
  std::atomic<bool> initialised_{false};
  std::atomic<bool> shutDown_{true};

  // Replaced only by Reconfigure, before other threads start; never null.
  std::unique_ptr<const VmuConfiguration> configuration_;
  Guarded<ModuleValues, std::timed_mutex> values_;
  // Made by Connect; released by the destructor once the thread is gone.
  Guarded<std::unique_ptr<QxHTTP>, std::timed_mutex> http_;
  WakeSignal wake_;
  std::thread thread_;
  mg_connection* webSocket_ = nullptr;  // set by Connect, closed by the destructor only
  std::array<char, 2048> webSocketError_{};
};

}  // namespace sorvik::powersupply

#endif  // SORVIK_POWERSUPPLY_NEW_VMU_H_
