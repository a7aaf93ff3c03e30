/*
 * Simulates a device that answers HTTP requests for its configuration files, SDO reads and writes,
 * network-management state and PDO sends, and pushes SDO readings as JSON text frames through
 * server_. Start seeds the SDO table from the profile and makes a node entry for each distinct
 * two-hex-digit prefix of the SDO names, then starts the server. The setters are test knobs that
 * change values, failures and reply modes under mu_, which guards sdos_, nodes_ and the modes.
 * ReadingOf and NmtReply expect mu_ held, and frames are sent after it is released.
 */
#include "vmusim/VmuDevice.h"

#include <cjson/cJSON.h>

#include <cctype>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <utility>

#include "WireText.h"

namespace sorvik::sim::vmu {
namespace {

// VmuCfg sends the busy and HTTPS-only pages with status 200, so a client must tell them from the
// configuration by content.
constexpr const char* kBusyPage = "<HTML>VMU already in use from<br>192.168.100.20\r\n</HTML>\n";
constexpr const char* kHttpsPage = "<HTML>This VMU answers HTTPS requests only</HTML>";
constexpr const char* kNotFoundPage = "<HTML>404 Not Found</HTML>";
constexpr const char* kWriteFailedPage = "write failed";
constexpr const char* kReadFailedPage = "<html>read failed</html>";

HttpReply Html(int status, std::string body) { return {status, "text/html", std::move(body)}; }

// The caller owns the returned object, normally by adding it to an array that Json later frees.
cJSON* CanVal(const std::string& can, const std::string& val) {
  cJSON* item = cJSON_CreateObject();
  cJSON_AddStringToObject(item, "CAN", can.c_str());
  cJSON_AddStringToObject(item, "VAL", val.c_str());
  return item;
}

// Two uppercase hex digits of the low byte: 44 gives "2C" and 256 gives "00"; the buffer fits the
// two digits and the NUL.
std::string NodeText(int node) {
  char text[4];
  std::snprintf(text, sizeof text, "%02X", node & 0xFF);
  return text;
}

// A node in one or two hexadecimal digits; -1 otherwise.
int ParseNode(std::string_view text) {
  int node = -1;
  if (text.empty() || text.size() > 2) return -1;
  // Base 16 takes either case, so "2c" and "2C" both give 44; trailing characters give -1.
  const auto result = std::from_chars(text.data(), text.data() + text.size(), node, 16);
  return result.ec == std::errc() && result.ptr == text.data() + text.size() ? node : -1;
}

// The state a network-management command leaves a node in ("" for a
// command the device does not know).
std::string StateAfter(int command) {
  // Only these five commands change a node; SetNmt answers "ERR" for any other.
  switch (command) {
    case 1:
      return "OPERATIONAL";
    case 2:
      return "STOPPED";
    case 128:
    case 129:
    case 130:
      return "PRE-OPERATIONAL";
    default:
      return "";
  }
}

// Data bytes from pairs of hexadecimal digits; nullopt when malformed.
std::optional<size_t> HexByteCount(std::string_view hex) {
  // "0A1B" gives 2 and "ABC" nullopt; an empty text gives 0, which SendPdo accepts.
  if (hex.size() % 2 != 0) return std::nullopt;
  for (const char c : hex) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
  }
  return hex.size() / 2;
}

}  // namespace

VmuDevice::VmuDevice(VmuDeviceOptions options) : options_(std::move(options)), server_(*this) {}

// The server is stopped before the members it was built with are destroyed.
VmuDevice::~VmuDevice() { Stop(); }

bool VmuDevice::Start(std::string* error) {
  // A failed load returns before the tables or the server are touched.
  if (options_.configDir.empty()) {
    profile_ = BuiltInProfile();
  } else if (!LoadProfile(options_.configDir, &profile_, error)) {
    return false;
  }
  {
    std::lock_guard<std::mutex> lock(mu_);
    for (const auto& [name, value] : profile_.sdos) {
      sdos_[name].value = value;
      // "2C50010104" gives node 44; nodes_[node] creates a default entry and leaves an existing
      // one alone.
      const int node = ParseNode(std::string_view(name).substr(0, 2));
      if (node >= 0) nodes_[node];
    }
  }
  ServerConfig config;
  config.port = options_.port;
  if (options_.webSocket) config.webSocketPath = kUpdatesPath;
  config.https = options_.https;
  config.certFile = options_.certFile;
  config.keyFile = options_.keyFile;
  return server_.Start(config, error);
}

