/*
 * Interprets line-based control commands for a simulated device and answers each with an ok or
 * error line through the output callback. Execute trims the line, splits it into words and tries
 * the common server knobs first. It then tries the networked device commands or the login device
 * commands, depending on which device pointer is set. Each Run method returns true when it
 * recognised the command word, even if it rejected the arguments, so only unrecognised words are
 * reported as unknown.
 */
#include "vmusim/StandInCommands.h"

#include <algorithm>
#include <optional>

#include "sim/CommandWords.h"

namespace sorvik::sim::vmu {
namespace {

std::optional<bool> ParseOnOff(std::string_view text) {
  if (text == "on") return true;
  if (text == "off") return false;
  return std::nullopt;
}

}  // namespace

StandInCommands::StandInCommands(VmuDevice& device, Output output)
    : server_(device.server()), vmu_(&device), out_(std::move(output)) {}

StandInCommands::StandInCommands(LoginDevice& device, Output output)
    : server_(device.server()), login_(&device), out_(std::move(output)) {}

void StandInCommands::Ok(std::string_view command, std::string_view rest) { out_(OkLine(command, rest)); }

void StandInCommands::Err(std::string_view command, std::string_view reason) { out_(ErrLine(command, reason)); }

StandInCommands::Next StandInCommands::Execute(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  const Words words = SplitWords(line);
  // Blank lines and lines starting with '#' are ignored without any reply.
  if (words.empty() || words[0][0] == '#') return Next::kContinue;
  if (words[0] == "quit") {
    Ok("quit");
    return Next::kQuit;
  }
  // Each device-specific group is tried only when its device pointer is non-null.
  const bool known = RunCommon(line, words) || (vmu_ != nullptr && RunNetworked(line, words)) ||
                     (login_ != nullptr && RunLogin(words));
  if (!known) Err(words[0], "unknown command");
  return Next::kContinue;
}

bool StandInCommands::RunCommon(std::string_view line, const Words& words) {
  const std::string_view cmd = words[0];
  RequestKnobs& knobs = server_.knobs();
  if (cmd == "delay" || cmd == "status") {
    const std::optional<int> value = words.size() == 3 ? ParseNumber<int>(words[2]) : std::nullopt;
    // Delays accept any non-negative number of milliseconds, and 0 clears. Statuses accept 0 to
    // clear or a code from 100 to 999, so "status /v 503" is valid and "status /v 42" is not.
    const bool valid = value && *value >= 0 && (cmd == "delay" || *value == 0 || (*value >= 100 && *value <= 999));
    if (!valid) {
      Err(cmd, cmd == "delay" ? "usage: delay <path> <ms>" : "usage: status <path> <code 100-999, 0: usual>");
    } else {
      cmd == "delay" ? knobs.SetDelay(words[1], *value) : knobs.SetStatus(words[1], *value);
      Ok(cmd, Rest(line, 1));
    }
  } else if (cmd == "drop") {
    // "drop /v" alone turns dropping on; a third word must be exactly on or off.
    const std::optional<bool> on = words.size() == 2   ? std::optional<bool>(true)
                                   : words.size() == 3 ? ParseOnOff(words[2])
                                                       : std::nullopt;
    if (!on) {
      Err(cmd, "usage: drop <path> [on|off]");
    } else {
      knobs.SetDrop(words[1], *on);
      Ok(cmd, std::string(words[1]) + (*on ? " on" : " off"));
    }
  } else if (cmd == "fail") {
    // The count is the first argument and the optional path the second: "fail 2" drops the next
    // two requests on any path, and "fail 2 /v" drops only those matching /v. A count of 0 clears.
    const std::optional<int> count = words.size() == 2 || words.size() == 3 ? ParseNumber<int>(words[1]) : std::nullopt;
    if (!count || *count < 0) {
      Err(cmd, "usage: fail <n> [path]");
    } else {
      words.size() == 3 ? knobs.FailNext(words[2], *count) : knobs.FailNext(*count);
      Ok(cmd, Rest(line, 1));
    }
  } else if (cmd == "log") {
    // Prints every logged request, then gives the number of lines as the ok detail.
    const std::vector<std::string> lines = server_.log().Lines();
    for (const auto& entry : lines) out_(entry);
    Ok(cmd, std::to_string(lines.size()));
  } else {
    return false;
  }
  return true;
}

bool StandInCommands::RunNetworked(std::string_view line, const Words& words) {
  const std::string_view cmd = words[0];
  if (cmd == "set") {
    if (words.size() < 3) {
      Err(cmd, "usage: set <sdo> <value>");
    } else if (!vmu_->SetValue(std::string(words[1]), std::string(Rest(line, 2)))) {
      Err(cmd, "unknown SDO " + std::string(words[1]));
    } else {
      Ok(cmd, Rest(line, 1));
    }
  } else if (cmd == "err") {
    const std::optional<bool> on = words.size() == 3 ? ParseOnOff(words[2]) : std::nullopt;
    if (!on) {
      Err(cmd, "usage: err <sdo> on|off");
    } else if (!vmu_->SetFailing(std::string(words[1]), *on)) {
      Err(cmd, "unknown SDO " + std::string(words[1]));
    } else {
      Ok(cmd, Rest(line, 1));
    }
  } else if (cmd == "echo") {
    static const std::pair<std::string_view, EchoMode> kModes[] = {
        {"ok", EchoMode::kOk}, {"short", EchoMode::kShort}, {"nonjson", EchoMode::kNonJson}};
    Choose<EchoMode>(words, kModes, "usage: echo short|nonjson|ok", [this](EchoMode m) { vmu_->SetEchoMode(m); });
  } else if (cmd == "single") {
    if (words.size() != 2 || (words[1] != "object" && words[1] != "array")) {
      Err(cmd, "usage: single object|array");
    } else {
      vmu_->SetSingleReply(words[1] == "object" ? SingleReply::kObject : SingleReply::kArray);
      Ok(cmd, words[1]);
    }
  } else if (cmd == "nmt") {
    static const std::pair<std::string_view, NmtFault> kFaults[] = {
        {"err", NmtFault::kErr}, {"wrongnode", NmtFault::kWrongNode}, {"two", NmtFault::kTwo}};
    // The node word is parsed as hexadecimal, so "nmt 1a ..." addresses node 26. A third word that
    // is not one of the fault names is passed on as a state name.
    const std::optional<int> node = words.size() == 3 ? ParseNumber<int>(words[1], 16) : std::nullopt;
    bool done = false;
    if (node) {
      const auto it =
          std::find_if(std::begin(kFaults), std::end(kFaults), [&](const auto& f) { return f.first == words[2]; });
      done = it != std::end(kFaults) ? vmu_->SetNmtFault(*node, it->second)
                                     : vmu_->SetNmtState(*node, std::string(words[2]));
    }
    if (!node) {
      Err(cmd, "usage: nmt <node> <state>|err|wrongnode|two");
    } else if (!done) {
      Err(cmd, "unknown node " + std::string(words[1]));
    } else {
      Ok(cmd, Rest(line, 1));
    }
  } else if (cmd == "pdo") {
    if (words.size() != 2 || (words[1] != "mismatch" && words[1] != "ok")) {
      Err(cmd, "usage: pdo mismatch|ok");
    } else {
      vmu_->SetPdoMismatch(words[1] == "mismatch");
      Ok(cmd, words[1]);
    }
  } else if (cmd == "reads") {
    static const std::pair<std::string_view, ReadReply> kReplies[] = {
        {"ok", ReadReply::kOk}, {"nonjson", ReadReply::kNonJson}, {"scalar", ReadReply::kScalar}};
    Choose<ReadReply>(words, kReplies, "usage: reads nonjson|scalar|ok",
                      [this](ReadReply r) { vmu_->SetReadReply(r); });
  } else if (cmd == "frame") {
    Ok(cmd, std::to_string(server_.SendText(Rest(line, 1))));
  } else if (cmd == "push") {
    Ok(cmd, std::to_string(vmu_->PushAll()));
  } else if (cmd == "ping") {
    Ok(cmd, std::to_string(server_.SendPing(Rest(line, 1))));
  } else if (cmd == "wsclose") {
    Ok(cmd, std::to_string(server_.CloseWebSockets()));
  } else {
    return false;
  }
  return true;
}

bool StandInCommands::RunLogin(const Words& words) {
  const std::string_view cmd = words[0];
  const std::string_view arg = words.size() > 1 ? words[1] : std::string_view();
  // flag means a third word was given; fault requires that word to be "once" and interlock
  // requires "stuck".
  const bool flag = words.size() == 3;
  if (cmd == "login") {
    static const std::pair<std::string_view, LoginReply> kReplies[] = {
        {"ok", LoginReply::kOk}, {"bare", LoginReply::kBare}, {"nonjson", LoginReply::kNonJson}};
    Choose<LoginReply>(words, kReplies, "usage: login bare|nonjson|ok",
                       [this](LoginReply r) { login_->SetLoginReply(r); });
  } else if (cmd == "rights") {
    if (words.size() != 2 || (arg != "read" && arg != "write")) {
      Err(cmd, "usage: rights read|write");
    } else {
      login_->SetWriteGranted(arg == "write");
      Ok(cmd, arg);
    }
  } else if (cmd == "fault") {
    // fault needs a non-negative number, while interlock below also accepts negative values.
    const std::optional<int> fault = words.size() >= 2 ? ParseNumber<int>(arg) : std::nullopt;
    if (!fault || *fault < 0 || words.size() > 3 || (flag && words[2] != "once")) {
      Err(cmd, "usage: fault <n> [once]");
    } else {
      login_->SetFault(*fault, flag);
      Ok(cmd, std::string(arg) + (flag ? " once" : ""));
    }
  } else if (cmd == "interlock") {
    const std::optional<int> value = words.size() >= 2 ? ParseNumber<int>(arg) : std::nullopt;
    if (!value || words.size() > 3 || (flag && words[2] != "stuck")) {
      Err(cmd, "usage: interlock <v> [stuck]");
    } else {
      login_->SetInterlock(*value, flag);
      Ok(cmd, std::string(arg) + (flag ? " stuck" : ""));
    }
  } else if (cmd == "polarity") {
    if (words.size() != 2 || (arg != "pos" && arg != "neg")) {
      Err(cmd, "usage: polarity pos|neg");
    } else {
      login_->SetNegative(arg == "neg");
      Ok(cmd, arg);
    }
  } else if (cmd == "sessions") {
    const std::vector<LoginDevice::Session> sessions = login_->Sessions();
    // Lists every session with its id, closed ones included, then gives the count as the ok
    // detail.
    for (const auto& s : sessions) out_("session " + s.id + (s.open ? " open" : " closed"));
    Ok(cmd, std::to_string(sessions.size()));
  } else {
    return false;
  }
  return true;
}

}  // namespace sorvik::sim::vmu
