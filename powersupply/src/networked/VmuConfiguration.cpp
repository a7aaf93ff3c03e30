// VmuConfiguration: reading the device's configuration files into module
// records.
#include "networked/VmuConfiguration.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <utility>

#include "common/NumberText.h"
#include "device/VmuLog.h"
#include "http/VmuJson.h"

namespace sorvik::powersupply {
namespace {

// What an entry of "/vmu.cfg" sets, chosen by the role in its ID and its
// TYPE.
enum class EntryKind { kSet, kCurrentLimit, kMonitor, kMantissa, kExponent, kLabel, kUnhandled };

// A rule pairs the role after an ID's last underscore with the entry's TYPE.
struct KindRule {
  const char* role;
  const char* type;
  EntryKind kind;
};

// "X_SET" with TYPE "TRIGGER" is a set entry. Role "MON" with TYPE "SET" matches no rule and is
// unhandled.
constexpr KindRule kKindRules[] = {
    {"SET", "SET", EntryKind::kSet},
    {"SET", "TRIGGER", EntryKind::kSet},
    {"FLAG1", "MON", EntryKind::kCurrentLimit},
    {"MON", "MON", EntryKind::kMonitor},
    {"MANT", "MON", EntryKind::kMantissa},
    {"EXP", "MON", EntryKind::kExponent},
    {"LABEL", "CONST", EntryKind::kLabel},
};

EntryKind KindOf(const std::string& role, const std::string& type) {
  for (const KindRule& r : kKindRules) {
    if (role == r.role && type == r.type) return r.kind;
  }
  return EntryKind::kUnhandled;
}

// Module name and role of an ID: the texts before and after its last
// underscore; both empty without one.
std::pair<std::string, std::string> SplitId(const std::string& id) {
  // "LENS2_ILIMIT_FLAG1" splits into ("LENS2_ILIMIT", "FLAG1"). An ID without an underscore gives
  // an empty role, which matches no rule.
  const size_t at = id.rfind('_');
  if (at == std::string::npos) return {};
  return {id.substr(0, at), id.substr(at + 1)};
}

// Absent text gives 0, as do MIN or MAX missing from an entry.
double DecimalOf(const std::optional<std::string>& text) {
  double value = 0;
  if (text) FromString(*text, value);
  return value;
}

int32_t IntegerOf(const std::optional<std::string>& text) {
  int value = 0;
  if (text) FromString(*text, value);
  return value;
}

// 10^DIGITS (1 without DIGITS); nullopt when DIGITS is not a whole number
// from 0 to 9, which would make every value of the module wrong.
std::optional<double> ScaleOf(const cJSON* entry) {
  // DIGITS "3" gives 1000, so a device value 12345 reads as 12.345. A DIGITS of "10", or one that
  // is not text, rejects the module.
  const cJSON* item = cJSON_GetObjectItem(entry, "DIGITS");
  if (item == nullptr) return 1.0;
  const auto text = TextOf(item);
  int digits = 0;
  if (!text || !FromString(*text, digits) || digits < 0 || digits > 9) return std::nullopt;
  return std::pow(10.0, digits);
}

// Current-limit, label and exponent entries take no scale, so a bad DIGITS on them is not checked
// and rejects nothing.
bool NeedsScale(EntryKind kind) {
  return kind == EntryKind::kSet || kind == EntryKind::kMonitor || kind == EntryKind::kMantissa;
}

// A set entry overwrites the label, scale and unit. Its MIN and MAX become the hard limits.
void ApplySetEntry(VmuModuleConfig& m, const std::string& name, const std::string& type, const std::string& can,
                   double scale, const cJSON* entry) {
  m.initialLabel = name;
  m.isTrigger = type == "TRIGGER";
  m.setSdo = can;
  m.scale = scale;
  m.unit = TextMember(entry, "UNIT").value_or("");
  const auto zero = TextMember(entry, "ZEROVAL");
  // An empty ZEROVAL or INIT counts as absent.
  m.hasZeroValue = zero && !zero->empty();
  m.zeroValue = m.hasZeroValue ? DecimalOf(zero) : 0;
  const auto init = TextMember(entry, "INIT");
  m.hasInitValue = init && !init->empty();
  m.initValue = m.hasInitValue ? DecimalOf(init) : 0;
  // True only for the exact text "1". A missing member compares unequal.
  m.dontSave = TextMember(entry, "DONTSAVE") == "1";
  m.onlySetManual = TextMember(entry, "ONLYSETMANUAL") == "1";
  m.minimum = DecimalOf(TextMember(entry, "MIN"));
  m.maximum = DecimalOf(TextMember(entry, "MAX"));
}

// A DESCRIPTION replaces the label. An exponent entry returns before the scale, so only monitor
// and mantissa entries overwrite the scale a set entry gave.
void ApplyMonitorEntry(VmuModuleConfig& m, EntryKind kind, const std::string& name, const std::string& can,
                       double scale, const cJSON* entry) {
  m.initialLabel = name;
  if (const auto description = TextMember(entry, "DESCRIPTION")) m.initialLabel = *description;
  m.unit = TextMember(entry, "UNIT").value_or("");
  if (kind == EntryKind::kExponent) {
    m.exponentSdo = can;
    return;
  }
  m.scale = scale;
  (kind == EntryKind::kMonitor ? m.monitorSdo : m.mantissaSdo) = can;
}

// RC code of a "/vmu1rc.cfg" entry: a number or a decimal text; -1 without.
int32_t RcCodeOf(const cJSON* entry) {
  // A number outside int32 gives -1. A fraction is truncated by the cast, so 12.7 gives 12. Text
  // is parsed as an integer.
  const cJSON* item = cJSON_GetObjectItem(entry, "VMU1RC");
  if (cJSON_IsNumber(item)) {
    const double v = item->valuedouble;
    const bool fits = v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max();
    return fits ? static_cast<int32_t>(v) : -1;
  }
  if (cJSON_IsString(item)) return IntegerOf(TextOf(item));
  return -1;
}

// Items without text count as 0.
std::vector<double> DecimalsOf(const cJSON* array) {
  std::vector<double> values;
  const cJSON* item = nullptr;
  cJSON_ArrayForEach(item, array) values.push_back(DecimalOf(TextOf(item)));
  return values;
}

}  // namespace

// Entries are grouped into module records by the name part of their ID. `i` counts every entry,
// skipped ones too, so a module's index is the file position of its first entry.
void VmuConfiguration::ReadVmuCfg(const std::string& text) {
  JsonDocument doc(text);
  if (doc.root() == nullptr) {
    Log("CNewVmu::InitializeFromVmuCfg: cJSON_Parse failed\n");
    Log("CNewVmu::InitializeFromVmuCfg: " + text + "\n");
    return;
  }
  int32_t i = -1;
  const cJSON* entry = nullptr;
  cJSON_ArrayForEach(entry, doc.root()) {
    ++i;
    const auto id = TextMember(entry, "ID");
    const auto type = TextMember(entry, "TYPE");
    const auto can = TextMember(entry, "CAN");
    if (!id || !type || !can) {
      Log("CNewVmu::InitializeFromVmuCfg: entry " + ToString(i) + " lacks an ID, TYPE or CAN text, skipped\n");
      continue;
    }
    auto [name, role] = SplitId(*id);
    const EntryKind kind = KindOf(role, *type);
    if (kind == EntryKind::kUnhandled) {
      Log("unhandled VMU2 ID (" + *id + "), this should not happen!\n");
      continue;
    }
    // LENS2_ILIMIT_FLAG1 is the current-limit flag of LENS2.
    if (kind == EntryKind::kCurrentLimit && id->find("_ILIMIT") != std::string::npos) {
      // Cuts at the first "_ILIMIT", so the flag joins the module named before it.
      name = id->substr(0, id->find("_ILIMIT"));
    }
    // A rejected module stays out even when its later entries are well formed.
    if (rejectedModules.count(name) != 0) continue;
    const std::optional<double> scale = NeedsScale(kind) ? ScaleOf(entry) : 1.0;
    if (!scale) {
      Log("CNewVmu::InitializeFromVmuCfg: DIGITS of " + *id + " is no whole number from 0 to 9, module " + name +
          " skipped\n");
      // Drops whatever the module's earlier entries built.
      modules.erase(name);
      rejectedModules.insert(name);
      continue;
    }
    // try_emplace keeps an existing record, so later entries of the same module add to it.
    auto [it, created] = modules.try_emplace(name);
    VmuModuleConfig& m = it->second;
    if (created) m.index = i;
    switch (kind) {
      case EntryKind::kSet:
        ApplySetEntry(m, name, *type, *can, *scale, entry);
        // The ENUM of this entry replaces the operation mode list.
        if (*id == "OPERATIONMODE_SET") ReadOperationModes(ArrayMember(entry, "ENUM"));
        break;
      case EntryKind::kCurrentLimit:
        m.currentLimitSdo = *can;
        break;
      case EntryKind::kLabel:
        m.initialLabel = name;
        m.labelSdo = *can;
        break;
      default:
        ApplyMonitorEntry(m, kind, name, *can, *scale, entry);
        break;
    }
  }
}

// Checks the text parses before applying it. Each step parses it again.
bool VmuConfiguration::ApplyRcCfg(const std::string& text) {
  if (JsonDocument(text).root() == nullptr) {
    Log("CNewVmu::Connect: Failed to parse range information\n");
    return false;
  }
  ApplyOperationModeCount(text);
  InitializeRanges(text);
  return true;
}

// A device with one range per module is in VMU1 compatibility mode with a
// fixed ion mode; one with two ranges per module can switch.
void VmuConfiguration::ApplyOperationModeCount(const std::string& vmu1rc) {
  // Only the MIN array of the first entry decides. A count other than 1 or 2 leaves the labels and
  // flags as they were.
  JsonDocument doc(vmu1rc);
  const cJSON* first = cJSON_IsArray(doc.root()) ? cJSON_GetArrayItem(doc.root(), 0) : nullptr;
  const cJSON* minimum = ArrayMember(first, "MIN");
  if (minimum == nullptr) return;
  const int count = cJSON_GetArraySize(minimum);
  if (count == 1) {
    operationModeLabels = {"VMU1 compatibility mode"};
    ionModeChangePossible = ionModeChangeSupported = false;
  } else if (count == 2) {
    operationModeLabels = {"positive VMU1 compatibility mode", "negative VMU1 compatibility mode"};
    ionModeChangePossible = ionModeChangeSupported = true;
  }
}

// Returns the first module the iteration finds with this code, and writes its name only when
// asked.
const VmuModuleConfig* VmuConfiguration::ModuleOfCode(int32_t code, std::string* name) const {
  for (const auto& [moduleName, m] : modules) {
    if (m.rcCode != code) continue;
    if (name != nullptr) *name = moduleName;
    return &m;
  }
  return nullptr;
}

// Replaces both lists; a mode's index is its position. Items without text get an empty label.
void VmuConfiguration::ReadOperationModes(const cJSON* labels) {
  operationModeLabels.clear();
  operationModes.clear();
  int32_t j = 0;
  const cJSON* item = nullptr;
  cJSON_ArrayForEach(item, labels) {
    OperationMode mode;
    mode.index = j++;
    mode.label = TextOf(item).value_or("");
    operationModeLabels.push_back(mode.label);
    operationModes.push_back(std::move(mode));
  }
}

// Applies the IONMODE_SET ranges per mode, up to the shortest of the three lists. With 3 modes and
// 2 MIN items, only the first 2 modes are set.
void VmuConfiguration::ApplyRangesCfg(const std::string& text) {
  JsonDocument doc(text);
  const cJSON* entry = nullptr;
  cJSON_ArrayForEach(entry, doc.root()) {
    const cJSON* minimum = ArrayMember(entry, "MIN");
    const cJSON* maximum = ArrayMember(entry, "MAX");
    if (TextMember(entry, "ID") != "IONMODE_SET" || minimum == nullptr || maximum == nullptr) continue;
    const size_t n = std::min({static_cast<size_t>(cJSON_GetArraySize(minimum)),
                               static_cast<size_t>(cJSON_GetArraySize(maximum)), operationModes.size()});
    for (size_t j = 0; j < n; ++j) {
      operationModes[j].ionModeMinimum = IntegerOf(TextOf(cJSON_GetArrayItem(minimum, static_cast<int>(j))));
      operationModes[j].ionModeMaximum = IntegerOf(TextOf(cJSON_GetArrayItem(maximum, static_cast<int>(j))));
    }
  }
}

void VmuConfiguration::InitializeRanges(const std::string& text) {
  JsonDocument doc(text);
  if (doc.root() == nullptr) {
    Log("CNewVmu::InitializeRanges: cJSON_Parse failed\n");
    Log("CNewVmu::InitializeRanges: " + text + "\n");
    return;
  }
  // List sizes must equal the mode count, so the mode list must be set before this runs.
  const size_t modes = operationModeLabels.size();
  const cJSON* entry = nullptr;
  cJSON_ArrayForEach(entry, doc.root()) {
    const auto id = TextMember(entry, "ID");
    if (!id) continue;
    const std::string name = SplitId(*id).first;
    if (rejectedModules.count(name) != 0) continue;
    // operator[] also creates records for IDs that vmu.cfg lacked. Their rcCode is set, so
    // ModuleOfCode finds them, but their ranges are skipped.
    VmuModuleConfig& m = modules[name];
    m.rcCode = RcCodeOf(entry);
    if (m.setSdo.empty()) continue;
    const cJSON* minimum = ArrayMember(entry, "MIN");
    const cJSON* maximum = ArrayMember(entry, "MAX");
    if (minimum != nullptr && maximum != nullptr && static_cast<size_t>(cJSON_GetArraySize(minimum)) == modes &&
        static_cast<size_t>(cJSON_GetArraySize(maximum)) == modes) {
      m.rangeMinimum = DecimalsOf(minimum);
      m.rangeMaximum = DecimalsOf(maximum);
    } else {
      Log("Inconsistent list size in vmu1rc.cfg for ID " + *id + "\n");
    }
  }
  // Every module is checked, including those this file left out.
  for (auto& [name, m] : modules) CheckRanges(name, m);
}

// Ranges the range file left out are the hard limits; ranges beyond the hard
// limits are kept but reported.
void VmuConfiguration::CheckRanges(const std::string& name, VmuModuleConfig& m) const {
  // A module without a set SDO keeps no ranges.
  if (m.setSdo.empty()) {
    m.rangeMinimum.clear();
    m.rangeMaximum.clear();
    return;
  }
  const size_t modes = operationModeLabels.size();
  // With 2 modes and no ranges given, both lists become two copies of the hard limit.
  if (m.rangeMinimum.size() < modes) m.rangeMinimum.resize(modes, m.minimum);
  if (m.rangeMaximum.size() < modes) m.rangeMaximum.resize(modes, m.maximum);
  const std::string tail = "). Check vmu.cfg and ranges.cfg or vmu1rc.cfg!\n";
  for (size_t j = 0; j < modes; ++j) {
    const std::string head = "CNewVmu::InitializeRanges: module " + name;
    // Reported only; the range is not clamped.
    if (m.rangeMinimum[j] < m.minimum) {
      Log(head + " minimum value for operation mode " + ToString(j) + " (" + ToString(m.rangeMinimum[j]) + " " +
          m.unit + ") is smaller than module hard minimum (" + ToString(m.minimum) + " " + m.unit + tail);
    }
    if (m.rangeMaximum[j] > m.maximum) {
      Log(head + " maximum value for operation mode " + ToString(j) + " (" + ToString(m.rangeMaximum[j]) + " " +
          m.unit + ") is larger than module hard maximum (" + ToString(m.maximum) + " " + m.unit + tail);
    }
  }
}

}  // namespace sorvik::powersupply
