// CNewVmu: the JSON set files. The SDO form keeps the device integers of the
// set SDOs, the RC form the engineering values by RC code plus values of the
// recorder's registered data sources; ReadSetFile tells them apart by their
// first element and sends what it finds back to the device.
#include <algorithm>
#include <cmath>
#include <memory>

#include "common/NumberText.h"
#include "device/DeviceInteger.h"
#include "device/VmuLog.h"
#include "http/VmuJson.h"
#include "networked/NewVmu.h"
#include "platform/FileReplace.h"
#include "setfiles/VmuRcSetFile.h"

namespace sorvik::powersupply {
namespace {

constexpr int32_t kDataSourceBlockMs = 1000;
constexpr int kBatchTries = 5;
constexpr uint32_t kBatchPauseMs = 200;
constexpr const char* kReadOrigin = "CNewVmu::ReadSetFile: ";

using JsonPtr = std::unique_ptr<cJSON, void (*)(cJSON*)>;
using TextPtr = std::unique_ptr<char, void (*)(void*)>;

// The ion-mode field (bits 5 and 6) of a status word as a word.
std::string IonModeWord(uint32_t status) {
  static const char* const kWords[] = {"inconsistent", "undetermined", "positive", "negative"};
  return kWords[(status >> 5) & 3u];
}

// `text` as a JSON string, quotes and escapes included, so an odd SDO name
// can never break the file.
std::string Quoted(const std::string& text) {
  JsonPtr item(cJSON_CreateString(text.c_str()), cJSON_Delete);
  TextPtr printed(item ? cJSON_PrintUnformatted(item.get()) : nullptr, cJSON_free);
  return printed ? std::string(printed.get()) : "\"\"";
}

// Which RC codes a load may set: with a black list every code not in it,
// with a white list only its codes, with neither every code.
class CodeFilter {
 public:
  CodeFilter(const std::vector<int32_t>& blackList, const std::vector<int32_t>& whiteList)
      : black_(blackList), white_(whiteList) {}
  bool Passes(int32_t code) const {
    if (!black_.empty()) return std::find(black_.begin(), black_.end(), code) == black_.end();
    if (!white_.empty()) return std::find(white_.begin(), white_.end(), code) != white_.end();
    return true;
  }

