/*
 * Simulates a login-protected power supply behind a single HTTP path. A client logs in with a user
 * and password to get a session id, then passes that id as a UUID item to read all modules, write
 * one, change its rights or log out. Handle parses the query, takes the mutex and calls Login,
 * GetAll, Set or Rights while holding it, so these share the session list, the module table and
 * the injected faults under one lock. The Set* methods let a driver change the login reply form,
 * write permission, a pending fault, the interlock and polarity while the server runs. LogText
 * masks passwords and session ids before a request is logged.
 */
#include "vmusim/LoginDevice.h"

#include <cjson/cJSON.h>

#include <charconv>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>

#include "WireText.h"

namespace sorvik::sim::vmu {
namespace {

// Fault codes returned in a set reply's "fault" field: Set injects fault_ or the no-rights code,
// and ApplySet returns the others for a missing module, a read-only module or an unparsable value.
constexpr int kFaultNone = 0;
constexpr int kFaultNoModule = 1;
constexpr int kFaultReadOnly = 2;
constexpr int kFaultBadValue = 3;
constexpr int kFaultNoRights = 4;
// Replacement for hidden text; HideAll relies on its length of three when it resumes searching.
constexpr const char* kHidden = "***";

// [{"<key>": <value>}], the device's usual reply.
HttpReply OneItem(int status, const char* key, cJSON* value) {
  cJSON* item = cJSON_CreateObject();
  cJSON_AddItemToObject(item, key, value);
  cJSON* reply = cJSON_CreateArray();
  cJSON_AddItemToArray(reply, item);
  return Json(status, reply);
}

// Errors use the same one-item array shape, e.g. [{"error": "unknown session"}] with status 403.
HttpReply Error(int status, const char* text) { return OneItem(status, "error", cJSON_CreateString(text)); }

cJSON* Numbers(const std::vector<long long>& values) {
  cJSON* array = cJSON_CreateArray();
  for (const long long v : values) cJSON_AddItemToArray(array, cJSON_CreateNumber(static_cast<double>(v)));
  return array;
}

// A random id in the 8-4-4-4-12 form (version 4).
std::string NewSessionId() {
  std::random_device random;
  unsigned char bytes[16];
  // Only the low byte of each random_device value is kept, giving 16 random bytes.
  for (unsigned char& b : bytes) b = static_cast<unsigned char>(random());
  // Forces the version nibble of byte 6 to 4 and, in the next step, the top two bits of byte 8 to
  // binary 10, the layout of a random version 4 id.
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
  std::string id;
  for (int i = 0; i < 16; ++i) {
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02x", bytes[i]);
    // A dash before bytes 4, 6, 8 and 10 splits the 32 hex digits into groups of 8, 4, 4, 4 and
    // 12.
    if (i == 4 || i == 6 || i == 8 || i == 10) id += '-';
    id += hex;
  }
  return id;
}

// Compares without an early exit, so the time taken does not tell how much
// of a guessed password was right.
bool SameSecret(const std::string& given, const std::string& secret) {
  if (given.size() != secret.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < given.size(); ++i) diff |= static_cast<unsigned char>(given[i] ^ secret[i]);
  return diff == 0;
}

void HideAll(std::string& text, const std::string& secret) {
  // An empty secret would match at every position, so the loop would never end.
  if (secret.empty()) return;
  // Resumes three characters past the match start, just after the inserted "***", so the mask
  // itself is never searched; e.g. secret "ab" in "abab" becomes "******".
  for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 3)) {
    text.replace(at, secret.size(), kHidden);
  }
}

std::string ItemValue(const std::vector<std::string>& items, const std::string& key) {
  for (const auto& item : items) {
    // Returns the text after "key=" in the first item that starts with it; an absent key and an
    // empty value both give "", which OpenSession treats as no session.
    if (item.rfind(key + "=", 0) == 0) return item.substr(key.size() + 1);
  }
  return {};
}

std::vector<std::string> SplitPlus(const std::string& text) {
  std::vector<std::string> parts;
  std::stringstream in(text);
  std::string part;
  while (std::getline(in, part, '+')) parts.push_back(part);
  return parts;
}

}  // namespace

