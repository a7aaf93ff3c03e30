/*
 * Reads and writes the older power supply's ini set file through SimpleIni, with VmuModuleTable
 * turning section names into module codes and back. Saving builds the whole document in memory,
 * turns its line ends into CR LF and hands it to ReplaceFile in one piece. Loading walks the
 * sorted sections and passes a filament value on at once. It collects module values as NotedValue
 * records, so every setTargetValue call comes after any setActiveFilament call.
 */
#include "setfiles/VmuIniSetFile.h"

#define SI_NO_CONVERSION
#define SI_IMPLEMENTATION
#include <SimpleIni.h>

#include <algorithm>
#include <cstdio>
#include <string_view>
#include <vector>

#include "common/NumberText.h"
#include "device/DeviceInteger.h"
#include "platform/Debug.h"
#include "platform/FileReplace.h"
#include "setfiles/VmuModuleTable.h"

namespace sorvik::powersupply {
namespace {

constexpr const char* kValueKey = "Value";
constexpr const char* kLoadLine = "SorvikDll::QxVmuLoadSetFile: ";

// The document with CR LF line ends, whatever the platform's own.
std::string ToCrLf(const std::string& text) {
  // An LF gets a CR before it, so "a\nb" becomes "a\r\nb". The reserve guesses one extra byte per
  // eight of input; more line ends only make the string grow.
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  for (char c : text) {
    if (c == '\n') out.push_back('\r');
    out.push_back(c);
  }
  return out;
}

struct NotedValue {
  std::string name;
  int32_t code;
  double value;
};

// An unknown name (code 0) or a module the device lacks sets QxValueAdjusted and logs a line, but
// the loop goes on, so the remaining values are still sent.
void SendNoted(const std::vector<NotedValue>& noted, const VmuIniLoadActions& actions, QxRetVal* result) {
  for (const NotedValue& n : noted) {
    const std::string value = ToString(n.value);
    if (n.code == 0) {
      *result = QxValueAdjusted;
      platform::DebugOutput(std::string(kLoadLine) + "unable to find VMU module code for VMU module " + n.name +
                            ". The module will *not* be set to the specified value of " + value);
    } else if (!actions.hasModule(n.code)) {
      *result = QxValueAdjusted;
      platform::DebugOutput(std::string(kLoadLine) + "The VMU module " + n.name + " (module code: " + ToString(n.code) +
                            ") is not available in the currently connected VMU. The module will *not* be set to "
                            "the specified value of " +
                            value);
    } else {
      actions.setTargetValue(n.code, n.value);
      platform::DebugOutput(std::string(kLoadLine) + "Setting VMU module " + ToString(n.code) + " (" + n.name +
                            ") to value: " + value);
    }
  }
}

}  // namespace

bool SaveVmuIniSetFile(const std::string& path, const VmuRcMap& values, int32_t detectedIonMode,
                       int32_t activeFilament) {
  CSimpleIniCaseA ini;
  ini.SetLongValue("File", "VersionMajor", 1);
  ini.SetLongValue("File", "VersionMinor", 1);
  ini.SetLongValue("File", "TimeCode", 1015499266);
  ini.SetValue("VMU", "IonMode", detectedIonMode == 3 ? "NEGATIVEIONMODE" : "POSITIVEIONMODE");
  // The cast turns a negative filament into a large unsigned value, so only 0 and 1 are written:
  // -1 becomes 4294967295 and is left out.
  if (static_cast<uint32_t>(activeFilament) <= 1) ini.SetLongValue("FilamentNo", kValueKey, activeFilament);
  const VmuModuleTable table;
  for (const auto& [code, entry] : values) {
    // RF1 (code 62) with a target of 1.5 is written as 1500. A code without a name writes nothing,
    // because NamesOfCode returns an empty list.
    const std::string text = ToString(entry.target * VmuModuleTable::FileScale(code));
    for (const std::string& name : table.NamesOfCode(code)) ini.SetValue(name.c_str(), kValueKey, text.c_str());
  }
  std::string document;
  if (ini.Save(document) < 0) return false;
  return platform::ReplaceFile(path, ToCrLf(document));
}

QxRetVal LoadVmuIniSetFile(const std::string& path, const VmuIniLoadActions& actions) {
  CSimpleIniCaseA ini;
  if (ini.LoadFile(path.c_str()) < 0) return QxError;
  const VmuModuleTable table;

  CSimpleIniCaseA::TNamesDepend sections;
  ini.GetAllSections(sections);
  std::vector<std::string> names;
  for (const auto& entry : sections) names.emplace_back(entry.pItem);
  std::sort(names.begin(), names.end());

  std::vector<NotedValue> noted;
  for (const std::string& name : names) {
    // The [File] and [VMU] sections have no "Value" key, so they are passed over here without a
    // diagnostic line.
    const char* text = ini.GetValue(name.c_str(), kValueKey, nullptr);
    double number = 0;
    if (text == nullptr || *text == '\0' || !FromString(text, number)) continue;
    const int32_t code = table.CodeOf(name);
    if (code == VmuModuleTable::kFilamentCode) {
      // A filament number too large for the device is no filament at all.
      if (const auto filament = ToDeviceInteger(number, 1.0)) actions.setActiveFilament(*filament);
      continue;
    }
    // This reverses the save scale, so 1500 under [RF1] becomes 1.5. Code 0 is kept, and SendNoted
    // reports it.
    noted.push_back({name, code, number / VmuModuleTable::FileScale(code)});
  }
  QxRetVal result = QxSuccess;
  SendNoted(noted, actions, &result);
  return result;
}

}  // namespace sorvik::powersupply
