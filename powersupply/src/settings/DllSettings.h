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
//   [Vmu2O]
//   User=user                       ; login of the power supply's login variant
//   Password=<32 lower-case hexadecimal characters>
//   Hosts=10.0.0.7, vmu2o.lab       ; the only hosts the login is sent to
//
// A password that is not 32 lower-case hexadecimal characters is dropped
// with a line that names the key; a file holding a password that group or
// others may read gives a warning. No password is built in.
//
// A new key is one line in the key table of DllSettings.cpp plus its field.
//
// Thread-safety: TheDllSettings() may be called from any thread; the object
// it returns never changes afterwards.
#ifndef SORVIK_POWERSUPPLY_DLL_SETTINGS_H_
#define SORVIK_POWERSUPPLY_DLL_SETTINGS_H_

#include <string>
#include <vector>

namespace sorvik::powersupply {

struct DllSettings {
  // File of CA certificates that https requests to the networked power
  // supply are verified against; empty: libcurl's default trust store.
  std::string vmuCaFile;

  // Credential of the power supply's login variant. An empty password means
  // the variant never logs in.
  std::string vmu2OUser = "user";
  std::string vmu2OPassword;
  // Hosts (optionally host:port) that may receive the credential; empty:
  // none may. Separated by commas or blanks in the file.
  std::vector<std::string> vmu2OHosts;
};

// Reads the settings from the ini file `path`. A missing file gives the
// defaults without a line; an unreadable one gives the defaults and the line
// "SorvikDll: settings file <path> could not be read\n". A malformed
// password gives "SorvikDll: settings file <path>: [Vmu2O] Password is not
// 32 lower-case hexadecimal characters; the login variant will not log in\n";
// a password in a file that group or others can read gives
// "SorvikDll: settings file <path> holds [Vmu2O] Password and can be read by
// group or others\n".
DllSettings ReadDllSettings(const std::string& path);

// The settings of this process: ReadDllSettings of SORVIKDLL_CONFIG at the
// first call, the same object afterwards.
const DllSettings& TheDllSettings();

}  // namespace sorvik::powersupply

#endif  // SORVIK_POWERSUPPLY_DLL_SETTINGS_H_