// Reads the whole file and strips only trailing newlines, carriage returns, spaces and tabs, so
// "secret\r\n" yields "secret". A file holding only whitespace counts as empty and fails without
// touching *password.
bool ReadPasswordFile(const std::string& path, std::string* password, std::string* error) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    *error = "cannot read the password file " + path;
    return false;
  }
  std::ostringstream text;
  text << file.rdbuf();
  std::string value = text.str();
  while (!value.empty() &&
         (value.back() == '\n' || value.back() == '\r' || value.back() == ' ' || value.back() == '\t')) {
    value.pop_back();
  }
  if (value.empty()) {
    *error = "the password file " + path + " is empty";
    return false;
  }
  *password = std::move(value);
  return true;
}

// GetAll lists modules in this order, and SetInterlock and SetNegative dereference their lookups
// of the INTERLOCK and IONMODE rows without a null check.
LoginDevice::LoginDevice(LoginDeviceOptions options) : options_(std::move(options)), server_(*this) {
  // identifier, label, RC, unit, digits, write, virtual, set, monitor, init +/-, min, max, range +/-
  modules_ = {
      {"MODE", "Operation mode", -1, "", 0, true, -1, 3, 3, 3, 4, {0}, {10}, 0, 0},
      {"IONMODE", "Ion mode", -1, "", 0, true, -1, 1, 1, 1, 2, {1, 2}, {1, 2}, 0, 1},
      {"INTERLOCK", "Interlock", -1, "", 0, false, -1, 0, 0, 0, 0, {0}, {1}, 0, 0},
      {"LENS1", "Lens 1", 20, "V", 3, true, 0, 2500, 2500, 100000, -100000, {-50000, -2000000}, {2000000, 50000}, 0, 1},
      {"EXTRACTOR", "Extractor", 14, "V", 1, true, 0, 1200, 1200, 1200, -1200, {1200, -1200}, {1200, -1200}, 0, 1},
      {"TEMPERATURE", "Temperature", 62, "degC", 2, false, 1, 0, 2345, 0, 0, {}, {}, 0, 0},
  };
}

LoginDevice::~LoginDevice() { Stop(); }

bool LoginDevice::Start(std::string* error) {
  // An empty password is refused before server_ is started.
  if (options_.password.empty()) {
    *error = "no password";
    return false;
  }
  ServerConfig config;
  config.port = options_.port;
  return server_.Start(config, error);
}

void LoginDevice::Stop() { server_.Stop(); }

void LoginDevice::SetLoginReply(LoginReply reply) {
  std::lock_guard<std::mutex> lock(mu_);
  loginReply_ = reply;
}

void LoginDevice::SetWriteGranted(bool granted) {
  std::lock_guard<std::mutex> lock(mu_);
  writeGranted_ = granted;
  // Revoking write also clears it on every existing session, so their later sets answer with the
  // no-rights fault. Granting does not raise existing sessions; they must ask again through login
  // or rights.
  if (!granted) {
    for (Session& s : sessions_) s.write = false;
  }
}

void LoginDevice::SetFault(int fault, bool once) {
  std::lock_guard<std::mutex> lock(mu_);
  // With once set, only the next set receives the fault and Set then clears it; otherwise every
  // set receives it until SetFault(0, ...) is called.
  fault_ = fault;
  faultOnce_ = once;
}

void LoginDevice::SetInterlock(long long value, bool stuck) {
  std::lock_guard<std::mutex> lock(mu_);
  FindModule("INTERLOCK")->monitor = value;
  // While stuck, a confirming write of 1 to INTERLOCK leaves the monitor at the value set here.
  interlockStuck_ = stuck;
}

void LoginDevice::SetNegative(bool negative) {
  std::lock_guard<std::mutex> lock(mu_);
  Module* ionMode = FindModule("IONMODE");
  // Polarity is stored as IONMODE 1 for positive and 2 for negative, in both the set value and the
  // monitor.
  ionMode->setValue = ionMode->monitor = negative ? 2 : 1;
}

std::vector<LoginDevice::Session> LoginDevice::Sessions() const {
  std::lock_guard<std::mutex> lock(mu_);
  return sessions_;
}