 private:
  const std::vector<int32_t>& black_;
  const std::vector<int32_t>& white_;
};

// Module names and values of one write.
struct Batch {
  std::vector<std::string> names;
  std::vector<double> values;
  void Add(const std::string& name, double value) {
    names.push_back(name);
    values.push_back(value);
  }
};

// SDO form: every element whose "CAN" and "VAL" are texts, VAL a decimal
// integer, sets the modules of that set SDO; anything else is skipped.
Batch SdoBatch(const cJSON* root, const std::map<std::string, VmuModule>& modules, const CodeFilter& filter) {
  Batch batch;
  const cJSON* element = nullptr;
  cJSON_ArrayForEach(element, root) {
    const std::optional<std::string> can = TextMember(element, "CAN");
    const std::optional<std::string> val = TextMember(element, "VAL");
    int raw = 0;
    if (!can || !val || !FromString(*val, raw)) continue;
    for (const auto& [name, m] : modules) {
      if (m.setSdo != *can || m.onlySetManual || !filter.Passes(m.rcCode)) continue;
      batch.Add(name, m.scale == 0 ? raw : raw / m.scale);
    }
  }
  return batch;
}

// One module-value element of the RC form: its value goes to every module
// of its code (RFFREQ in Hz given in kHz).
void AddModuleValue(int32_t code, double value, const std::map<std::string, VmuModule>& modules,
                    const CodeFilter& filter, Batch& batch) {
  if (code <= 0 || !filter.Passes(code)) return;
  for (const auto& [name, m] : modules) {
    if (m.rcCode != code || m.onlySetManual) continue;
    batch.Add(name, CNewVmu::DeviceValue(name, m, value));
  }
}

// A status from outside as a QxRetVal; one that is none counts as QxError.
QxRetVal AsRetVal(int32_t status) {
  return status >= QxRecorderNotRunning && status <= QxWrongPolarity ? static_cast<QxRetVal>(status) : QxError;
}

// One data-source element of the RC form: each [index, value] pair goes to
// the source. QxSuccess, or the first refusal (with its line).
QxRetVal SetDataSourceValues(const std::string& location, const cJSON* values, CNewVmu::DataSourceTarget setTarget) {
  const cJSON* pair = nullptr;
  cJSON_ArrayForEach(pair, values) {
    const cJSON* index = cJSON_IsArray(pair) ? cJSON_GetArrayItem(pair, 0) : nullptr;
    const cJSON* value = cJSON_IsArray(pair) ? cJSON_GetArrayItem(pair, 1) : nullptr;
    if (!cJSON_IsNumber(index) || !cJSON_IsNumber(value)) continue;
    const int32_t status = setTarget(location.c_str(), index->valueint, value->valuedouble, kDataSourceBlockMs);
    if (status != QxSuccess) {
      Log("CNewVmu::ReadSetFile:QxSetRegUserDataTarget failed (" + location + ", index " + ToString(index->valueint) +
          ", value: " + ToString(value->valuedouble) + ")\n");
      return AsRetVal(status);
    }
  }
  return QxSuccess;
}

// The ion-mode element of an RC form against the device's ion mode.
// QxSuccess when they agree; otherwise nothing may be applied.
QxRetVal CheckIonMode(const cJSON* element, uint32_t status) {
  const std::optional<std::string> fileWord = TextMember(element, "IonMode");
  if (!fileWord) {
    Log(std::string(kReadOrigin) + "invalid file format\n");
    return QxError;
  }
  const std::string deviceWord = IonModeWord(status);
  if (*fileWord != deviceWord) {
    Log(std::string(kReadOrigin) + "ion mode missmatch: VMU reports ion mode " + deviceWord +
        ", set file has ion mode " + *fileWord + " stored!\n");
    return QxWrongPolarity;
  }
  return QxSuccess;
}

// Writes the batch, up to kBatchTries times with a pause after each write.
bool WriteWithRetries(CNewVmu& vmu, const Batch& batch) {
  for (int attempt = 0; attempt < kBatchTries; ++attempt) {
    const bool written = vmu.SetMultiTargetValues(batch.names, batch.values);
    platform::Sleep(kBatchPauseMs);
    if (written) return true;
  }
  Log(std::string(kReadOrigin) + "Failed to set target values (" + ToString(kBatchTries) + " retries)\n");
  return false;
}

// RC form: the ion mode first when the file has one, then module values
// (collected into one write) and data-source values (set one by one).
QxRetVal ReadRcForm(CNewVmu& vmu, const std::string& path, const cJSON* root, const CodeFilter& filter,
                    const std::vector<std::string>& names, CNewVmu::DataSourceTarget setTarget) {
  const cJSON* element = root->child;
  int count = cJSON_GetArraySize(root);
  if (HasMember(element, "IonMode")) {
    const QxRetVal status = CheckIonMode(element, vmu.GetStatus());
    if (status != QxSuccess) return status;
    element = element->next;
    --count;
  }
  const std::map<std::string, VmuModule> modules = vmu.Modules();
  Batch batch;
  for (; element != nullptr; element = element->next) {
    const cJSON* code = NumberMember(element, "RcCode");
    const cJSON* value = NumberMember(element, "Value");
    const std::optional<std::string> location = TextMember(element, "RdsName");
    const cJSON* values = ArrayMember(element, "Values");
    if (code != nullptr && value != nullptr) {
      AddModuleValue(code->valueint, value->valuedouble, modules, filter, batch);
    } else if (location && values != nullptr) {
      if (setTarget == nullptr || std::find(names.begin(), names.end(), *location) == names.end()) continue;
      const QxRetVal status = SetDataSourceValues(*location, values, setTarget);
      if (status != QxSuccess) return status;
    } else {
      // Members of another JSON type (a "Value" written as text) make no
      // entry this file can hold: the file is refused, nothing is sent.
      Log(std::string(kReadOrigin) + "invalid file format\n");
      return QxError;
    }
  }
  if (!batch.names.empty() && !WriteWithRetries(vmu, batch)) return QxError;
  Log(std::string(kReadOrigin) + ToString(static_cast<unsigned long>(batch.names.size())) + " out of " +
      ToString(count) + " set values from " + path + " were sent to VMU\n");
  return QxSuccess;
}

}  // namespace

bool CNewVmu::SaveSetFile(const std::string& path) {
  std::vector<std::pair<int32_t, std::string>> entries;  // index in "/vmu.cfg", line
  {
    const auto values = values_.Lock();
    for (const auto& [name, m] : configuration().modules) {
      if (m.setSdo.empty() || m.dontSave || m.isTrigger) continue;
      // A value no device integer holds could not be restored; it is left out
      // rather than written as some other number.
      const std::optional<int32_t> integer = ToDeviceInteger(values->modules.at(name).setValue, m.scale);
      if (!integer) continue;
      entries.emplace_back(m.index, "{\"CAN\":" + Quoted(m.setSdo) + ", \"VAL\":\"" + ToString(*integer) + "\"}");
    }
  }
  std::sort(entries.begin(), entries.end());
  std::string text = "[\n";
  for (size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) text += ",\n";
    text += entries[i].second;
  }
  text += "\n]";
  return platform::ReplaceFile(path, text);
}

