/*
 * Turns command lines into calls on a BusDevice and answers each with an ok or err line through
 * out_. Execute picks the handler by the first word. Only "quit" returns kQuit; any other line,
 * known or not, lets the caller's loop go on.
 */
#include "vmusim/BusCommands.h"

#include <optional>

#include "sim/CommandWords.h"

namespace sorvik::sim::vmu {

BusCommands::Next BusCommands::Execute(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  const Words words = SplitWords(line);
  // A blank line, or one whose first word starts with '#', gets no answer at all.
  if (words.empty() || words[0][0] == '#') return Next::kContinue;
  const std::string_view cmd = words[0];
  if (cmd == "quit") {
    Ok(cmd);
    return Next::kQuit;
  }
  using Handler = void (BusCommands::*)(const Words&);
  static const std::pair<std::string_view, Handler> kTable[] = {
      {"hello", &BusCommands::Hello},           {"version", &BusCommands::Version}, {"count", &BusCommands::Count},
      {"disconnect", &BusCommands::Disconnect}, {"log", &BusCommands::Log},
  };
  for (const auto& [name, handler] : kTable) {
    if (cmd == name) {
      (this->*handler)(words);
      return Next::kContinue;
    }
  }
  if (cmd == "send" || cmd == "spoof") {
    Post(words, cmd == "spoof");
  } else {
    Err(cmd, "unknown command");
  }
  return Next::kContinue;
}

void BusCommands::Hello(const Words& w) {
  const std::optional<uint32_t> ms = w.size() == 2 ? ParseNumber<uint32_t>(w[1]) : std::nullopt;
  // 'hello never' makes the device leave connect requests unanswered, and 'hello 250' delays its
  // reply by 250 ms. A missing, extra or non-numeric argument is a usage error.
  if (w.size() == 2 && w[1] == "never") {
    device_.SetHelloDelay(std::nullopt);
  } else if (ms) {
    device_.SetHelloDelay(*ms);
  } else {
    return Err(w[0], "usage: hello <ms>|never");
  }
  Ok(w[0], w[1]);
}

void BusCommands::Version(const Words& w) {
  std::string_view text = w.size() == 2 ? w[1] : std::string_view();
  // An optional 0x or 0X prefix is dropped and the rest is read as hexadecimal. For example,
  // 'version 0x10203' sets 0x10203 and answers with '10203', the text without the prefix.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.remove_prefix(2);
  const std::optional<uint32_t> word = ParseNumber<uint32_t>(text, 16);
  if (!word) return Err(w[0], "usage: version <hex>");
  device_.SetVersion(*word);
  Ok(w[0], text);
}

void BusCommands::Count(const Words& w) {
  using Reply = BusDevice::CountReply;
  static const std::pair<std::string_view, Reply> kReplies[] = {
      {"ok", Reply::kOk}, {"wrong", Reply::kWrong}, {"never", Reply::kNever}};
  for (const auto& [name, reply] : kReplies) {
    if (w.size() == 2 && w[1] == name) {
      device_.SetCountReply(reply);
      return Ok(w[0], w[1]);
    }
  }
  Err(w[0], "usage: count wrong|never|ok");
}

void BusCommands::Post(const Words& w, bool spoof) {
  // The arguments are parsed only for exactly four words. The command may be a name from the bus
  // table or a number.
  const std::optional<uint16_t> command = w.size() == 4 ? ParseBusCommand(w[1]) : std::nullopt;
  const std::optional<int32_t> action = w.size() == 4 ? ParseNumber<int32_t>(w[2]) : std::nullopt;
  const std::optional<int32_t> value = w.size() == 4 ? ParseNumber<int32_t>(w[3]) : std::nullopt;
  if (!command || !action || !value) return Err(w[0], "usage: " + std::string(w[0]) + " <cmd> <action> <value>");
  const bool posted = spoof ? device_.Spoof(*command, *action, *value) : device_.Send(*command, *action, *value);
  // The device posts nothing while no client is connected, nor before Start, and both show as 'no
  // client'.
  if (!posted) return Err(w[0], "no client");
  Ok(w[0], BusCommandName(*command) + " " + std::to_string(*action) + " " + std::to_string(*value));
}

void BusCommands::Disconnect(const Words& w) {
  if (!device_.Disconnect()) return Err(w[0], "no client");
  Ok(w[0]);
}

void BusCommands::Log(const Words& w) {
  const std::vector<std::string> lines = device_.Log();
  for (const std::string& line : lines) out_(line);
  // The log lines come first, then the ok line with their count, so a reader knows how many lines
  // belong to the answer.
  Ok(w[0], std::to_string(lines.size()));
}

void BusCommands::Ok(std::string_view command, std::string_view rest) { out_(OkLine(command, rest)); }

void BusCommands::Err(std::string_view command, std::string_view reason) { out_(ErrLine(command, reason)); }

}  // namespace sorvik::sim::vmu
