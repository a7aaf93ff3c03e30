#include "recorder/StandInCommands.h"

#include <algorithm>
#include <charconv>
#include <sstream>

#include "recorder/CommandHandlers.h"
#include "recorder/EventDataHandler.h"
#include "recorder/ParameterHandlers.h"
#include "recorder/RecorderNames.h"
#include "recorder/UserDataHandlers.h"

namespace sorvik::sim {
namespace {

std::vector<std::string_view> Split(std::string_view line) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    const size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

bool ParseCount(std::string_view text, uint32_t* out) {
  uint32_t v = 0;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
  if (r.ec != std::errc() || r.ptr != text.data() + text.size() || text.empty()) return false;
  *out = v;
  return true;
}

std::string MutexName(std::string_view name) {
  if (name == "descriptor") return std::string(kDescriptorMutex);
  if (name == "mapbuffers") return std::string(kMapBuffersMutex);
  return std::string(name);
}

// The text after the first `skip` words of `line` and the one blank after
// them (the rest may hold blanks of its own).
std::string_view Rest(std::string_view line, int skip) {
  size_t i = 0;
  for (int w = 0; w < skip; ++w) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
  }
  if (i < line.size()) ++i;
  return line.substr(std::min(i, line.size()));
}

}  // namespace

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
    if (arg.rfind("--", 0) != 0 || eq == std::string::npos || eq == 2) {
      *error = "unknown option " + arg;
      return false;
    }
    const std::string name = arg.substr(2, eq - 2);
    const std::string value = arg.substr(eq + 1);
    bool known = false;
    if (ApplySetting(o.config, name, value, &known, error)) continue;
    if (known) return false;
    o.config.fields.emplace_back(name, value);
  }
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
         "         [--RecalibFreq=N] [--rate=HZ] [--<DescriptorField>=VALUE]... [--clean] [--start]\n"
         "commands: start | stop | publish [N] | status | set <Field> <value> | get <Field>\n"
         "          dims <Name>=<value>... | hold <mutex> <ms> | noreset <event> [on|off]\n"
         "          late <event> <ms> | signal <event> on|off | crash [hold] | log | timers | quit\n"
         "          echo-ini [<name>] | attribute fail|ok | ignore <event> on|off\n"
         "          eventdata fail <word> | eventdata ok\n"
         "          param <name> [store|refuse|unknown | adjust <text> | value <text>]\n"
         "          userdata flag <ms>|never | userdata nomutex on|off | userdata addreply [<status>...]\n"
         "          userdata sources\n";
}

StandInCommands::StandInCommands(RecorderStandIn& recorder, Output output)
    : recorder_(recorder), out_(std::move(output)) {}

void StandInCommands::Ok(std::string_view command, std::string_view rest) {
  std::string line = "ok " + std::string(command);
  if (!rest.empty()) line += " " + std::string(rest);
  out_(line);
}

void StandInCommands::Err(std::string_view command, std::string_view reason) {
  out_("err " + std::string(command) + " " + std::string(reason));
}