// Returns (set value, monitor) for a module, or nothing for an unknown identifier.
std::optional<std::pair<long long, long long>> LoginDevice::Values(const std::string& identifier) const {
  std::lock_guard<std::mutex> lock(mu_);
  for (const Module& m : modules_) {
    if (m.identifier == identifier) return std::make_pair(m.setValue, m.monitor);
  }
  return std::nullopt;
}

std::string LoginDevice::LogText(const HttpRequest& request) {
  std::string text = DeviceSite::LogText(request);
  // The password field of a login, whatever was sent in it.
  const std::string login = "?login=";
  // Only requests to the login path with login as the first query item are rewritten. The text
  // between the first '+' and the next '+' or '&' becomes "***", so "...?login=admin+pw+write"
  // logs as "...?login=admin+***+write", even when the password was wrong.
  if (text.find(kLoginClientPath + login) == 0) {
    const size_t first = text.find('+');
    if (first != std::string::npos) {
      const size_t second = text.find_first_of("+&", first + 1);
      text.replace(first + 1, (second == std::string::npos ? text.size() : second) - first - 1, kHidden);
    }
  }
  // Then every occurrence of the configured password and of each session id, open or closed, is
  // masked anywhere in the line; the lock guards sessions_.
  std::lock_guard<std::mutex> lock(mu_);
  HideAll(text, options_.password);
  for (const Session& s : sessions_) HideAll(text, s.id);
  return text;
}

HttpReply LoginDevice::Handle(const HttpRequest& request) {
  // Any other path gets a plain 404 without touching device state.
  if (request.path != kLoginClientPath) return {404, "text/html", "<HTML>404 Not Found</HTML>"};
  const std::vector<std::string> items = SplitQuery(request.query.value_or(""));
  // The first query item selects the action; the others, such as UUID=<id>, are looked up by name.
  const std::string action = items.empty() ? "" : items[0];
  std::lock_guard<std::mutex> lock(mu_);
  // Login is the only action accepted without a session.
  if (action.rfind("login=", 0) == 0) return Login(action.substr(6));
  const bool known =
      action == "getall" || action == "logout" || action.rfind("set=", 0) == 0 || action.rfind("rights=", 0) == 0;
  if (!known) return Error(400, "unknown request");
  // The UUID must name a session that is still open; sessions that have logged out stay in the
  // list but no longer match.
  Session* session = OpenSession(ItemValue(items, "UUID"));
  if (session == nullptr) return Error(403, "unknown session");
  if (action == "getall") return GetAll();
  if (action == "logout") {
    session->open = false;
    return OneItem(200, "logout", cJSON_CreateString("ok"));
  }
  if (action.rfind("set=", 0) == 0) return Set(*session, action.substr(4));
  return Rights(*session, action.substr(7));
}

LoginDevice::Session* LoginDevice::OpenSession(const std::string& id) {
  for (Session& s : sessions_) {
    if (s.open && !id.empty() && s.id == id) return &s;
  }
  return nullptr;
}

LoginDevice::Module* LoginDevice::FindModule(const std::string& identifier) {
  for (Module& m : modules_) {
    if (m.identifier == identifier) return &m;
  }
  return nullptr;
}

HttpReply LoginDevice::Login(const std::string& credential) {
  const std::vector<std::string> parts = SplitPlus(credential);
  if (parts.size() < 2 || parts[0] != options_.user || !SameSecret(parts[1], options_.password)) {
    return Error(401, "wrong user name or password");
  }
  // Credentials are still checked, but this reply creates no session.
  if (loginReply_ == LoginReply::kNonJson) return {200, "text/html", "<HTML>Login service starting</HTML>"};
  // Write rights need both the device-wide grant and a third part "write", as in "user+pw+write".
  // The session is recorded before the reply is built.
  Session session{NewSessionId(), true, writeGranted_ && parts.size() > 2 && parts[2] == "write"};
  sessions_.push_back(session);
  cJSON* item = cJSON_CreateObject();
  cJSON_AddStringToObject(item, "uuid", session.id.c_str());
  // Bare mode replies {"uuid": ...} without the surrounding array.
  if (loginReply_ == LoginReply::kBare) return Json(200, item);
  cJSON* reply = cJSON_CreateArray();
  cJSON_AddItemToArray(reply, item);
  return Json(200, reply);
}

