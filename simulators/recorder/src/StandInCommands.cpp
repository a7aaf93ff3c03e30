#include "recorder/StandInCommands.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <optional>
#include <sstream>

#include "recorder/CommandHandlers.h"
#include "recorder/DescriptorFields.h"
#include "recorder/EventDataHandler.h"
#include "recorder/ParameterHandlers.h"
#include "recorder/RecorderConfig.h"
#include "recorder/RecorderNames.h"
#include "recorder/UserDataHandlers.h"
#include "sim/CommandWords.h"
#include "sim/ValueOptions.h"

namespace sorvik::sim {
namespace {

// Maps the two short aliases to their full mutex names; any other word is used as the name
// unchanged.
std::string MutexName(std::string_view name) {
  if (name == "descriptor") return std::string(kDescriptorMutex);
  if (name == "mapbuffers") return std::string(kMapBuffersMutex);
  return std::string(name);
}

// One command line as its handler sees it.
struct Command {
  RecorderStandIn& recorder;
  const StandInCommands::Output& out;
  std::string_view line;                // without its line end
  std::vector<std::string_view> words;  // words[0] names the command
  // Handlers set this to kQuit to end the loop, and Execute returns whatever the handler left
  // here.
  StandInCommands::Next next = StandInCommands::Next::kContinue;

