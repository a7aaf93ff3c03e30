// SorvikDll's own settings: what a caller cannot pass through an export.
//
// They come from the ini file named by the environment variable
// SORVIKDLL_CONFIG, read once per process on first use. No variable or no
// file means the defaults. A file that cannot be read gives one diagnostic
// line naming the file (never a value: values may be secrets) and the
// defaults.
//
//   [Vmu]
//   CaFile=/etc/sorvik/vmu-ca.pem   ; CA certificates for https to the device
//
// A new key is one line in the key table of DllSettings.cpp plus its field.
//
// Thread-safety: TheDllSettings() may be called from any thread; the object
// it returns never changes afterwards.
#ifndef SORVIK_POWERSUPPLY_DLL_SETTINGS_H_
#define SORVIK_POWERSUPPLY_DLL_SETTINGS_H_

#include <string>

namespace sorvik::powersupply {

struct DllSettings {
  // File of CA certificates that https requests to the networked power
  // supply are verified against; empty: libcurl's default trust store.
  std::string vmuCaFile;
};

// Reads the settings from the ini file `path`. A missing file gives the
// defaults without a line; an unreadable one gives the defaults and the line
// "SorvikDll: settings file <path> could not be read\n".
DllSettings ReadDllSettings(const std::string& path);

// The settings of this process: ReadDllSettings of SORVIKDLL_CONFIG at the
// first call, the same object afterwards.
const DllSettings& TheDllSettings();

}  // namespace sorvik::powersupply

#endif  // SORVIK_POWERSUPPLY_DLL_SETTINGS_H_