void VmuDevice::Stop() { server_.Stop(); }

// Returns false for an SDO not in the table. A failing SDO still takes the new value but pushes
// "ERR" until the failure is cleared.
bool VmuDevice::SetValue(const std::string& sdo, const std::string& value) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    const auto it = sdos_.find(sdo);
    if (it == sdos_.end()) return false;
    it->second.value = value;
  }
  // The lock is released before pushing; Value locks again and finds the SDO, as nothing here
  // removes entries.
  Push({{sdo, *Value(sdo)}});
  return true;
}

bool VmuDevice::SetFailing(const std::string& sdo, bool on) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    const auto it = sdos_.find(sdo);
    if (it == sdos_.end()) return false;
    it->second.failing = on;
  }
  Push({{sdo, *Value(sdo)}});
  return true;
}

std::optional<std::string> VmuDevice::Value(const std::string& sdo) const {
  std::lock_guard<std::mutex> lock(mu_);
  if (sdos_.count(sdo) == 0) return std::nullopt;
  return ReadingOf(sdo);
}

// Caller holds mu_; unknown and failing SDOs both read as "ERR".
std::string VmuDevice::ReadingOf(const std::string& sdo) const {
  const auto it = sdos_.find(sdo);
  if (it == sdos_.end() || it->second.failing) return "ERR";
  return it->second.value;
}

void VmuDevice::SetEchoMode(EchoMode mode) {
  std::lock_guard<std::mutex> lock(mu_);
  echo_ = mode;
}

void VmuDevice::SetSingleReply(SingleReply mode) {
  std::lock_guard<std::mutex> lock(mu_);
  single_ = mode;
}

void VmuDevice::SetReadReply(ReadReply mode) {
  std::lock_guard<std::mutex> lock(mu_);
  read_ = mode;
}

// Setting a state also clears the node's fault, while SetNmtFault leaves the state as it is; both
// return false for a node no SDO name created.
bool VmuDevice::SetNmtState(int node, const std::string& state) {
  std::lock_guard<std::mutex> lock(mu_);
  const auto it = nodes_.find(node);
  if (it == nodes_.end()) return false;
  it->second.state = state;
  it->second.fault = NmtFault::kNone;
  return true;
}

bool VmuDevice::SetNmtFault(int node, NmtFault fault) {
  std::lock_guard<std::mutex> lock(mu_);
  const auto it = nodes_.find(node);
  if (it == nodes_.end()) return false;
  it->second.fault = fault;
  return true;
}

void VmuDevice::SetPdoMismatch(bool on) {
  std::lock_guard<std::mutex> lock(mu_);
  pdoMismatch_ = on;
}

// Copies the readings under the lock and builds the frame after releasing it; unlike Push, an
// empty table still sends an empty array.
int VmuDevice::PushAll() {
  std::vector<std::pair<std::string, std::string>> values;
  {
    std::lock_guard<std::mutex> lock(mu_);
    for (const auto& entry : sdos_) values.emplace_back(entry.first, ReadingOf(entry.first));
  }
  cJSON* frame = cJSON_CreateArray();
  for (const auto& [can, val] : values) cJSON_AddItemToArray(frame, CanVal(can, val));
  return server_.SendText(Json(200, frame).body);
}

void VmuDevice::Push(const std::vector<std::pair<std::string, std::string>>& values) {
  // An empty list sends no frame.
  if (values.empty()) return;
  cJSON* frame = cJSON_CreateArray();
  for (const auto& [can, val] : values) cJSON_AddItemToArray(frame, CanVal(can, val));
  server_.SendText(Json(200, frame).body);
}

