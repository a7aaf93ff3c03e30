// Fuzz target: the older power supply's ini set file as a load reads it.
// The input is the file. What the load sends to the device is collected and
// saved as a set file of its own, which must load again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "FuzzSupport.h"
#include "QxRetVal.h"
#include "device/VmuRcValues.h"
#include "setfiles/VmuIniSetFile.h"

namespace {

using sorvik::fuzz::PrivateFolder;
using sorvik::powersupply::VmuIniLoadActions;
using sorvik::powersupply::VmuRcMap;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  sorvik::fuzz::UsePrivateFolder();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input = (PrivateFolder() / "input.ini").string();
  const std::string saved = (PrivateFolder() / "saved.ini").string();
  sorvik::fuzz::WriteBytes(input, std::string_view(reinterpret_cast<const char*>(data), size));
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
