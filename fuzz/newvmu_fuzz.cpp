// Fuzz target: the networked power supply's configuration files and value
// replies as its client reads them. The input holds sections (FuzzSupport.h):
// "/vmu.cfg", "/ranges.cfg", "/vmu1rc.cfg", then any number of read replies
// or update-stream text frames, applied in order. The client's module
// records, status and code queries are read after each step.
//
// The clock advances 7 s per reading, so "ERR" readings pass through their
// grace period within a few frames.
#include <civetweb.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "networked/NewVmu.h"

namespace {

using sorvik::powersupply::CNewVmu;

constexpr uint32_t kTickStepMs = 7000;

void ReadBack(const CNewVmu& vmu) {
  (void)vmu.GetStatus();
  for (const auto& [name, module] : vmu.Modules()) {
    (void)vmu.HasSetValue(module.rcCode);
    (void)vmu.HasMonitorValue(module.rcCode);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Kept initialised, so each client's own start and end of CivetWeb is
  // only a count.
  mg_init_library(0);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<std::string> sections = sorvik::fuzz::SplitSections(data, size);
  auto now = std::make_shared<uint32_t>(1);
  CNewVmu vmu([now] { return *now += kTickStepMs; });
  vmu.InitializeFromVmuCfg(sections[0]);
  if (sections.size() > 1) vmu.ApplyRangesCfg(sections[1]);
  if (sections.size() > 2) vmu.ApplyRcCfg(sections[2]);
  ReadBack(vmu);
  for (size_t i = 3; i < sections.size(); ++i) {
    vmu.UpdateValuesFromResponse(sections[i]);
    ReadBack(vmu);
  }
  return 0;
}
