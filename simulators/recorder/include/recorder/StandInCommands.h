// The command-line face of the recorder stand-in: its program options and
// the line commands it reads on standard input.
//
// Options (program arguments):
//   --NbrSamples=N --NbrSegments=N --NbrBufs=N --NbrWrites=N --NbrPeaks=N
//   --ProcessingLevel=N --SecondTof=0|1 --DaqMode=N --RecalibFreq=N
//   --rate=HZ        buffers per second while acquiring (default 10; 0: only
//                    the publish command fills buffers)
//   --<Field>=VALUE  any other descriptor field, preset at start ("p[0]=...")
//   --clean          before starting, remove the objects of the namespace
//                    that no running process holds (a crashed run's
//                    leftovers); those of running clients stay
//   --start          start an acquisition right away
//   --help
//
// Commands, one per line; each answers with lines ending in one
// "ok <command> ..." or "err <command> <reason>" line:
//   start | stop | publish [N] | status | quit
//   set <Field> <value>        (value: the rest of the line)
//   get <Field>
//   dims <Name>=<value>...     (NbrSamples NbrSegments NbrBufs NbrWrites
//                               NbrPeaks ProcessingLevel SecondTof)
//   hold <mutex> <ms>          (acknowledged once held; "released <mutex>"
//                               follows; "descriptor" and "mapbuffers" name
//                               the two shared mutexes)
//   noreset <event> [on|off]   late <event> <ms>   (0 ms: normal again)
//   restart <event> <n>        at the n-th set of <event> from now, before
//                              serving it, the recorder ends as a killed one
//                              would and starts again at once with the same
//                              options ("ok ready" again); 0: not any more
//   stall <event> <n> <ms>     at the n-th set of <event> from now, before
//                              serving it, the recorder stops serving
//                              anything for <ms>, as one stopped in a
//                              debugger would
//   signal <event> on|off
//   crash [hold]               (abort, holding the descriptor mutex with hold)
//   log                        ("req ..." lines of RequestLog.h, then ok)
//   timers                     ("timer <name> <due time> <set count>" lines)
//   echo-ini [<name>]          settings-file requests echo <name> instead of
//                              the name received (none: the name received)
//   attribute fail|ok          attribute requests fail (AttributeType changed)
//   ignore <event> on|off      serve the request without its action; off puts
//                              back every standard handler (and the defaults
//                              of echo-ini and attribute)
//   param <name>               ("ok param <name> <behaviour> <value>")
//   param <name> store|refuse|unknown | adjust <text> | value <text>
//                              the parameter table (ParameterHandlers.h)
//   userdata <subcommand>      user-data knobs (recorder/UserDataHandlers.h)
//   eventdata fail <word>|ok   segment-profile requests from event data fail
//                              with <word> in the block (EventDataHandler.h)
// Event names may omit the "SORVIK" prefix.
//
// StandInCommands is used from one thread; its output function must be
// safe to call from the stand-in's threads too.
#ifndef SORVIK_SIMULATORS_RECORDER_STAND_IN_COMMANDS_H_
#define SORVIK_SIMULATORS_RECORDER_STAND_IN_COMMANDS_H_

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "recorder/RecorderConfig.h"
#include "recorder/RecorderStandIn.h"

namespace sorvik::sim {

struct StandInOptions {
  RecorderConfig config;
  bool clean = false;
  bool start = false;
  bool help = false;
};

// Parses the program arguments (without the program name). Returns false
// with the reason in *error on an unknown or malformed option.
bool ParseStandInOptions(const std::vector<std::string>& args, StandInOptions* options, std::string* error);
std::string StandInUsage();

class StandInCommands {
 public:
  using Output = std::function<void(const std::string&)>;
  enum class Next { kContinue, kQuit };

  StandInCommands(RecorderStandIn& recorder, Output output);
  StandInCommands(const StandInCommands&) = delete;
  StandInCommands& operator=(const StandInCommands&) = delete;

  // Runs one command line. Returns kQuit after "quit" (the recorder is then
  // closed). Blank lines and lines starting with '#' are ignored.
  Next Execute(std::string_view line);

 private:
  RecorderStandIn& recorder_;
  Output out_;
};

}  // namespace sorvik::sim

#endif  // SORVIK_SIMULATORS_RECORDER_STAND_IN_COMMANDS_H_