StandInCommands::Next StandInCommands::Execute(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  const auto words = Split(line);
  if (words.empty() || words[0][0] == '#') return Next::kContinue;
  const std::string_view cmd = words[0];
  std::string error;

  if (cmd == "start") {
    if (recorder_.StartAcquisition(&error)) {
      Ok(cmd);
    } else {
      Err(cmd, error);
    }
  } else if (cmd == "stop") {
    recorder_.StopAcquisition();
    Ok(cmd);
  } else if (cmd == "publish") {
    uint32_t n = 1;
    if (words.size() > 2 || (words.size() == 2 && !ParseCount(words[1], &n))) {
      Err(cmd, "usage: publish [N]");
    } else if (!recorder_.AcquisitionActive()) {
      Err(cmd, "no acquisition");
    } else {
      const int done = recorder_.PublishBuffers(static_cast<int>(std::min<uint32_t>(n, 1000000)));
      if (done == 0 && n > 0) {
        Err(cmd, "no buffers");
      } else {
        Ok(cmd, std::to_string(recorder_.FillCount()));
      }
    }
  } else if (cmd == "status") {
    const bool open = recorder_.IsOpen() && !recorder_.CloseRequested();
    Ok(cmd, "present=" + std::to_string(open ? 1 : 0) +
                " active=" + std::to_string(recorder_.AcquisitionActive() ? 1 : 0) +
                " fills=" + std::to_string(recorder_.FillCount()));
  } else if (cmd == "set") {
    if (words.size() < 2) {
      Err(cmd, "usage: set <Field> <value>");
    } else if (recorder_.SetDescriptorField(words[1], Rest(line, 2), &error)) {
      Ok(cmd, words[1]);
    } else {
      Err(cmd, error);
    }
  } else if (cmd == "get") {
    if (words.size() != 2) {
      Err(cmd, "usage: get <Field>");
    } else if (auto v = recorder_.GetDescriptorField(words[1], &error)) {
      Ok(cmd, std::string(words[1]) + " " + *v);
    } else {
      Err(cmd, error);
    }
  } else if (cmd == "dims") {
    RecorderConfig config = recorder_.Config();
    bool ok = words.size() >= 2;
    if (!ok) error = "usage: dims <Name>=<value>...";
    for (size_t i = 1; ok && i < words.size(); ++i) {
      const size_t eq = words[i].find('=');
      const std::string_view name = words[i].substr(0, eq);
      bool known = false;
      const bool isDim = name == "NbrSamples" || name == "NbrSegments" || name == "NbrBufs" || name == "NbrWrites" ||
                         name == "NbrPeaks" || name == "ProcessingLevel" || name == "SecondTof";
      if (eq == std::string_view::npos || !isDim) {
        ok = false;
        error = "not a dimension: " + std::string(words[i]);
      } else {
        ok = ApplySetting(config, name, words[i].substr(eq + 1), &known, &error);
      }
    }
    if (ok && recorder_.SetDimensions(config.dims, &error)) {
      Ok(cmd);
    } else {
      Err(cmd, error);
    }
  } else if (cmd == "hold") {
    uint32_t ms = 0;
    if (words.size() != 3 || !ParseCount(words[2], &ms)) {
      Err(cmd, "usage: hold <mutex> <ms>");
    } else {
      const std::string name = MutexName(words[1]);
      if (recorder_.HoldMutex(name, ms, 10000, &error)) {
        Ok(cmd, name);
      } else {
        Err(cmd, name + " " + error);
      }
    }
  } else if (cmd == "noreset") {
    const bool on = words.size() < 3 || words[2] == "on";
    if (words.size() < 2 || words.size() > 3 || (words.size() == 3 && words[2] != "on" && words[2] != "off")) {
      Err(cmd, "usage: noreset <event> [on|off]");
    } else {
      const std::string name = FullObjectName(words[1]);
      recorder_.SetResetMode(name, on ? ResetMode::kNever : ResetMode::kNormal);
      Ok(cmd, name + (on ? " on" : " off"));
    }
  } else if (cmd == "late") {
    uint32_t ms = 0;
    if (words.size() != 3 || !ParseCount(words[2], &ms)) {
      Err(cmd, "usage: late <event> <ms>");
    } else {
      const std::string name = FullObjectName(words[1]);
      recorder_.SetResetMode(name, ms == 0 ? ResetMode::kNormal : ResetMode::kLate, ms);
      Ok(cmd, name + " " + std::to_string(ms));
    }
  } else if (cmd == "signal") {
    if (words.size() != 3 || (words[2] != "on" && words[2] != "off")) {
      Err(cmd, "usage: signal <event> on|off");
    } else {
      const std::string name = FullObjectName(words[1]);
      if (recorder_.SignalEvent(name, words[2] == "on")) {
        Ok(cmd, name + " " + std::string(words[2]));
      } else {
        Err(cmd, name + " cannot be signalled");
      }
    }
  } else if (cmd == "echo-ini") {
    // No text: echo the name received, as a recorder that succeeded.
    const std::string_view echo = Rest(line, 1);
    SetSettingsFileEcho(recorder_, echo.empty() ? std::nullopt : std::optional<std::string>(echo));
    Ok(cmd, echo);
  } else if (cmd == "attribute") {
    if (words.size() != 2 || (words[1] != "fail" && words[1] != "ok")) {
      Err(cmd, "usage: attribute fail|ok");
    } else {
      SetAttributeFailure(recorder_, words[1] == "fail");
      Ok(cmd, words[1]);
    }
  } else if (cmd == "ignore") {
    if (words.size() != 3 || (words[2] != "on" && words[2] != "off")) {
      Err(cmd, "usage: ignore <event> on|off");
    } else {
      const std::string name = FullObjectName(words[1]);
      if (words[2] == "on") {
        recorder_.SetHandler(name, RequestHandler{});
      } else {
        InstallStandardHandlers(recorder_);
      }
      Ok(cmd, name + " " + std::string(words[2]));
    }
  } else if (cmd == "param") {
    // kAdjust stands for "no plain behaviour given" (adjust needs its text).
    const ParameterBehaviour behaviour = words.size() == 3
                                             ? ParseParameterBehaviour(words[2]).value_or(ParameterBehaviour::kAdjust)
                                             : ParameterBehaviour::kAdjust;
    if (words.size() == 2) {
      if (auto e = GetParameter(recorder_, words[1])) {
        Ok(cmd, std::string(words[1]) + " " + ParameterBehaviourName(e->behaviour) + " " + e->value);
      } else {
        Err(cmd, std::string(words[1]) + " not in the table");
      }
    } else if (words.size() >= 3 && words[2] == "value") {
      SetParameterValue(recorder_, words[1], Rest(line, 3));
      Ok(cmd, words[1]);
    } else if (words.size() >= 3 && words[2] == "adjust") {
      SetParameterBehaviour(recorder_, words[1], ParameterBehaviour::kAdjust, Rest(line, 3));
      Ok(cmd, words[1]);
    } else if (behaviour != ParameterBehaviour::kAdjust) {
      SetParameterBehaviour(recorder_, words[1], behaviour);
      Ok(cmd, words[1]);
    } else {
      Err(cmd, "usage: param <name> [store|refuse|unknown | adjust <text> | value <text>]");
    }
  } else if (cmd == "userdata") {
    std::string reply;
    if (ExecuteUserDataCommand(recorder_, Rest(line, 1), &reply, &error)) {
      Ok(cmd, reply);
    } else {
      Err(cmd, error);
    }
  } else if (cmd == "eventdata") {
    int32_t word = 0;
    const bool fail = words.size() == 3 && words[1] == "fail" &&
                      std::from_chars(words[2].data(), words[2].data() + words[2].size(), word).ptr ==
                          words[2].data() + words[2].size();
    if (fail) {
      SetEventDataFailure(recorder_, word);
      Ok(cmd, "fail " + std::to_string(word));
    } else if (words.size() == 2 && words[1] == "ok") {
      SetEventDataFailure(recorder_, std::nullopt);
      Ok(cmd, "ok");
    } else {
      Err(cmd, "usage: eventdata fail <word> | eventdata ok");
    }
  } else if (cmd == "crash") {
    const bool hold = words.size() == 2 && words[1] == "hold";
    if (words.size() > 2 || (words.size() == 2 && !hold)) {
      Err(cmd, "usage: crash [hold]");
    } else if (hold && !recorder_.AcquireDescriptorMutex(10000)) {
      Err(cmd, "descriptor mutex not acquired");
    } else {
      Ok(cmd, hold ? "hold" : "");
      RecorderStandIn::Abort();
    }
  } else if (cmd == "log") {
    const auto records = recorder_.log().Records();
    for (const auto& r : records) out_(FormatRequestLine(r));
    Ok(cmd, std::to_string(records.size()));
  } else if (cmd == "timers") {
    const auto timers = recorder_.TimerLog();
    for (const auto& t : timers) {
      out_("timer " + t.timer + " " + std::to_string(t.dueTime100ns) + " " + std::to_string(t.setCount));
    }
    Ok(cmd, std::to_string(timers.size()));
  } else if (cmd == "help") {
    std::istringstream usage(StandInUsage());
    for (std::string l; std::getline(usage, l);) out_(l);
    Ok(cmd);
  } else if (cmd == "quit") {
    recorder_.Close();
    Ok(cmd);
    return Next::kQuit;
  } else {
    Err(cmd, "unknown command");
  }
  return Next::kContinue;
}

}  // namespace sorvik::sim
