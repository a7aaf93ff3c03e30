#include "vmusim/StandInOptions.h"

#include <charconv>
#include <utility>

#include "sim/ValueOptions.h"

namespace sorvik::sim::vmu {
namespace {

// Accepts only a complete decimal text in 0..65535: "8080" gives 8080, while "", "80x", "-1" and
// "70000" fail and leave *port as it was.
bool ParsePort(const std::string& text, int* port) {
  int value = -1;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || result.ec != std::errc() || result.ptr != text.data() + text.size() || value < 0 ||
      value > 65535) {
    return false;
  }
  *port = value;
  return true;
}

// The options that take a value, and the form of each value.
constexpr ValueOption kValueOptions[] = {
    {"--port", "N"},
    {"--config-dir", "D"},
    {"--cert", "F"},
    {"--key", "F"},
    {"--password-file", "F"},
    {"--user", "NAME"},
    {"--variant", "login|msgbus|networked"},
};

// Checks the options that only make sense together.
bool Consistent(const StandInOptions& o, std::string* error) {
  const VmuDeviceOptions& d = o.device;
  // Each failed check overwrites *error, so when several fail the last message is the one
  // reported. The --https and --cert checks at the end apply to every variant. For example,
  // "--variant=login" alone fails with the --password-file message.
  if (o.variant == Variant::kLogin) {
    if (o.passwordFile.empty()) *error = "the login variant needs --password-file";
    if (!d.configDir.empty() || d.busy || !d.webSocket || d.https) {
      *error = "--config-dir, --busy, --no-ws and --https are options of the networked device";
    }
  } else if (o.variant == Variant::kMsgBus) {
    if (!d.configDir.empty() || d.busy || !d.webSocket || d.https || d.port != 0 || !o.passwordFile.empty() ||
        o.user != "user") {
      *error = "the msgbus variant takes no other option";
    }
  } else if (!o.passwordFile.empty() || o.user != "user") {
    *error = "--password-file and --user are options of the login variant";
  }
  if (d.https && d.certFile.empty()) *error = "--https needs --cert";
  if (!d.https && (!d.certFile.empty() || !d.keyFile.empty())) *error = "--cert and --key need --https";
  return error->empty();
}

}  // namespace

bool ParseStandInOptions(const std::vector<std::string>& args, StandInOptions* options, std::string* error) {
  StandInOptions o;
  error->clear();
  for (const std::string& arg : args) {
    // Splits at the first "=", so "--user=a=b" gives the value "a=b"; a bare flag and "--user="
    // both have hasValue false.
    const size_t eq = arg.find('=');
    const std::string name = arg.substr(0, eq);
    const std::string value = eq == std::string::npos ? "" : arg.substr(eq + 1);
    const bool hasValue = eq != std::string::npos && !value.empty();
    // A message from MissingValue ends parsing before any option is matched.
    if (auto missing = MissingValue(kValueOptions, name, hasValue)) {
      *error = std::move(*missing);
      return false;
    }
    bool ok = true;
    // Flags compare the whole argument, so "--busy=1" matches nothing and ends as a bad option.
    if (arg == "--help" || arg == "-h") {
      o.help = true;
    } else if (arg == "--busy") {
      o.device.busy = true;
    } else if (arg == "--no-ws") {
      o.device.webSocket = false;
    } else if (arg == "--https") {
      o.device.https = true;
    } else if (name == "--port") {
      ok = ParsePort(value, &o.device.port);
    } else if (name == "--config-dir" && hasValue) {
      o.device.configDir = value;
    } else if (name == "--cert" && hasValue) {
      o.device.certFile = value;
    } else if (name == "--key" && hasValue) {
      o.device.keyFile = value;
    } else if (name == "--password-file" && hasValue) {
      o.passwordFile = value;
    } else if (name == "--user" && hasValue) {
      o.user = value;
    } else if (name == "--variant" && (value == "login" || value == "networked")) {
      o.variant = value == "login" ? Variant::kLogin : Variant::kNetworked;
    } else if (arg == "--variant=msgbus") {
      o.variant = Variant::kMsgBus;
    } else {
      ok = false;
    }
    if (!ok) {
      *error = "bad option " + arg;
      return false;
    }
  }
  // --help skips the cross-check, so "--help --variant=login" succeeds.
  if (!o.help && !Consistent(o, error)) return false;
  *options = std::move(o);
  return true;
}

std::string StandInUsage() {
  return "usage: sorvikvmu-standin [--port=N] [--config-dir=D] [--busy] [--no-ws] [--https --cert=F [--key=F]]\n"
         "       sorvikvmu-standin --variant=login --password-file=F [--user=NAME] [--port=N]\n"
         "       sorvikvmu-standin --variant=msgbus\n"
         "first line: ok ready port=N (msgbus: ok ready bus=<folder>); then one command per line, answered\n"
         "ok <command> ... or err <command> ...\n"
         "networked: set <sdo> <value> | err <sdo> on|off | echo short|nonjson|ok | single object|array\n"
         "           reads nonjson|scalar|ok | nmt <node> <state>|err|wrongnode|two | pdo mismatch|ok\n"
         "           push | frame <text> | ping <payload> | wsclose\n"
         "login:     login bare|nonjson|ok | rights read|write | fault <n> [once] | interlock <v> [stuck]\n"
         "           polarity pos|neg | sessions\n"
         "msgbus:    hello <ms>|never | version <hex> | count wrong|never|ok | send <cmd> <action> <value>\n"
         "           spoof <cmd> <action> <value> | disconnect | log | quit\n"
         "both:      delay <path> <ms> | status <path> <code> | drop <path> [on|off] | fail <n> [path] | log\n"
         "           quit\n"
         "It ends on quit, at the end of standard input or on SIGINT, SIGTERM or SIGHUP. The README's\n"
         "section on this stand-in says what each option and command does.\n";
}

}  // namespace sorvik::sim::vmu
