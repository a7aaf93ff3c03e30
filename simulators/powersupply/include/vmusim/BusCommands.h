// The line commands of sorvikvmu-standin --variant=msgbus (BusDevice.h).
//
// Each command answers with one line "ok <command> ..." or
// "err <command> <reason>" ("log" first prints its "req ..." lines):
//   hello <ms>|never             delay of the hello reply, or none at all
//   version <hex>                the version word ("2710" or "0x2710")
//   count wrong|never|ok         the count reply is one too many, missing, or
//                                right
//   send <cmd> <action> <value>  post to the client from the program
//   spoof <cmd> <action> <value> post to the client from another endpoint
//   disconnect                   RC_DISCONNECT to the client
//   log                          what the program received, in order
//   quit                         stop and end
// <cmd> is a command name (RC_DETECTEDIONMODE) or number (14, 0xE010).
//
// BusCommands is used from one thread.
#ifndef SORVIK_SIMULATORS_POWERSUPPLY_BUS_COMMANDS_H_
#define SORVIK_SIMULATORS_POWERSUPPLY_BUS_COMMANDS_H_

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "vmusim/BusDevice.h"

namespace sorvik::sim::vmu {

class BusCommands {
 public:
  using Output = std::function<void(const std::string&)>;
  enum class Next { kContinue, kQuit };

  BusCommands(BusDevice& device, Output output) : device_(device), out_(std::move(output)) {}
  BusCommands(const BusCommands&) = delete;
  BusCommands& operator=(const BusCommands&) = delete;

  // Runs one command line. Returns kQuit after "quit". Blank lines and
  // lines starting with '#' are ignored.
  Next Execute(std::string_view line);

 private:
  using Words = std::vector<std::string_view>;
  // Each answers its command; the words include the command's own.
  void Hello(const Words& w);
  void Version(const Words& w);
  void Count(const Words& w);
  void Post(const Words& w, bool spoof);
  void Disconnect(const Words& w);
  void Log(const Words& w);

  void Ok(std::string_view command, std::string_view rest = {});
  void Err(std::string_view command, std::string_view reason);

  BusDevice& device_;
  Output out_;
};

}  // namespace sorvik::sim::vmu

#endif  // SORVIK_SIMULATORS_POWERSUPPLY_BUS_COMMANDS_H_