bool CNewVmu::SaveSetFileRc(const std::string& path) {
  JsonPtr array(cJSON_CreateArray(), cJSON_Delete);
  if (array == nullptr) return false;
  const std::string word = IonModeWord(GetStatus());
  if (word == "positive" || word == "negative") {
    cJSON* entry = cJSON_CreateObject();
    cJSON_AddItemToArray(array.get(), entry);
    cJSON_AddStringToObject(entry, "IonMode", word.c_str());
  } else {
    Log("CNewVmu::SaveSetFileRc: VMU reports ion mode as " + word + ". Won't store ion mode in set file!\n");
  }
  {
    const auto values = values_.Lock();
    for (const auto& [name, m] : configuration().modules) {
      if (m.setSdo.empty() || m.isTrigger || m.rcCode <= 0) continue;
      const double value = CallerValue(name, m, values->modules.at(name).setValue);
      // JSON has no text for these; the file would not read back.
      if (!std::isfinite(value)) continue;
      cJSON* entry = cJSON_CreateObject();
      cJSON_AddItemToArray(array.get(), entry);
      cJSON_AddNumberToObject(entry, "RcCode", m.rcCode);
      cJSON_AddNumberToObject(entry, "Value", value);
    }
  }
  TextPtr printed(cJSON_Print(array.get()), cJSON_free);
  if (printed == nullptr || !platform::ReplaceFile(path, printed.get())) {
    Log("CNewVmu::SaveSetFileRc: failed to open output file for writing\n");
    return false;
  }
  return true;
}

QxRetVal CNewVmu::ReadSetFile(const std::string& path, const std::vector<int32_t>& blackList,
                              const std::vector<int32_t>& whiteList, const std::vector<std::string>& names,
                              DataSourceTarget setDataSourceTarget) {
  if (!blackList.empty() && !whiteList.empty()) return QxError;
  const std::optional<std::string> text = ReadSetFileText(path);
  if (!text) return QxFileNotFound;
  JsonDocument doc(*text);
  const cJSON* root = doc.root();
  if (root == nullptr) {
    Log(std::string(kReadOrigin) + "unsupported file type\n");
    return QxError;
  }
  if (!cJSON_IsArray(root)) {
    Log(std::string(kReadOrigin) + "JSON is not an array!\n");
    return QxError;
  }
  const cJSON* first = root->child;
  if (first == nullptr) {
    Log(std::string(kReadOrigin) + "JSON array is empty!\n");
    return QxError;
  }
  if (!cJSON_IsObject(first)) {
    Log(std::string(kReadOrigin) + "first JSON array element is not an object!\n");
    return QxError;
  }
  const CodeFilter filter(blackList, whiteList);
  if (HasMember(first, "IonMode") || (HasMember(first, "RcCode") && HasMember(first, "Value"))) {
    return ReadRcForm(*this, path, root, filter, names, setDataSourceTarget);
  }
  if (HasMember(first, "CAN") && HasMember(first, "VAL")) {
    const Batch batch = SdoBatch(root, Modules(), filter);
    if (batch.names.empty() || !SetMultiTargetValues(batch.names, batch.values)) {
      Log(std::string(kReadOrigin) + "SetMultiTargetValues failed\n");
      return QxError;
    }
    return QxSuccess;
  }
  Log(std::string(kReadOrigin) + "invalid file format!");
  return QxError;
}

}  // namespace sorvik::powersupply