  // Execute checks words for emptiness before any handler runs, so words[0] always exists here.
  std::string_view name() const { return words[0]; }
  size_t size() const { return words.size(); }
  void Ok(std::string_view rest = {}) const { out(OkLine(name(), rest)); }
  void Err(std::string_view reason) const { out(ErrLine(name(), reason)); }
};

void Start(Command& c) {
  std::string error;
  if (c.recorder.StartAcquisition(&error)) {
    c.Ok();
  } else {
    c.Err(error);
  }
}

void Stop(Command& c) {
  c.recorder.StopAcquisition();
  c.Ok();
}

void Publish(Command& c) {
  // An unparsable count becomes nullopt and falls into the usage error below.
  std::optional<uint32_t> count = 1;  // no count publishes one buffer
  if (c.size() == 2) count = ParseNumber<uint32_t>(c.words[1]);
  if (c.size() > 2 || !count) {
    c.Err("usage: publish [N]");
  } else if (!c.recorder.AcquisitionActive()) {
    c.Err("no acquisition");
  } else {
    // The count is capped at 1,000,000. Asking for some buffers and getting none is an error, but
    // `publish 0` answers ok with the current fill count.
    const int done = c.recorder.PublishBuffers(static_cast<int>(std::min<uint32_t>(*count, 1000000)));
    if (done == 0 && *count > 0) {
      c.Err("no buffers");
    } else {
      c.Ok(std::to_string(c.recorder.FillCount()));
    }
  }
}

void Status(Command& c) {
  // Reports not present once a close was requested, even while the recorder is still open.
  const bool open = c.recorder.IsOpen() && !c.recorder.CloseRequested();
  c.Ok("present=" + std::to_string(open ? 1 : 0) + " active=" + std::to_string(c.recorder.AcquisitionActive() ? 1 : 0) +
       " fills=" + std::to_string(c.recorder.FillCount()));
}

void Set(Command& c) {
  std::string error;
  if (c.size() < 2) {
    c.Err("usage: set <Field> <value>");
  } else if (c.recorder.SetDescriptorField(c.words[1], Rest(c.line, 2), &error)) {
    c.Ok(c.words[1]);
  } else {
    c.Err(error);
  }
}

void Get(Command& c) {
  std::string error;
  if (c.size() != 2) {
    c.Err("usage: get <Field>");
  } else if (auto v = c.recorder.GetDescriptorField(c.words[1], &error)) {
    c.Ok(std::string(c.words[1]) + " " + *v);
  } else {
    c.Err(error);
  }
}

bool IsDimension(std::string_view name) {
  return name == "NbrSamples" || name == "NbrSegments" || name == "NbrBufs" || name == "NbrWrites" ||
         name == "NbrPeaks" || name == "ProcessingLevel" || name == "SecondTof";
}

// Applies every `Name=value` to a copy of the config and stops at the first bad word, so
// SetDimensions runs only when all words applied. For example, `dims NbrSamples=2000 NbrBufs=4`
// changes both dimensions together or neither.
void Dims(Command& c) {
  std::string error;
  RecorderConfig config = c.recorder.Config();
  bool ok = c.size() >= 2;
  if (!ok) error = "usage: dims <Name>=<value>...";
  for (size_t i = 1; ok && i < c.size(); ++i) {
    const size_t eq = c.words[i].find('=');
    const std::string_view name = c.words[i].substr(0, eq);
    bool known = false;
    // Only the seven names in IsDimension are accepted here, even though ApplySetting knows other
    // settings.
    if (eq == std::string_view::npos || !IsDimension(name)) {
      ok = false;
      error = "not a dimension: " + std::string(c.words[i]);
    } else {
      ok = ApplySetting(config, name, c.words[i].substr(eq + 1), &known, &error);
    }
  }
  if (ok && c.recorder.SetDimensions(config.dims, &error)) {
    c.Ok();
  } else {
    c.Err(error);
  }
}

void Hold(Command& c) {
  const std::optional<uint32_t> ms = c.size() == 3 ? ParseNumber<uint32_t>(c.words[2]) : std::nullopt;
  if (!ms) {
    c.Err("usage: hold <mutex> <ms>");
    return;
  }
  std::string error;
  const std::string name = MutexName(c.words[1]);
  if (c.recorder.HoldMutex(name, *ms, 10000, &error)) {
    c.Ok(name);
  } else {
    c.Err(name + " " + error);
  }
}

void NoReset(Command& c) {
  // Computed before validation; with no third word the mode is switched on.
  const bool on = c.size() < 3 || c.words[2] == "on";
  if (c.size() < 2 || c.size() > 3 || (c.size() == 3 && c.words[2] != "on" && c.words[2] != "off")) {
    c.Err("usage: noreset <event> [on|off]");
    return;
  }
  const std::string name = FullObjectName(c.words[1]);
  c.recorder.SetResetMode(name, on ? ResetMode::kNever : ResetMode::kNormal);
  c.Ok(name + (on ? " on" : " off"));
}

void Late(Command& c) {
  const std::optional<uint32_t> ms = c.size() == 3 ? ParseNumber<uint32_t>(c.words[2]) : std::nullopt;
  if (!ms) {
    c.Err("usage: late <event> <ms>");
    return;
  }
  const std::string name = FullObjectName(c.words[1]);
  // A delay of 0 means normal resetting rather than a late reset of 0 ms.
  c.recorder.SetResetMode(name, *ms == 0 ? ResetMode::kNormal : ResetMode::kLate, *ms);
  c.Ok(name + " " + std::to_string(*ms));
}

void Restart(Command& c) {
  const std::optional<uint32_t> n = c.size() == 3 ? ParseNumber<uint32_t>(c.words[2]) : std::nullopt;
  if (!n) {
    c.Err("usage: restart <event> <n>");
    return;
  }
  const std::string name = FullObjectName(c.words[1]);
  if (c.recorder.RestartAt(name, *n)) {
    c.Ok(name + " " + std::to_string(*n));
  } else {
    c.Err("this recorder cannot restart");
  }
}

void Stall(Command& c) {
  // Needs exactly four words, and both numbers must parse.
  const std::optional<uint32_t> n = c.size() == 4 ? ParseNumber<uint32_t>(c.words[2]) : std::nullopt;
  const std::optional<uint32_t> ms = c.size() == 4 ? ParseNumber<uint32_t>(c.words[3]) : std::nullopt;
  if (!n || !ms) {
    c.Err("usage: stall <event> <n> <ms>");
    return;
  }
  const std::string name = FullObjectName(c.words[1]);
  c.recorder.StallAt(name, *n, *ms);
  c.Ok(name + " " + std::to_string(*n) + " " + std::to_string(*ms));
}

void Signal(Command& c) {
  if (c.size() != 3 || (c.words[2] != "on" && c.words[2] != "off")) {
    c.Err("usage: signal <event> on|off");
    return;
  }
  const std::string name = FullObjectName(c.words[1]);
  if (c.recorder.SignalEvent(name, c.words[2] == "on")) {
    c.Ok(name + " " + std::string(c.words[2]));
  } else {
    c.Err(name + " cannot be signalled");
  }
}

void EchoIni(Command& c) {
  // No text: echo the name received, as a recorder that succeeded.
  const std::string_view echo = Rest(c.line, 1);
  // An empty rest of line is passed as nullopt rather than as an empty echo text.
  SetSettingsFileEcho(c.recorder, echo.empty() ? std::nullopt : std::optional<std::string>(echo));
  c.Ok(echo);
}

void Attribute(Command& c) {
  if (c.size() != 2 || (c.words[1] != "fail" && c.words[1] != "ok")) {
    c.Err("usage: attribute fail|ok");
    return;
  }
  SetAttributeFailure(c.recorder, c.words[1] == "fail");
  c.Ok(c.words[1]);
}

void Ignore(Command& c) {
  if (c.size() != 3 || (c.words[2] != "on" && c.words[2] != "off")) {
    c.Err("usage: ignore <event> on|off");
    return;
  }
  const std::string name = FullObjectName(c.words[1]);
  // `on` installs an empty handler for that one event, while `off` reinstalls the whole standard
  // set rather than that event alone.
  if (c.words[2] == "on") {
    c.recorder.SetHandler(name, RequestHandler{});
  } else {
    InstallStandardHandlers(c.recorder);
  }
  c.Ok(name + " " + std::string(c.words[2]));
}

void Param(Command& c) {
  // kAdjust stands for "no plain behaviour given" (adjust needs its text).
  const ParameterBehaviour behaviour = c.size() == 3
                                           ? ParseParameterBehaviour(c.words[2]).value_or(ParameterBehaviour::kAdjust)
                                           : ParameterBehaviour::kAdjust;
  // The branch order matters: a bare name queries, `value` and `adjust` take the rest of the line
  // as text, and only then is a plain behaviour word used. Because kAdjust marks "none parsed", an
  // unknown word or extra words end in the usage error.
  if (c.size() == 2) {
    if (auto e = GetParameter(c.recorder, c.words[1])) {
      c.Ok(std::string(c.words[1]) + " " + ParameterBehaviourName(e->behaviour) + " " + e->value);
    } else {
      c.Err(std::string(c.words[1]) + " not in the table");
    }
  } else if (c.size() >= 3 && c.words[2] == "value") {
    SetParameterValue(c.recorder, c.words[1], Rest(c.line, 3));
    c.Ok(c.words[1]);
  } else if (c.size() >= 3 && c.words[2] == "adjust") {
    SetParameterBehaviour(c.recorder, c.words[1], ParameterBehaviour::kAdjust, Rest(c.line, 3));
    c.Ok(c.words[1]);
  } else if (behaviour != ParameterBehaviour::kAdjust) {
    SetParameterBehaviour(c.recorder, c.words[1], behaviour);
    c.Ok(c.words[1]);
  } else {
    c.Err("usage: param <name> [store|refuse|unknown | adjust <text> | value <text>]");
  }
}

void UserData(Command& c) {
  std::string reply;
  std::string error;
  if (ExecuteUserDataCommand(c.recorder, Rest(c.line, 1), &reply, &error)) {
    c.Ok(reply);
  } else {
    c.Err(error);
  }
}

void EventData(Command& c) {
  int32_t word = 0;
  // The word counts only when from_chars consumes all of the third word, so `fail 12x` is a usage
  // error.
  const bool fail = c.size() == 3 && c.words[1] == "fail" &&
                    std::from_chars(c.words[2].data(), c.words[2].data() + c.words[2].size(), word).ptr ==
                        c.words[2].data() + c.words[2].size();
  if (fail) {
    SetEventDataFailure(c.recorder, word);
    c.Ok("fail " + std::to_string(word));
  } else if (c.size() == 2 && c.words[1] == "ok") {
    SetEventDataFailure(c.recorder, std::nullopt);
    c.Ok("ok");
  } else {
    c.Err("usage: eventdata fail <word> | eventdata ok");
  }
}

// The ok line is written before Abort, so the client gets its answer before the process ends. With
// hold, the descriptor mutex is taken first so that it is held at the moment of the crash.
void Crash(Command& c) {
  const bool hold = c.size() == 2 && c.words[1] == "hold";
  if (c.size() > 2 || (c.size() == 2 && !hold)) {
    c.Err("usage: crash [hold]");
  } else if (hold && !c.recorder.AcquireDescriptorMutex(10000)) {
    c.Err("descriptor mutex not acquired");
  } else {
    c.Ok(hold ? "hold" : "");
    RecorderStandIn::Abort();
  }
}

void Log(Command& c) {
  const auto records = c.recorder.log().Records();
  // One `req` line per record, then ok with the record count, so a reader knows how many lines to
  // expect.
  for (const auto& r : records) c.out(FormatRequestLine(r));
  c.Ok(std::to_string(records.size()));
}

void Timers(Command& c) {
  const auto timers = c.recorder.TimerLog();
  for (const auto& t : timers) {
    c.out("timer " + t.timer + " " + std::to_string(t.dueTime100ns) + " " + std::to_string(t.setCount));
  }
  c.Ok(std::to_string(timers.size()));
}

void Help(Command& c) {
  std::istringstream usage(StandInUsage());
  for (std::string l; std::getline(usage, l);) c.out(l);
  c.Ok();
}

void Quit(Command& c) {
  c.recorder.Close();
  c.Ok();
  c.next = StandInCommands::Next::kQuit;
}

using CommandHandler = void (*)(Command& c);

// Built once on first use. The keys view string literals and so stay valid for the program's life.
const std::map<std::string_view, CommandHandler>& CommandTable() {
  static const std::map<std::string_view, CommandHandler> table = {
      {"start", Start},     {"stop", Stop},         {"publish", Publish},     {"status", Status},
      {"set", Set},         {"get", Get},           {"dims", Dims},           {"hold", Hold},
      {"noreset", NoReset}, {"late", Late},         {"restart", Restart},     {"stall", Stall},
      {"signal", Signal},   {"echo-ini", EchoIni},  {"attribute", Attribute}, {"ignore", Ignore},
      {"param", Param},     {"userdata", UserData}, {"eventdata", EventData}, {"crash", Crash},
      {"log", Log},         {"timers", Timers},     {"help", Help},           {"quit", Quit},
  };
  return table;
}

// Whether the option --`name` is a setting or a descriptor field given
// without its value: no "=" at all, or a setting's empty value (settings
// are numbers; a text field may be set empty).
bool TakesValue(const std::string& name, bool noEquals) {
  RecorderConfig scratch;
  bool setting = false;
  // Probes with an empty value on a throwaway config; only the known flag is used, and the result
  // and error are ignored.
  ApplySetting(scratch, name, "", &setting, nullptr);
  return setting || (noEquals && FindDescriptorField(name).has_value());
}

}  // namespace

// Options are built in a local and copied to *options only on success, so a failed parse leaves it
// untouched. bufferRate starts at 10 before any `--rate` is applied.
bool ParseStandInOptions(const std::vector<std::string>& args, StandInOptions* options, std::string* error) {
  StandInOptions o;
  o.config.bufferRate = 10.0;
  for (const std::string& arg : args) {
    if (arg == "--clean") {
      o.clean = true;
      continue;
    }
    if (arg == "--start") {
      o.start = true;
      continue;
    }
    if (arg == "--help" || arg == "-h") {
      o.help = true;
      continue;
    }
    const size_t eq = arg.find('=');
    // For example, `--NbrSamples` and `--NbrSamples=` both need a value; a text field written as
    // `--Title=` is accepted as empty, but a bare `--Title` is not.
    const bool noValue = eq == std::string::npos || eq + 1 == arg.size();
    if (arg.rfind("--", 0) == 0 && eq != 2 && noValue && TakesValue(arg.substr(2, eq - 2), eq == std::string::npos)) {
      *error = NeedsValueText(arg.substr(0, eq), "VALUE");
      return false;
    }
    // Anything not shaped `--name=value` with a non-empty name is unknown; `--=x` has eq at 2.
    if (arg.rfind("--", 0) != 0 || eq == std::string::npos || eq == 2) {
      *error = "unknown option " + arg;
      return false;
    }
    const std::string name = arg.substr(2, eq - 2);
    const std::string value = arg.substr(eq + 1);
    bool known = false;
    // A known setting with a bad value stops the parse with ApplySetting's error. An unknown name
    // is kept as a descriptor field without being checked here.
    if (ApplySetting(o.config, name, value, &known, error)) continue;
    if (known) return false;
    o.config.fields.emplace_back(name, value);
  }
  // Dimensions are checked once, together, after all options, so their order does not matter.
  const std::string invalid = o.config.dims.Validate();
  if (!invalid.empty()) {
    *error = invalid;
    return false;
  }
  *options = std::move(o);
  return true;
}

std::string StandInUsage() {
  return "usage: sorvikrec-standin [--NbrSamples=N] [--NbrSegments=N] [--NbrBufs=N] [--NbrWrites=N]\n"
         "         [--NbrPeaks=N] [--ProcessingLevel=N] [--SecondTof=0|1] [--DaqMode=N]\n"
         "         [--RecalibFreq=N] [--rate=HZ] [--<Field>=VALUE]... [--clean] [--start]\n"
         "Plays the recorder SorvikRec in the namespace of SORVIK_NAMESPACE: prints \"ok ready\", then reads\n"
         "one command per line on standard input and answers \"ok <command> ...\" or \"err <command> <reason>\".\n"
         "  --NbrSamples=N ... --NbrPeaks=N  dimensions (1000, 4, 10, 5, 3)\n"
         "  --ProcessingLevel=N   which acquisition mappings exist (4: all)\n"
         "  --SecondTof=0|1       publish the second spectrum's mappings (0)\n"
         "  --DaqMode=N, --RecalibFreq=N  descriptor values (0, 0)\n"
         "  --rate=HZ             buffers filled per second while acquiring (10); 0: only on publish\n"
         "  --<Field>=VALUE       any other descriptor field, e.g. --NbrWaveforms=4, --p[0]=1200\n"
         "  --clean               first remove the namespace's objects that no running process holds\n"
         "                        (a crashed run's leftovers); those of running clients stay\n"
         "  --start               start an acquisition right away\n"
         "  --help, -h            this text\n"
         "commands: start | stop | publish [N] | status | set <Field> <value> | get <Field>\n"
         "          dims <Name>=<value>... | hold <mutex> <ms> | noreset <event> [on|off]\n"
         "          late <event> <ms> | restart <event> <n> | stall <event> <n> <ms>\n"
         "          signal <event> on|off | crash [hold] | log | timers | help | quit\n"
         "          echo-ini [<name>] | attribute fail|ok | ignore <event> on|off\n"
         "          eventdata fail <word> | eventdata ok\n"
         "          param <name> [store|refuse|unknown | adjust <text> | value <text>]\n"
         "          userdata flag <ms>|never | userdata nomutex on|off | userdata addreply [<status>...]\n"
         "          userdata sources\n"
         "It ends on quit, a client's close request, the end of standard input or SIGINT, SIGTERM or\n"
         "SIGHUP. The README's section on this stand-in says what each command does.\n";
}

StandInCommands::StandInCommands(RecorderStandIn& recorder, Output output)
    : recorder_(recorder), out_(std::move(output)) {}

StandInCommands::Next StandInCommands::Execute(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  Command command{recorder_, out_, line, SplitWords(line)};
  // Blank lines and lines starting with `#` get no reply at all.
  if (command.words.empty() || command.name()[0] == '#') return Next::kContinue;
  const auto& table = CommandTable();
  const auto entry = table.find(command.name());
  if (entry == table.end()) {
    command.Err("unknown command");
    return Next::kContinue;
  }
  entry->second(command);
  return command.next;
}

}  // namespace sorvik::sim
