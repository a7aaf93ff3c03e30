// Fuzz target: one update-stream text frame as the networked power supply's
// client applies it, on a thread with the stack CivetWeb gives its
// WebSocket client handlers and as deep in it as CivetWeb calls them, so a
// frame that makes the parser recurse too deep shows up as a stack
// overflow. The client holds a small fixed module
// list; its records and status are read after the frame.
#include <civetweb.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "networked/NewVmu.h"

namespace {

using sorvik::powersupply::CNewVmu;

constexpr const char* kVmuCfg = R"([
 {"ID":"LENS1_SET","TYPE":"SET","CAN":"1F64010104","DIGITS":"2","MIN":"-2000","MAX":"2000"},
 {"ID":"LENS1_MON","TYPE":"MON","CAN":"1F64010204","DIGITS":"2"},
 {"ID":"LENS1_ILIMIT_FLAG1","TYPE":"MON","CAN":"1F64010304"},
 {"ID":"LENS1_LABEL","TYPE":"CONST","CAN":"1F64010404"},
 {"ID":"PRESSURE_MANT","TYPE":"MON","CAN":"2A30010104","DIGITS":"1"},
 {"ID":"PRESSURE_EXP","TYPE":"MON","CAN":"2A30010204"},
 {"ID":"RFAMP_SET","TYPE":"SET","CAN":"2B40020107","DIGITS":"0","MIN":"0","MAX":"500"},
 {"ID":"IONMODE_SET","TYPE":"SET","CAN":"0A20010104","MIN":"1","MAX":"2"},
 {"ID":"OPERATIONMODE_SET","TYPE":"SET","CAN":"0A20020104","MIN":"0","MAX":"1","ENUM":["pos","neg"]}])";

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  mg_init_library(0);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string frame(reinterpret_cast<const char*>(data), size);
  uint32_t now = 1;
  CNewVmu vmu([&now] { return now += 1000; });
  vmu.InitializeFromVmuCfg(kVmuCfg);
  sorvik::fuzz::RunOnStack(sorvik::fuzz::kCivetWebThreadStackBytes, sorvik::fuzz::kCivetWebHandlerDepthBytes, [&] {
    vmu.UpdateValuesFromResponse(frame);
    (void)vmu.GetStatus();
    (void)vmu.Modules();
  });
  return 0;
}
