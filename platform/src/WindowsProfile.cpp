#include "platform/WindowsProfile.h"

#include <cstdlib>

// The profile is single-byte text like win.ini: no character conversion.
// The packaged header keeps its template bodies behind SI_IMPLEMENTATION;
// taking them here spares the library a run-time dependency.
#define SI_NO_CONVERSION
#define SI_IMPLEMENTATION
#include <SimpleIni.h>

namespace sorvik::platform {

std::string ProfileString(std::string_view section, std::string_view key, std::string_view fallback) {
  const char* file = std::getenv("SORVIK_WIN_INI");
  if (file == nullptr || *file == '\0') return std::string(fallback);
  CSimpleIniA ini;
  if (ini.LoadFile(file) < 0) return std::string(fallback);
  const std::string sectionText(section);
  const std::string keyText(key);
  const char* value = ini.GetValue(sectionText.c_str(), keyText.c_str(), nullptr);
  return value == nullptr ? std::string(fallback) : std::string(value);
}

}  // namespace sorvik::platform
