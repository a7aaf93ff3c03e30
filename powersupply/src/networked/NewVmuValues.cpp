// CNewVmu: reading values and applying value replies.
#include <algorithm>
#include <cmath>
#include <exception>

#include "common/NumberText.h"
#include "device/VmuLog.h"
#include "http/VmuJson.h"
#include "networked/NewVmu.h"

namespace sorvik::powersupply {
namespace {

using ValueTable = std::map<std::string, std::string>;

constexpr const char* kErr = "ERR";
// The "ERR" line repeats while the minute's remainder is within this.
constexpr uint32_t kErrLineWindowMs = 1000;

// The value text of `sdo`, or null when the module has no such SDO or the
// reply does not carry it.
const std::string* Find(const ValueTable& table, const std::string& sdo) {
  if (sdo.empty()) return nullptr;
  const auto it = table.find(sdo);
  return it == table.end() ? nullptr : &it->second;
}

double Scaled(double value, double scale) { return scale == 0 ? value : value / scale; }

// An "ERR" reading: a value that never had a good reading is unavailable at
// once; one that had counts as unavailable only once the grace has passed,
// and the line repeats about once a minute while it lasts.
void OnErr(uint32_t now, uint32_t goodTick, uint32_t& errTick, bool& err, const char* what, const std::string& label) {
  errTick = now;
  if (goodTick == 0) {
    err = true;
    return;
  }
  const uint32_t since = now - goodTick;
  if (since > CNewVmu::kErrGraceMs && since % CNewVmu::kErrGraceMs <= kErrLineWindowMs) {
    Log(std::string("CNewVmu::UpdateValuesFromResponse: \"ERR\" value received for more than one minute (") + what +
        ": " + label + ")\n");
    err = true;
  }
}

// A good set value; while a write waits for confirmation, only a reading
// close to the written value replaces it.
void OnSetValue(const VmuModuleConfig& c, VmuModuleValues& m, uint32_t now, const std::string& text) {
  m.setTick = now;
  m.setErr = false;
  double raw = 0;
  if (!FromString(text, raw)) {
    m.setValue = 0;
    return;
  }
  const double x = Scaled(raw, c.scale);
  m.deviceSetValue = x;
  if (!m.writePending) {
    m.setValue = x;
    return;
  }
  const double tolerance = CNewVmu::DecimalSdo(c.setSdo) ? std::fabs(x * 1e-6) : 0.9 / c.scale;
  if (tolerance > std::fabs(x - m.writtenValue)) {
    m.writePending = false;
    m.setValue = x;
  }
}

// Either part in "ERR" leaves the value unknown: a good exponent must not
// clear the error of the mantissa read beside it, or before it.
void OnTwoPartMonitor(double scale, VmuModuleValues& m, const std::string& text, bool isMantissa) {
  bool& partErr = isMantissa ? m.mantissaErr : m.exponentErr;
  partErr = text == kErr;
  m.monitorErr = m.mantissaErr || m.exponentErr;
  if (partErr) return;
  if (isMantissa) {
    double raw = 0;
    FromString(text, raw);
    m.mantissa = Scaled(raw, scale);
  } else {
    int exponent = 0;
    FromString(text, exponent);
    m.exponent = exponent;
  }
  m.monitorValue = m.mantissa * std::pow(10.0, m.exponent);
}

}  // namespace

bool CNewVmu::DecimalSdo(const std::string& sdo) { return sdo.size() >= 10 && sdo.compare(8, 2, "07") == 0; }

std::vector<std::string> CNewVmu::DueSdos(bool includeLabels, uint32_t maxAgeMs) const {
  const uint32_t now = ticks_();
  const uint32_t goodBefore = now > maxAgeMs ? now - maxAgeMs : 0;
  const uint64_t errAge = uint64_t{10} * maxAgeMs;
  const uint32_t errBefore = now > errAge ? static_cast<uint32_t>(now - errAge) : goodBefore;
  const auto due = [&](uint32_t goodTick, uint32_t errTick) {
    return maxAgeMs == 0 || (goodTick < goodBefore && errTick < errBefore);
  };
  std::vector<std::string> names;
  const auto values = values_.Lock();
  for (const auto& [name, c] : configuration().modules) {
    const VmuModuleValues& m = values->modules.at(name);
    if (includeLabels && !c.labelSdo.empty()) names.push_back(c.labelSdo);
    if (!c.setSdo.empty() && !c.isTrigger && due(m.setTick, m.setErrTick)) names.push_back(c.setSdo);
    if (due(m.monitorTick, m.monitorErrTick)) {
      for (const std::string* sdo : {&c.monitorSdo, &c.mantissaSdo, &c.exponentSdo}) {
        if (!sdo->empty()) names.push_back(*sdo);
      }
    }
    if (!c.currentLimitSdo.empty() && due(m.currentLimitTick, m.currentLimitErrTick)) {
      names.push_back(c.currentLimitSdo);
    }
  }
  return names;
}

bool CNewVmu::ReadAllSdo(bool includeLabels, uint32_t maxAgeMs) {
  const std::vector<std::string> names = DueSdos(includeLabels, maxAgeMs);
  const size_t batch = kSdoBatchSize;
  for (size_t from = 0; from < names.size(); from += batch) {
    if (stopRequested_) return false;
    std::string path = "/cgi-bin/readsdo?";
    for (size_t k = from; k < std::min(from + batch, names.size()); ++k) {
      if (k > from) path += '&';
      path += names[k];
    }
    if (!ReadSdo(path)) return false;
  }
  return true;
}

bool CNewVmu::ReadSdo(const std::string& path) {
  std::string reply;
  const RequestResult result = LockedRequest(path, &reply, kReadMutexWaitMs, "CNewVmu::ReadAllSdo");
  if (result != RequestResult::kDone) {
    if (result == RequestResult::kFailed) {
      Log("CNewVmu::ReadAllSdo: HTTP get failed\n");
      Log("query: " + path);
      Log("response: " + reply + "\n");
    }
    ++readFailures_;
    return false;
  }
  bool usable = true;
  try {
    usable = UpdateValuesFromResponse(reply);
  } catch (const std::exception&) {
    Log("CNewVmu::ReadSdo: exception in UpdateValuesFromResponse\n");
  }
  // A device that answers, but not with values (an error page, a stalled
  // server's leftovers), is as gone as one that does not answer.
  if (!usable) {
    ++readFailures_;
    return false;
  }
  readFailures_ = 0;
  return true;
}

bool CNewVmu::UpdateValuesFromResponse(const std::string& text) {
  JsonDocument doc(text);
  const cJSON* root = doc.root();
  if (root == nullptr) {
    Log("CNewVmu::UpdateValuesFromResponse: cJSON_Parse failed\n");
    Log("CNewVmu::UpdateValuesFromResponse: " + text + "\n");
    return false;
  }
  ValueTable table;
  const auto add = [&table](const cJSON* item) {
    auto can = TextMember(item, "CAN");
    auto val = TextMember(item, "VAL");
    if (can && val) table[*can] = std::move(*val);
  };
  if (cJSON_IsObject(root)) {
    add(root);
  } else if (cJSON_IsArray(root)) {
    const cJSON* item = nullptr;
    cJSON_ArrayForEach(item, root) add(item);
  } else {
    Log("CNewVmu::UpdateValuesFromResponse: invalid JSON type\n");
    Log("CNewVmu::UpdateValuesFromResponse: " + text + "\n");
    return false;
  }
  ApplyIonModeValue(table);
  ApplyValues(table);
  return true;
}

// The device's ion mode (1 positive, 2 negative) becomes the client's.
void CNewVmu::ApplyIonModeValue(const ValueTable& table) {
  const auto& modules = configuration().modules;
  const auto ion = modules.find("IONMODE");
  if (ion == modules.end() || modules.count("OPERATIONMODE") == 0) return;
  const std::string* text = Find(table, ion->second.setSdo);
  int mode = 0;
  if (text == nullptr || ionModeChanging_ || !FromString(*text, mode)) return;
  if (mode == 1) {
    ionMode_ = 0;
  } else if (mode == 2) {
    ionMode_ = 1;
  } else {
    Log("CNewVmu::UpdateValuesFromResponse: invalid ion mode received: " + ToString(mode) + "\n");
  }
}

void CNewVmu::ApplyValues(const ValueTable& table) {
  const auto values = values_.Lock();
  for (const auto& [name, c] : configuration().modules) {
    VmuModuleValues& m = values->modules.at(name);
    if (const std::string* v = Find(table, c.labelSdo)) {
      m.labelErr = *v == kErr;
      if (!m.labelErr) m.label = *v;
    }
    if (const std::string* v = Find(table, c.setSdo)) {
      if (*v == kErr) {
        OnErr(ticks_(), m.setTick, m.setErrTick, m.setErr, "set", m.label);
      } else {
        OnSetValue(c, m, ticks_(), *v);
      }
    }
    if (const std::string* v = Find(table, c.monitorSdo)) {
      if (*v == kErr) {
        OnErr(ticks_(), m.monitorTick, m.monitorErrTick, m.monitorErr, "mon", m.label);
      } else {
        m.monitorTick = ticks_();
        m.monitorErr = false;
        double raw = 0;
        FromString(*v, raw);
        m.monitorValue = Scaled(raw, c.scale);
      }
    }
    if (const std::string* v = Find(table, c.mantissaSdo)) OnTwoPartMonitor(c.scale, m, *v, true);
    if (const std::string* v = Find(table, c.exponentSdo)) OnTwoPartMonitor(c.scale, m, *v, false);
    if (const std::string* v = Find(table, c.currentLimitSdo)) {
      if (*v == kErr) {
        OnErr(ticks_(), m.currentLimitTick, m.currentLimitErrTick, m.currentLimitErr, "currLim", m.label);
      } else {
        m.currentLimitTick = ticks_();
        m.currentLimitErr = false;
        int flag = 0;
        FromString(*v, flag);
        m.currentLimitFlag = flag;
      }
    }
  }
}

}  // namespace sorvik::powersupply
