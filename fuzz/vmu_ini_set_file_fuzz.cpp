// Fuzz target: the older power supply's ini set file as a load reads it.
// The input is the file. What the load sends to the device is collected and
// saved as a set file of its own, which must load again.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "QxRetVal.h"
#include "VmuIniSetFile.h"
#include "VmuRcValues.h"

namespace {

using sorvik::powersupply::VmuIniLoadActions;
using sorvik::powersupply::VmuRcMap;

std::filesystem::path& Folder() {
  static std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("sorvik-fuzz-" + std::to_string(getpid()));
  return folder;
}

void RemoveFolder() {
  std::error_code ec;
  std::filesystem::remove_all(Folder(), ec);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::filesystem::create_directories(Folder());
  std::atexit(RemoveFolder);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input = (Folder() / "input.ini").string();
  const std::string saved = (Folder() / "saved.ini").string();
  {
    std::ofstream file(input, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  VmuRcMap values;
  int32_t filament = -1;
  VmuIniLoadActions actions;
  actions.setActiveFilament = [&](int32_t f) { filament = f; };
  // Every other code stands for a module the device lacks.
  actions.hasModule = [](int32_t code) { return code % 2 == 0; };
  actions.setTargetValue = [&](int32_t code, double value) { values[code].target = value; };
  if (sorvik::powersupply::LoadVmuIniSetFile(input, actions) == QxError) return 0;

  if (!sorvik::powersupply::SaveVmuIniSetFile(saved, values, 3, filament)) std::abort();
  VmuIniLoadActions ignore;
  ignore.setActiveFilament = [](int32_t) {};
  ignore.hasModule = [](int32_t) { return true; };
  ignore.setTargetValue = [](int32_t, double) {};
  if (sorvik::powersupply::LoadVmuIniSetFile(saved, ignore) == QxError) std::abort();
  return 0;
}