HttpReply VmuDevice::Handle(const HttpRequest& request) {
  using Route = HttpReply (VmuDevice::*)(const HttpRequest&);
  static const std::pair<const char*, Route> kRoutes[] = {
      {"/cgi-bin/readsdo", &VmuDevice::ReadSdo}, {"/cgi-bin/writesdo", &VmuDevice::WriteSdo},
      {"/cgi-bin/getnmt", &VmuDevice::GetNmt},   {"/cgi-bin/setnmt", &VmuDevice::SetNmt},
      {"/cgi-bin/sendpdo", &VmuDevice::SendPdo},
  };
  // Configuration paths come first, then the five routes by exact path; any other path gets the
  // HTML 404 page.
  if (request.path == "/vmu.cfg") return VmuCfg(request);
  if (request.path == "/ranges.cfg") return ConfigFile(profile_.rangesCfg);
  if (request.path == "/vmu1rc.cfg") return ConfigFile(profile_.vmu1rcCfg);
  for (const auto& [path, route] : kRoutes) {
    if (request.path == path) return (this->*route)(request);
  }
  return Html(404, kNotFoundPage);
}

HttpReply VmuDevice::ConfigFile(const std::optional<std::string>& text) const {
  // A profile without this file answers 404; otherwise the text goes out as JSON without being
  // checked.
  if (!text) return Html(404, kNotFoundPage);
  return {200, "application/json", *text};
}

HttpReply VmuDevice::VmuCfg(const HttpRequest& request) const {
  // --busy takes precedence over --https, and only vmu.cfg is guarded; the other files are served
  // either way.
  if (options_.busy) return Html(200, kBusyPage);
  if (options_.https && !request.tls) return Html(200, kHttpsPage);
  return ConfigFile(profile_.vmuCfg);
}

HttpReply VmuDevice::ReadSdo(const HttpRequest& request) {
  const std::vector<std::string> names = SplitQuery(request.query.value_or(""));
  std::lock_guard<std::mutex> lock(mu_);
  // The reply-mode knobs take precedence over the requested names.
  if (read_ == ReadReply::kNonJson) return Html(200, kReadFailedPage);
  if (read_ == ReadReply::kScalar) return Json(200, cJSON_CreateNumber(42));
  // Only a single-name read can come back as a lone object; unknown or failing names read "ERR".
  if (names.size() == 1 && single_ == SingleReply::kObject) return Json(200, CanVal(names[0], ReadingOf(names[0])));
  cJSON* reply = cJSON_CreateArray();
  for (const auto& name : names) cJSON_AddItemToArray(reply, CanVal(name, ReadingOf(name)));
  return Json(200, reply);
}

HttpReply VmuDevice::WriteSdo(const HttpRequest& request) {
  std::vector<std::pair<std::string, std::string>> taken;
  EchoMode echo;
  {
    std::lock_guard<std::mutex> lock(mu_);
    echo = echo_;
    // Parts without "=" are dropped; an unknown or failing SDO keeps its value and is echoed as
    // "ERR". The echo mode is copied under the same lock as the write.
    for (const auto& pair : SplitQuery(request.query.value_or(""))) {
      const size_t eq = pair.find('=');
      if (eq == std::string::npos) continue;
      const std::string name = pair.substr(0, eq);
      const auto it = sdos_.find(name);
      if (it != sdos_.end() && !it->second.failing) it->second.value = pair.substr(eq + 1);
      taken.emplace_back(name, ReadingOf(name));
    }
  }
  std::vector<std::pair<std::string, std::string>> stored;
  for (const auto& entry : taken) {
    // Entries reading "ERR" are not pushed, including a value written as the text "ERR".
    if (entry.second != "ERR") stored.push_back(entry);
  }
  Push(stored);
  // In non-JSON mode the values are already stored and pushed, so only the reply is spoiled; short
  // mode drops the last echo, so writing two SDOs echoes one.
  if (echo == EchoMode::kNonJson) return Html(200, kWriteFailedPage);
  if (echo == EchoMode::kShort && !taken.empty()) taken.pop_back();
  cJSON* reply = cJSON_CreateArray();
  for (const auto& [can, val] : taken) cJSON_AddItemToArray(reply, CanVal(can, val));
  return Json(200, reply);
}

