// Fuzz target: the replies of the power supply's login variant as its
// client reads them. The input holds sections (FuzzSupport.h), the bodies
// of the client's requests in the order it makes them: the login, the
// module table, then whatever its commands ask (values, sets, write
// rights, logout). A loopback server answers them over HTTP, so the bodies
// reach the client as the device's would.
//
// Once connected, the client reads the values again, copies them out, sets
// a value of every module code in the middle of its range, initialises,
// shuts down and, when shut down, changes the ion mode.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "ReplyServer.h"
#include "device/VmuRcValues.h"
#include "login/CVmu2O.h"

namespace {

using sorvik::powersupply::CVmu2O;

// A password of the form the settings hold; only the loopback server sees it.
constexpr const char* kPassword = "0123456789abcdef0123456789abcdef";

void RunCommands(CVmu2O& vmu) {
  vmu.Update();
  sorvik::powersupply::VmuRcMap values;
  vmu.CopyToRcMap(values);
  for (const auto& [code, entry] : values) {
    double minimum = 0;
    double maximum = 0;
    if (vmu.GetModuleLimits(code, minimum, maximum)) vmu.Vmu1SetTargetValue(code, minimum / 2 + maximum / 2);
  }
  vmu.Vmu1Initialize();
  vmu.Shutdown();
  // Not shut down, the change would first pause a second.
  if (vmu.shutDown()) vmu.Vmu1SetIonMode(vmu.negativeIonMode() ? 0 : 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static sorvik::fuzz::ReplyServer* server = new sorvik::fuzz::ReplyServer();
  server->SetReplies(sorvik::fuzz::SplitSections(data, size));
  const std::string address = "127.0.0.1:" + std::to_string(server->port());
  CVmu2O vmu(address, "user", kPassword, {"127.0.0.1"});
  if (vmu.connected()) RunCommands(vmu);
  return 0;
}
