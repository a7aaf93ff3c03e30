// The login variant of the networked power supply as a stand-in: the
// device-side program behind "/fcgi-bin/VMUClient.fcgi".
//
// Queries (GET; nothing in them is decoded):
//   login=<user>+<password>+write   [{"uuid":"<8-4-4-4-12 hexadecimal>"}], a new
//       session with write rights (read rights when the device grants
//       none, or when "write" is missing); a wrong user or password: 401
//   getall&UUID=<id>    an array of module objects: "identifier", "label",
//       "rc_code", "monitor", "setvalue", "unit", "digits", "write",
//       "virtual" (some modules only), "rc_init" (positive, negative),
//       "min" and "max" (one limit per range; not every module),
//       "rc_pos_range_index", "rc_neg_range_index"; values are integers,
//       the value times 10^digits
//   set=<identifier>+<integer>&UUID=<id>   [{"fault":N}]: 0 done, 1 no such
//       module, 2 read-only module, 3 not a value, 4 no write rights
//   rights=write&UUID=<id>   [{"rights":"write"}] when granted, else "read"
//   logout&UUID=<id>    [{"logout":"ok"}]; the session ends
// A query with an id of no open session answers 403.
//
// Modules: MODE, IONMODE (1 positive, 2 negative; setting it switches the
// polarity), INTERLOCK (read-only; setting it to 1 confirms the interlock,
// which clears its monitor unless it is stuck), LENS1 (RC 20, 3 digits,
// one range per polarity), EXTRACTOR (RC 14, fixed: each range is the
// single init value), TEMPERATURE (RC 62, read-only, no limits). Setting a
// module moves its monitor to the new value.
//
// The log shows the password and every session id the device issued as
// "***" (RequestLog.h).
//
// Thread-safety: the knobs may be called from any thread while the device
// serves; Start and Stop from one thread.
#ifndef SORVIK_SIMULATORS_POWERSUPPLY_LOGIN_DEVICE_H_
#define SORVIK_SIMULATORS_POWERSUPPLY_LOGIN_DEVICE_H_

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vmusim/DeviceServer.h"

namespace sorvik::sim::vmu {

inline constexpr const char* kLoginClientPath = "/fcgi-bin/VMUClient.fcgi";

struct LoginDeviceOptions {
  int port = 0;  // 0: any free port
  std::string user = "user";
  std::string password;
};

// The password in `path` without trailing blanks and line ends. False with
// the reason (never the file's content) in *error.
bool ReadPasswordFile(const std::string& path, std::string* password, std::string* error);

// The shape of a successful login's reply.
enum class LoginReply { kOk, kBare /* the object without the array */, kNonJson /* no session either */ };

class LoginDevice : private DeviceSite {
 public:
  struct Session {
    std::string id;
    bool open = true;
    bool write = false;
  };

  explicit LoginDevice(LoginDeviceOptions options);
  ~LoginDevice() override;
  LoginDevice(const LoginDevice&) = delete;
  LoginDevice& operator=(const LoginDevice&) = delete;

  bool Start(std::string* error);
  void Stop();
  int port() const { return server_.port(); }
  DeviceServer& server() { return server_; }

  void SetLoginReply(LoginReply reply);
  // Whether rights requests (and logins) get write rights; refusing also
  // takes write rights from every open session.
  void SetWriteGranted(bool granted);
  // Set requests answer `fault` (0: the device decides), for the next one
  // only when `once`.
  void SetFault(int fault, bool once);
  // The interlock monitor; while stuck, a confirmation leaves it.
  void SetInterlock(long long value, bool stuck);
  void SetNegative(bool negative);
  // Every session issued so far, in order.
  std::vector<Session> Sessions() const;
  // The device integers of a module's set and monitor value.
  std::optional<std::pair<long long, long long>> Values(const std::string& identifier) const;

 private:
  struct Module {
    std::string identifier;
    std::string label;
    int rcCode;
    std::string unit;
    int digits;
    bool writable;
    int isVirtual;  // -1: key absent
    long long setValue;
    long long monitor;
    long long initPositive;
    long long initNegative;
    std::vector<long long> minimum;  // empty: key absent
    std::vector<long long> maximum;
    int positiveRange;
    int negativeRange;
  };

  HttpReply Handle(const HttpRequest& request) override;
  std::string LogText(const HttpRequest& request) override;
  HttpReply Login(const std::string& credential);
  HttpReply GetAll() const;
  HttpReply Set(Session& session, const std::string& assignment);
  HttpReply Rights(Session& session, const std::string& wanted);
  // REQUIRES: mu_ held. The open session of `id`, or null.
  Session* OpenSession(const std::string& id);
  Module* FindModule(const std::string& identifier);
  int ApplySet(const std::string& identifier, const std::string& valueText);

  LoginDeviceOptions options_;
  mutable std::mutex mu_;
  std::vector<Module> modules_;
  std::vector<Session> sessions_;
  LoginReply loginReply_ = LoginReply::kOk;
  bool writeGranted_ = true;
  int fault_ = 0;
  bool faultOnce_ = false;
  bool interlockStuck_ = false;
  // Last member: stopped first, while the members above still exist.
  DeviceServer server_;
};

}  // namespace sorvik::sim::vmu

#endif  // SORVIK_SIMULATORS_POWERSUPPLY_LOGIN_DEVICE_H_
