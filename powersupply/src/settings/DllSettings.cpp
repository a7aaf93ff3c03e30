/*
 * Reads the DLL's settings from an ini file into a DllSettings value. A table copies each plain
 * string key into its member, and hosts and the password get their own handling. A function-local
 * static makes TheDllSettings read the file named by the environment only once. ReadDllSettings
 * fills every field before checking the credential, so the check sees the values the file gave.
 */
#include "settings/DllSettings.h"

// Settings are single-byte text, like the rest of the library's.
#define SI_NO_CONVERSION
#define SI_IMPLEMENTATION
#include <SimpleIni.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <sstream>

#include "platform/Debug.h"
#include "platform/NoDestructor.h"

namespace sorvik::powersupply {
namespace {

// One table row: where a plain string value sits in the ini file and the member it is copied into.
struct SettingKey {
  const char* section;
  const char* key;
  std::string DllSettings::*field;
};

constexpr SettingKey kKeys[] = {
    {"Vmu", "CaFile", &DllSettings::vmuCaFile},
    {"Vmu2O", "User", &DllSettings::vmu2OUser},
    {"Vmu2O", "Password", &DllSettings::vmu2OPassword},
};

// True only when stat reports that nothing exists at path; other stat failures, such as a denied
// folder, return false, so the caller goes on and reports the file as unreadable.
bool Missing(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) != 0 && errno == ENOENT;
}

bool IsLoginPassword(const std::string& text) {
  if (text.size() != 32) return false;
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::vector<std::string> HostList(const std::string& text) {
  std::string spaced = text;
  for (char& c : spaced) {
    if (c == ',') c = ' ';
  }
  std::istringstream in(spaced);
  std::vector<std::string> hosts;
  for (std::string host; in >> host;) hosts.push_back(host);
  return hosts;
}

// Checks the login variant's credential once the keys are read: a password
// of the wrong form is dropped, never echoed.
void CheckLoginCredential(const std::string& path, const struct stat& st, bool hasPassword, DllSettings& settings) {
  // An empty User= line would blank the field, so it falls back to "user" here.
  if (settings.vmu2OUser.empty()) settings.vmu2OUser = "user";
  if (!hasPassword) return;
  if ((st.st_mode & (S_IRGRP | S_IROTH)) != 0) {
    platform::DebugOutput("SorvikDll: settings file " + path +
                          " holds [Vmu2O] Password and can be read by group or others\n");
  }
  if (!IsLoginPassword(settings.vmu2OPassword)) {
    settings.vmu2OPassword.clear();
    platform::DebugOutput("SorvikDll: settings file " + path +
                          ": [Vmu2O] Password is not 32 lower-case hexadecimal characters; the login variant will "
                          "not log in\n");
  }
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
    // A key absent from the file yields nullptr and leaves the field at its default; a key present
    // but empty sets the field empty.
    if (const char* value = ini.GetValue(k.section, k.key, nullptr)) settings.*(k.field) = value;
  }
  settings.vmu2OHosts = HostList(ini.GetValue("Vmu2O", "Hosts", ""));
  // Whether the key exists is passed apart from its value, so an absent password stays silent
  // while a bare "Password=" is dropped with the form message.
  CheckLoginCredential(path, st, ini.GetValue("Vmu2O", "Password", nullptr) != nullptr, settings);
  return settings;
}

const DllSettings& TheDllSettings() {
  // C++ runs a local static's initialiser only once, even when several threads race into the first
  // call.
  static platform::NoDestructor<DllSettings> settings([] {
    const char* path = std::getenv("SORVIKDLL_CONFIG");
    return ReadDllSettings(path != nullptr ? path : "");
  }());
  return *settings;
}

}  // namespace sorvik::powersupply
