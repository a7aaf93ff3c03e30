// The program options of sorvikvmu-standin.
//
//   --port=N            0 (default): any free port
//   --config-dir=D      serve D/vmu.cfg, D/ranges.cfg and D/vmu1rc.cfg
//                       instead of the built-in profile
//   --busy              "/vmu.cfg" is the busy page of a device held by
//                       another client
//   --no-ws             no WebSocket update stream
//   --https --cert=F [--key=F]
//                       one port answers plain HTTP, TLS and the plain
//                       WebSocket; the key may be in the certificate file
//   --variant=login --password-file=F [--user=NAME]
//                       the login variant ("/fcgi-bin/VMUClient.fcgi");
//                       F holds the password, NAME defaults to "user"
//   --variant=msgbus    the older device's control program on the local
//                       message bus (BusDevice.h); no other option
//   --help
#ifndef SORVIK_SIMULATORS_POWERSUPPLY_STAND_IN_OPTIONS_H_
#define SORVIK_SIMULATORS_POWERSUPPLY_STAND_IN_OPTIONS_H_

#include <string>
#include <vector>

#include "vmusim/VmuDevice.h"

namespace sorvik::sim::vmu {

enum class Variant { kNetworked, kLogin, kMsgBus };

struct StandInOptions {
  Variant variant = Variant::kNetworked;
  VmuDeviceOptions device;
  std::string passwordFile;
  std::string user = "user";
  bool help = false;
};

// Parses the program arguments (without the program name). Returns false
// with the reason in *error on an unknown, malformed or misplaced option.
bool ParseStandInOptions(const std::vector<std::string>& args, StandInOptions* options, std::string* error);
std::string StandInUsage();

}  // namespace sorvik::sim::vmu

#endif  // SORVIK_SIMULATORS_POWERSUPPLY_STAND_IN_OPTIONS_H_