HttpReply VmuDevice::NmtReply(int node, const std::string& nodeText, const std::string& value) const {
  NmtFault fault = NmtFault::kNone;
  if (const auto it = nodes_.find(node); it != nodes_.end()) fault = it->second.fault;
  // A wrong-node fault shows the next node (44 is shown as "2D"), an err fault shows "ERR" and a
  // two fault repeats the item; an unknown node has no fault.
  const std::string shownNode = fault == NmtFault::kWrongNode ? NodeText(node + 1) : nodeText;
  const std::string shownValue = fault == NmtFault::kErr ? "ERR" : value;
  cJSON* reply = cJSON_CreateArray();
  for (int i = 0; i < (fault == NmtFault::kTwo ? 2 : 1); ++i) {
    cJSON* item = cJSON_CreateObject();
    cJSON_AddStringToObject(item, "NODE", shownNode.c_str());
    cJSON_AddStringToObject(item, "VAL", shownValue.c_str());
    cJSON_AddItemToArray(reply, item);
  }
  return Json(200, reply);
}

HttpReply VmuDevice::GetNmt(const HttpRequest& request) {
  const std::string text = request.query.value_or("");
  const int node = ParseNode(text);
  std::lock_guard<std::mutex> lock(mu_);
  const auto it = nodes_.find(node);
  // A query of "2c" is answered as node "2C" with its state; an unparsable query is echoed as
  // given with "ERR".
  return NmtReply(node, node >= 0 ? NodeText(node) : text, it == nodes_.end() ? "ERR" : it->second.state);
}

HttpReply VmuDevice::SetNmt(const HttpRequest& request) {
  const std::string text = request.query.value_or("");
  // "2C=1" moves node 2C to OPERATIONAL and echoes "1"; without "=" the whole text is read as the
  // node and the command stays -1.
  const size_t eq = text.find('=');
  const int node = ParseNode(std::string_view(text).substr(0, eq));
  int command = -1;
  if (eq != std::string::npos) {
    const auto result = std::from_chars(text.data() + eq + 1, text.data() + text.size(), command);
    if (result.ec != std::errc() || result.ptr != text.data() + text.size()) command = -1;
  }
  std::lock_guard<std::mutex> lock(mu_);
  const auto it = nodes_.find(node);
  const std::string state = StateAfter(command);
  // An err fault blocks the change; the other faults let it happen and alter only the reply.
  const bool done = it != nodes_.end() && !state.empty() && it->second.fault != NmtFault::kErr;
  if (done) it->second.state = state;
  return NmtReply(node, node >= 0 ? NodeText(node) : text.substr(0, eq), done ? std::to_string(command) : "ERR");
}

HttpReply VmuDevice::SendPdo(const HttpRequest& request) {
  // A later DATA overwrites an earlier one, but a malformed later COB-ID keeps an earlier valid
  // one.
  std::optional<long long> cobId;
  std::optional<size_t> bytes;
  for (const auto& item : SplitQuery(request.query.value_or(""))) {
    const size_t eq = item.find('=');
    const std::string key = item.substr(0, eq);
    const std::string value = eq == std::string::npos ? "" : item.substr(eq + 1);
    if (key == "COB-ID") {
      long long id = 0;
      const auto result = std::from_chars(value.data(), value.data() + value.size(), id);
      // Both signed and unsigned 32-bit decimal spellings pass.
      if (result.ec == std::errc() && result.ptr == value.data() + value.size() && !value.empty() && id >= INT32_MIN &&
          id <= UINT32_MAX) {
        cobId = id;
      }
    } else if (key == "DATA") {
      bytes = HexByteCount(value);
    }
  }
  if (!cobId || !bytes || *bytes > 8) {
    cJSON* reply = cJSON_CreateObject();
    cJSON_AddStringToObject(reply, "error", "expected COB-ID=<decimal>&DATA=<up to 8 bytes in hexadecimal>");
    return Json(400, reply);
  }
  std::lock_guard<std::mutex> lock(mu_);
  cJSON* reply = cJSON_CreateObject();
  cJSON_AddNumberToObject(reply, "COB-ID", static_cast<double>(*cobId));
  // "COB-ID=385&DATA=0102" answers 2 bytes, or 3 while the mismatch knob is on.
  cJSON_AddNumberToObject(reply, "DATA length (bytes)", static_cast<double>(*bytes + (pdoMismatch_ ? 1 : 0)));
  return Json(200, reply);
}

}  // namespace sorvik::sim::vmu