HttpReply LoginDevice::GetAll() const {
  cJSON* reply = cJSON_CreateArray();
  for (const Module& m : modules_) {
    cJSON* item = cJSON_CreateObject();
    cJSON_AddStringToObject(item, "identifier", m.identifier.c_str());
    cJSON_AddStringToObject(item, "label", m.label.c_str());
    cJSON_AddNumberToObject(item, "rc_code", m.rcCode);
    cJSON_AddNumberToObject(item, "monitor", static_cast<double>(m.monitor));
    cJSON_AddNumberToObject(item, "setvalue", static_cast<double>(m.setValue));
    cJSON_AddStringToObject(item, "unit", m.unit.c_str());
    cJSON_AddNumberToObject(item, "digits", m.digits);
    cJSON_AddNumberToObject(item, "write", m.writable ? 1 : 0);
    if (m.isVirtual >= 0) cJSON_AddNumberToObject(item, "virtual", m.isVirtual);
    cJSON_AddItemToObject(item, "rc_init", Numbers({m.initPositive, m.initNegative}));
    if (!m.minimum.empty()) cJSON_AddItemToObject(item, "min", Numbers(m.minimum));
    if (!m.maximum.empty()) cJSON_AddItemToObject(item, "max", Numbers(m.maximum));
    cJSON_AddNumberToObject(item, "rc_pos_range_index", m.positiveRange);
    cJSON_AddNumberToObject(item, "rc_neg_range_index", m.negativeRange);
    cJSON_AddItemToArray(reply, item);
  }
  return Json(200, reply);
}

HttpReply LoginDevice::Set(Session& session, const std::string& assignment) {
  // An injected fault takes precedence over both the rights check and the value. E.g. after
  // SetFault(3, true), "set=LENS1+100" answers fault 3, leaves LENS1 unchanged and clears fault_,
  // so the next set is processed normally.
  int fault = fault_;
  if (fault != kFaultNone && faultOnce_) fault_ = kFaultNone;
  if (fault == kFaultNone && !session.write) fault = kFaultNoRights;
  if (fault == kFaultNone) {
    const size_t plus = assignment.find('+');
    // The assignment is "<identifier>+<value>", e.g. "LENS1+2500"; without a '+' it is a bad
    // value. The HTTP status is 200 even when a fault is reported.
    fault =
        plus == std::string::npos ? kFaultBadValue : ApplySet(assignment.substr(0, plus), assignment.substr(plus + 1));
  }
  return OneItem(200, "fault", cJSON_CreateNumber(fault));
}

int LoginDevice::ApplySet(const std::string& identifier, const std::string& valueText) {
  Module* module = FindModule(identifier);
  if (module == nullptr) return kFaultNoModule;
  const bool interlock = identifier == "INTERLOCK";
  // INTERLOCK is marked not writable in the table, yet it accepts writes as a confirmation rather
  // than as a value.
  if (!module->writable && !interlock) return kFaultReadOnly;
  long long value = 0;
  const auto result = std::from_chars(valueText.data(), valueText.data() + valueText.size(), value);
  // from_chars must consume the whole text, so "12a", "", "+5" or a number outside the long long
  // range all give the bad-value fault; negative numbers are accepted.
  if (valueText.empty() || result.ec != std::errc() || result.ptr != valueText.data() + valueText.size()) {
    return kFaultBadValue;
  }
  // IONMODE accepts only 1 or 2, the codes SetNegative uses.
  if (identifier == "IONMODE" && value != 1 && value != 2) return kFaultBadValue;
  if (interlock) {
    // Writing 1 confirms; the monitor keeps telling whether the cause is gone.
    if (value == 1 && !interlockStuck_) module->monitor = 0;
    return kFaultNone;
  }
  // Other modules take the new value at once, in both the set value and the monitor.
  module->setValue = module->monitor = value;
  return kFaultNone;
}

HttpReply LoginDevice::Rights(Session& session, const std::string& wanted) {
  // Asking for anything other than "write", or asking while write is not granted, leaves the
  // session read-only. The reply reports the resulting right.
  session.write = wanted == "write" && writeGranted_;
  return OneItem(200, "rights", cJSON_CreateString(session.write ? "write" : "read"));
}

}  // namespace sorvik::sim::vmu
