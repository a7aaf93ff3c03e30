// CVmu2O: SorvikDll's client of the power supply's login variant (device
// type 2 of the facade).
//
// The device serves its modules through one program, "/fcgi-bin/
// VMUClient.fcgi", reached by plain HTTP GET. The client logs in with a user
// name and password and gets a session id, reads the module table
// ("getall"), sets single modules (asking once for write rights when the
// device refuses a set for want of them), and logs out when destroyed.
//
//   CVmu2O vmu("10.0.0.7:8080", settings.vmu2OUser, settings.vmu2OPassword, settings.vmu2OHosts);
//   if (vmu.connected()) {
//     vmu.Update();
//     vmu.CopyToRcMap(values);
//     vmu.Vmu1SetTargetValue(20, 2.5);
//   }
//
// The credential only ever goes to a host named in `allowedHosts`: the
// address may come from a remote caller, the list from the operator. The
// password and the session id are registered with the diagnostics sink
// before the first request, so no line shows them (the request lines leave
// them out besides). The device takes the password in the query of plain
// http; that is how it speaks.
//
// Log lines carry no line end. Where a failure writes "the request lines",
// it writes two more: "<prefix> request: <path and query>" and
// "<prefix> response: <reply as received, empty after a failed transfer>".
//
// Once StartUpdates() has run, the client's own thread reads the values
// again every kUpdatePeriodMs (Update()), so its owner's servicing only
// copies them (CopyToRcMap()) and never waits for the device.
//
// Thread-safety: one request at a time runs on its QxHTTP object (the
// request lock, held for the request only); the module values that
// Update() writes are guarded by a lock of their own, held for no request;
// the flags are atomic. So the owner's commands (one at a time), the
// client's thread and readers on other threads (CopyToRcMap,
// GetModuleLimits, the flags) may meet. A command may wait for the
// thread's request. Each request blocks for up to QxHTTP::kTimeoutMs;
// Vmu1SetIonMode also pauses kIonModePauseMs after shutting down.
// modules() is for an owner without the thread (tests).
#ifndef SORVIK_POWERSUPPLY_CVMU2O_H_
#define SORVIK_POWERSUPPLY_CVMU2O_H_

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "device/VmuRcValues.h"
#include "http/QxHTTP.h"
#include "login/Vmu2OModule.h"

namespace sorvik::powersupply {

class JsonDocument;

class CVmu2O {
 public:
  static constexpr const char* kClientPath = "/fcgi-bin/VMUClient.fcgi";
  static constexpr uint32_t kIonModePauseMs = 1000;
  // The client's thread reads the values this often (the owner's
  // servicing copies them every 10th round of 5 ms).
  static constexpr uint32_t kUpdatePeriodMs = 50;

  // Splits `address` at its first colon into host and port (port 80 without
  // one; text that is no number gives port 0, which no request accepts),
  // then logs in and reads the module table. Without a password, or when
  // the host (or host:port) is not in `allowedHosts` (compared without
  // regard to case), it sends nothing and writes a line saying why. A
  // tripped interlock is confirmed once; its failure is only logged.
  // Afterwards connected() tells the outcome.
  CVmu2O(const std::string& address, const std::string& user, const std::string& password,
         const std::vector<std::string>& allowedHosts);
  CVmu2O(const CVmu2O&) = delete;
  CVmu2O& operator=(const CVmu2O&) = delete;
  // Ends the client's thread (cutting its request short), logs out (also
  // after a failed login, with an empty id; not when no login was sent),
  // then forgets the secrets.
  ~CVmu2O();

  // Starts the client's thread, which runs Update() every kUpdatePeriodMs
  // until the client goes. Throws when the thread cannot start.
  // REQUIRES: connected(), called once.
  void StartUpdates();
  // A request in progress on any thread ends as failed within about a
  // second, and later ones fail at once, until the client goes (its logout
  // still goes out). May be called from any thread.
  void CancelRequests();

