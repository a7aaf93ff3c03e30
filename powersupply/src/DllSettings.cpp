/*
 * Reads the settings ini file and copies each key listed in kKeys into its DllSettings field
 * through a member pointer. A missing file keeps the defaults without a word, while a path that is
 * not a regular file or fails to load logs one line and keeps the defaults. TheDllSettings builds
 * the object on its first call and never destroys it.
 */
#include "DllSettings.h"

// Settings are single-byte text, like the rest of the library's.
#define SI_NO_CONVERSION
#define SI_IMPLEMENTATION
#include <SimpleIni.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

#include "platform/Debug.h"
#include "platform/NoDestructor.h"

namespace sorvik::powersupply {
namespace {

struct SettingKey {
  const char* section;
  const char* key;
  std::string DllSettings::*field;
};

constexpr SettingKey kKeys[] = {
    {"Vmu", "CaFile", &DllSettings::vmuCaFile},
};

bool Missing(const std::string& path) {
  struct stat st;
  // Other stat failures, such as EACCES, count as present and so reach the logged failure.
  return stat(path.c_str(), &st) != 0 && errno == ENOENT;
}

}  // namespace

DllSettings ReadDllSettings(const std::string& path) {
  DllSettings settings;
  if (path.empty() || Missing(path)) return settings;
  CSimpleIniA ini;
  ini.SetMultiKey(false);
  struct stat st;
  // A folder opens fine with fopen but is no settings file.
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || ini.LoadFile(path.c_str()) < 0) {
    platform::DebugOutput("SorvikDll: settings file " + path + " could not be read\n");
    return settings;
  }
  for (const SettingKey& k : kKeys) {
    if (const char* value = ini.GetValue(k.section, k.key, nullptr)) settings.*(k.field) = value;
  }
  return settings;
}

const DllSettings& TheDllSettings() {
  static platform::NoDestructor<DllSettings> settings([] {
    const char* path = std::getenv("SORVIKDLL_CONFIG");
    return ReadDllSettings(path != nullptr ? path : "");
  }());
  return *settings;
}

}  // namespace sorvik::powersupply
