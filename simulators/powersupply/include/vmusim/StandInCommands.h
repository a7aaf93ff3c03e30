// The line commands sorvikvmu-standin reads on standard input.
//
// Each command answers with one line "ok <command> ..." or
// "err <command> <reason>" ("log" first prints its "req ..." lines).
//
// Both variants:
//   delay <path> <ms>        wait before answering (0: no delay)
//   status <path> <code>     answer with this HTTP status (0 or 200: usual)
//   drop <path> [on|off]     close the connection without a reply
//   fail <n>                 drop the next n requests, whatever their path
//   fail <n> <path>          drop the next n requests of <path> only
//   log                      what the device received (RequestLog.h)
//   quit                     stop serving and end
// A <path> may carry the start of a query: "/fcgi-bin/VMUClient.fcgi?set".
//
// The networked device (VmuDevice.h):
//   set <sdo> <value>        the value is the rest of the line
//   err <sdo> on|off         the SDO reads "ERR"
//   echo short|nonjson|ok    how writesdo echoes
//   single object|array      how readsdo answers for one name
//   reads nonjson|scalar|ok  readsdo answers a page that is not JSON, or the
//                            JSON number 42, instead of the values
//   nmt <node> <state>|err|wrongnode|two
//                            node in hexadecimal; a state clears the fault
//   pdo mismatch|ok
//   push                     every value in one frame ("ok push <connections>")
//   frame <text>             the rest of the line as one text frame, as it is
//                            ("ok frame <connections>")
//   ping <payload>           a ping frame ("ok ping <connections>")
//   wsclose                  a close frame ("ok wsclose <connections>")
//
// The login variant (LoginDevice.h):
//   login bare|nonjson|ok    the shape of a successful login's reply
//   rights read|write        whether write rights are granted ("read" also
//                            takes them from every open session)
//   fault <n> [once]         set requests answer fault n (0: as usual)
//   interlock <v> [stuck]    the interlock monitor; stuck: a confirmation
//                            leaves it
//   polarity pos|neg         the device's ion mode
//   sessions                 "session <id> open|closed" per session issued
//
// StandInCommands is used from one thread.
#ifndef SORVIK_SIMULATORS_POWERSUPPLY_STAND_IN_COMMANDS_H_
#define SORVIK_SIMULATORS_POWERSUPPLY_STAND_IN_COMMANDS_H_

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vmusim/DeviceServer.h"
#include "vmusim/LoginDevice.h"
#include "vmusim/VmuDevice.h"

namespace sorvik::sim::vmu {

class StandInCommands {
 public:
  using Output = std::function<void(const std::string&)>;
  enum class Next { kContinue, kQuit };

  StandInCommands(VmuDevice& device, Output output);
  StandInCommands(LoginDevice& device, Output output);
  StandInCommands(const StandInCommands&) = delete;
  StandInCommands& operator=(const StandInCommands&) = delete;

  // Runs one command line. Returns kQuit after "quit" (the caller then
  // stops the device). Blank lines and lines starting with '#' are ignored.
  Next Execute(std::string_view line);

 private:
  using Words = std::vector<std::string_view>;

  // Each returns false when the command is none of its own.
  bool RunCommon(std::string_view line, const Words& words);
  bool RunNetworked(std::string_view line, const Words& words);
  bool RunLogin(const Words& words);

  // A command of one word out of `choices`: hands its mode to `apply` and
  // answers "ok", or answers "err" with `usage`.
  template <typename Mode, size_t N>
  void Choose(const Words& words, const std::pair<std::string_view, Mode> (&choices)[N], std::string_view usage,
              const std::function<void(Mode)>& apply) {
    for (const auto& choice : choices) {
      if (words.size() == 2 && choice.first == words[1]) {
        apply(choice.second);
        Ok(words[0], words[1]);
        return;
      }
    }
    Err(words[0], usage);
  }

  void Ok(std::string_view command, std::string_view rest = {});
  void Err(std::string_view command, std::string_view reason);

  DeviceServer& server_;
  VmuDevice* vmu_ = nullptr;
  LoginDevice* login_ = nullptr;
  Output out_;
};

}  // namespace sorvik::sim::vmu

#endif  // SORVIK_SIMULATORS_POWERSUPPLY_STAND_IN_COMMANDS_H_