  // Reads every module's monitor and set value again. A failure only logs;
  // the table keeps its last values, membership and order.
  void Update();
  // For every module with a module code, in table order, the entry of
  // `values` for that code (made if absent) takes the set value as target
  // and last set value and the monitor value, all valid. Returns true.
  bool CopyToRcMap(VmuRcMap& values) const;
  // The range of the current ion mode of the first module with `code`.
  // False when no module has the code or its range index lies outside its
  // limit lists.
  bool GetModuleLimits(int32_t code, double& minimum, double& maximum) const;

  // Checks `value` against the current range of the first module with
  // `code` (NaN fails; the limits themselves are accepted), then
  // SetTargetValue of that module.
  bool Vmu1SetTargetValue(int32_t code, double value);
  // One set request for the first module named `identifier`; on fault 4
  // (no write rights) one rights request and one retry. False when no module
  // has the name, the value has no 32-bit device integer, or the device did
  // not take it.
  bool SetTargetValue(const std::string& identifier, double value);

  // Sets every writable module without a module code to its init value of
  // the current ion mode, and those with a code only where their range is
  // that single value. True (and then initialised, not shut down) when every
  // set succeeded; otherwise false with both flags unchanged.
  bool Vmu1Initialize();
  // Sets every writable module but MODE, IONMODE and INTERLOCK to its
  // shutdown value. True (and then shut down, not initialised) when every
  // set succeeded; otherwise false with both flags unchanged.
  bool Shutdown();
  // 0 positive, 1 negative. Shuts down first unless shut down, pauses
  // kIonModePauseMs, sets MODE and IONMODE, then initialises. Any other
  // mode, or the current one, changes nothing.
  void Vmu1SetIonMode(int32_t ionMode);

  bool connected() const { return connected_; }
  bool negativeIonMode() const { return negativeIonMode_; }
  bool shutDown() const { return shutDown_; }
  bool initialized() const { return initialized_; }
  const std::vector<Vmu2OModule>& modules() const { return modules_; }
  const QxHTTP& http() const { return *http_; }

 private:
  // A request and the text its request line shows (without the password
  // and the session id).
  struct Request {
    std::string path;
    std::string shown;
  };

  Request LoginRequest() const;
  // "<action>&UUID=<session id>".
  Request SessionRequest(const std::string& action) const;
  void LogExchange(const char* prefix, const Request& request, const std::string& reply) const;
  // GETs `request` and parses its reply; null after logging `failure` (or
  // the parse failure) and the exchange under `prefix`.
  std::unique_ptr<JsonDocument> GetJson(const Request& request, const char* prefix, const char* failure);
  bool MayLogIn() const;
  bool LogIn();
  bool ReadModuleTable(bool& interlockTripped);
  void ConfirmInterlock();
  bool AskWriteRights();
  // Sends `request` (already refused once for want of rights) again.
  bool RetrySet(const Request& request);
  const Vmu2OModule* FindModule(const std::string& identifier) const;
  const Vmu2OModule* ModuleOfCode(int32_t code) const;
  // One request under the request lock (see QxHTTP::MakeHttpRequest).
  bool Send(const std::string& path, std::string* reply);
  void UpdateLoop();

  std::atomic<bool> connected_{false};
  std::atomic<bool> negativeIonMode_{false};
  std::atomic<bool> shutDown_{true};
  std::atomic<bool> initialized_{false};
  std::mutex requestMutex_;
  std::unique_ptr<QxHTTP> http_;
  // Membership, order and configuration are fixed once the constructor
  // returns; monitor and setValue are guarded by valuesMutex_.
  mutable std::mutex valuesMutex_;
  std::vector<Vmu2OModule> modules_;
  std::string sessionId_;
  std::string user_;
  std::string password_;
  std::vector<std::string> allowedHosts_;
  bool loginSent_ = false;
  // Cancels requests (QxHTTP's cancel flag).
  std::atomic<bool> cancel_{false};
  // The client's thread and its stop request (guarded by stopMutex_).
  std::mutex stopMutex_;
  std::condition_variable stopWake_;
  bool stopRequested_ = false;
  std::thread updater_;
};

}  // namespace sorvik::powersupply

#endif  // SORVIK_POWERSUPPLY_CVMU2O_H_
