// CNewVmu: network management of a module's CAN node and raw process-data
// messages.
#include <cmath>
#include <cstdint>

#include "common/NumberText.h"
#include "device/VmuLog.h"
#include "http/VmuJson.h"
#include "networked/NewVmu.h"

namespace sorvik::powersupply {
namespace {

constexpr uint32_t kNmtMutexWaitMs = 1000;

// The numbers of the network-management state words; any other text is
// its decimal value (0 when it is none).
uint32_t NmtStateNumber(const std::string& word) {
  static const std::pair<const char*, uint32_t> kStates[] = {
      {"INITIALISING", 0}, {"STOPPED", 4}, {"OPERATIONAL", 5}, {"SLEEP", 80}, {"STANDBY", 96}, {"PRE-OPERATIONAL", 127},
  };
  for (const auto& [text, number] : kStates) {
    if (word == text) return number;
  }
  int value = 0;
  FromString(word, value);
  return static_cast<uint32_t>(value);
}

// The node as the requests name it: two upper-case hexadecimal digits.
std::string NodeText(int32_t node) { return ToHexString(static_cast<uint8_t>(node)); }

// A JSON number whose value, taken as a whole number, is `expected` in 32
// bits (so 4294967295 and -1 name the same COB-ID).
bool NumberIs32(const cJSON* item, uint32_t expected) {
  if (!cJSON_IsNumber(item) || !std::isfinite(item->valuedouble)) return false;
  const double whole = std::trunc(item->valuedouble);
  if (whole < -9.2e18 || whole > 9.2e18) return false;
  return static_cast<uint32_t>(static_cast<int64_t>(whole)) == expected;
}

// The CAN node of module `m` (null: no module has the code): the first two
// hexadecimal digits of its set SDO, else of its monitor SDO; -1 when there
// is none.
int32_t NodeOf(const VmuModuleConfig* m) {
  if (m == nullptr) return -1;
  const std::string& sdo = m->setSdo.empty() ? m->monitorSdo : m->setSdo;
  if (sdo.empty()) {
    Log("unable to determine node from RC code");
    return -1;
  }
  int node = -1;
  FromHexString(sdo.substr(0, 2), node);
  return node >= 0 && node <= 0xFF ? node : -1;
}

}  // namespace

std::optional<std::string> CNewVmu::NmtExchange(const std::string& path, int32_t node, const char* origin) {
  std::string reply;
  if (LockedRequest(path, &reply, kNmtMutexWaitMs, origin) != RequestResult::kDone) return std::nullopt;
  JsonDocument doc(reply);
  const cJSON* root = doc.root();
  if (!(cJSON_IsArray(root) || cJSON_IsObject(root)) || cJSON_GetArraySize(root) != 1) return std::nullopt;
  const cJSON* element = cJSON_GetArrayItem(root, 0);
  const auto nodeText = TextMember(element, "NODE");
  auto val = TextMember(element, "VAL");
  if (!nodeText || !val) return std::nullopt;
  int replyNode = -1;
  FromHexString(*nodeText, replyNode);
  if (replyNode != node) return std::nullopt;
  return val;
}

bool CNewVmu::GetNmtState(int32_t code, uint32_t& state) {
  const int32_t node = NodeOf(ModuleOfCode(code));
  if (node < 0) return false;
  const auto val = NmtExchange("/cgi-bin/getnmt?" + NodeText(node), node, "CNewVmu::GetNmtState");
  if (!val || *val == "ERR") return false;
  state = NmtStateNumber(*val);
  return true;
}

bool CNewVmu::SetNmtCmd(int32_t code, int32_t command) {
  const int32_t node = NodeOf(ModuleOfCode(code));
  if (node < 0) return false;
  const auto val =
      NmtExchange("/cgi-bin/setnmt?" + NodeText(node) + "=" + ToString(command), node, "CNewVmu::SetNmtCmd");
  int echoed = 0;
  return val && FromString(*val, echoed) && echoed == command;
}

bool CNewVmu::SendPdo(uint32_t cobId, int32_t count, const uint8_t* bytes) {
  if (count < 0 || count > kMaxPdoBytes || (count > 0 && bytes == nullptr)) return false;
  std::string path = "/cgi-bin/sendpdo?COB-ID=" + ToString(static_cast<int32_t>(cobId)) + "&DATA=";
  for (int32_t i = 0; i < count; ++i) path += ToHexString(bytes[i]);
  std::string reply;
  if (LockedRequest(path, &reply, kNmtMutexWaitMs, "CNewVmu::SendPdo") != RequestResult::kDone) return false;
  JsonDocument doc(reply);
  const cJSON* root = doc.root();
  if (!cJSON_IsObject(root)) return false;
  const cJSON* length = cJSON_GetObjectItem(root, "DATA length (bytes)");
  return NumberIs32(cJSON_GetObjectItem(root, "COB-ID"), cobId) && cJSON_IsNumber(length) &&
         length->valuedouble == static_cast<double>(count);
}

}  // namespace sorvik::powersupply
