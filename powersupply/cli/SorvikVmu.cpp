// sorvik-vmu: drives the power supply through SorvikDll's exports, one
// command after another in one process, and prints one line per command:
// "<command> <status> (<status name>) [values]". kUsage below lists options
// and commands.
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "SorvikDll.h"
#include "common/StatusName.h"
#include "common/VmuStatusText.h"

namespace {

// Goes to stdout for --help or -h anywhere on the line, and to stderr with exit 2 when no command
// word was given.
constexpr const char* kUsage =
    "Usage: sorvik-vmu [--host=H] [--type=N] <command>...\n"
    "Runs SorvikDll's power-supply functions one command after another and prints one line\n"
    "per command: <command> <status> (<status name>) [values], such as \"monitor 4 (QxSuccess) 99.98\"\n"
    "(status 4, QxSuccess: done; the names are those of QxRetVal.h).\n"
    "  --host=H   the device's host or host:port (none or empty: the older device)\n"
    "  --type=N   the type word (1): 1 the networked device, 2 its login variant, 0 or\n"
    "             negative the older device through its control program\n"
    "  --help, -h this text\n"
    "Commands (C a module code, V a value):\n"
    "  connect, disconnect        make or end the link\n"
    "  status                     the status word, and the names of its bits\n"
    "  codes                      the module codes\n"
    "  monitor C, target C, lastset C\n"
    "                             a module's value read back, to hold, set last\n"
    "  set C V                    set a module\n"
    "  limits C, props C          a module's range; its property bits and label\n"
    "  filament [F]               set the active filament (with F), then show it\n"
    "  init, setall, shutdown, ionmodeshutdown\n"
    "                             initialise, set all values, shut down, shut down for an ion-mode change\n"
    "  ionmode M                  change the ion mode\n"
    "  nmt C, nmtcmd C CMD        a node's NMT state; send it an NMT command\n"
    "  pdo COBID HEXBYTES         send a PDO (at most 8 bytes, e.g. 01AB00)\n"
    "  save FILE, save-rc FILE    save the set file (save-rc: the networked device's RC form)\n"
    "  load FILE                  load a set file\n"
    "  wait MS                    wait MS milliseconds\n"
    "Exit status: 0 every command answered 4, 1 one did not, 2 a command that cannot run as given.\n"
    "SORVIK_DEBUG_LOG=- shows SorvikDll's diagnostic lines (the device's requests and replies) on\n"
    "standard error; SORVIK_DEBUG_LOG=FILE appends them to FILE.\n";

// How a text reads as a whole number (decimal, 0x hexadecimal or 0 octal).
enum class LongText { kNotNumber, kOutOfRange, kNumber };

// Reads all of `text` as a long into `out`; out of range leaves strtol's
// clamped value in `out`.
LongText ParseLong(const std::string& text, long& out) {
  char* end = nullptr;
  // strtol reports overflow only through errno, so errno is cleared first; base 0 accepts 10, 0x1A
  // and 017.
  errno = 0;
  out = std::strtol(text.c_str(), &end, 0);
  // No digits at all (including an empty text) or trailing text such as "12ms" is not a number.
  if (end == text.c_str() || *end != '\0') return LongText::kNotNumber;
  return errno == 0 ? LongText::kNumber : LongText::kOutOfRange;
}

// The arguments of the command line, consumed from the front.
class Args {
 public:
  // argv[0] is skipped; next_ indexes the first argument not yet consumed.
  Args(int argc, char** argv) : args_(argv + 1, argv + argc) {}
  bool Empty() const { return next_ >= args_.size(); }
  // Callers check Empty first; the reference stays valid because args_ is never changed after
  // construction.
  const std::string& Next() { return args_[next_++]; }
  // Whether the next argument is a whole number (an optional operand); one
  // out of range still is, so that Long refuses it as a usage error.
  bool NextIsNumber() const {
    long ignored = 0;
    return !Empty() && ParseLong(args_[next_], ignored) != LongText::kNotNumber;
  }
  // The argument is consumed even when it is not a number, and out of range (e.g.
  // 99999999999999999999) also gives false.
  bool Long(long& out) {
    if (Empty()) return false;
    return ParseLong(Next(), out) == LongText::kNumber;
  }
  bool Double(double& out) {
    if (Empty()) return false;
    const std::string& text = Next();
    char* end = nullptr;
    out = std::strtod(text.c_str(), &end);
    // The whole text must be read, so "1.5V" is refused; strtod also accepts forms such as "inf"
    // and "nan".
    return end != text.c_str() && *end == '\0';
  }
  bool Code(int32_t& out) {
    long value = 0;
    // long may be wider than int32_t, so a value such as 3000000000 that fits long is refused
    // here.
    if (!Long(value) || value < INT32_MIN || value > INT32_MAX) return false;
    out = static_cast<int32_t>(value);
    return true;
  }

 private:
  std::vector<std::string> args_;
  size_t next_ = 0;
};

// Hexadecimal text to bytes ("01AB00"); false for odd length, other
// characters or more than 8 bytes.
bool HexBytes(const std::string& text, std::vector<uint8_t>& bytes) {
  // 16 hex digits is the 8-byte limit; an empty text passes and yields no bytes.
  if (text.size() % 2 != 0 || text.size() > 16) return false;
  for (size_t i = 0; i < text.size(); i += 2) {
    char* end = nullptr;
    const std::string pair = text.substr(i, 2);
    const long value = std::strtol(pair.c_str(), &end, 16);
    // Each pair is parsed on its own so digits cannot run into the next byte; end must stand after
    // both characters.
    if (end != pair.c_str() + 2) return false;
    bytes.push_back(static_cast<uint8_t>(value));
  }
  return true;
}

// State kept across commands: the link target from the options and whether every printed status
// was QxSuccess.
struct Run {
  std::string host;
  int32_t type = 1;
  bool allSucceeded = true;

  void Print(const std::string& command, int32_t status, const std::string& values = "") {
    // Any other status turns the exit code to 1 but does not stop the commands after it.
    if (status != QxSuccess) allSucceeded = false;
    std::printf("%s %d (%s)%s%s\n", command.c_str(), status, sorvik::common::StatusName(status),
                values.empty() ? "" : " ", values.c_str());
    // Flushed per line so each result appears before a following wait or slow command, even when
    // stdout is a pipe.
    std::fflush(stdout);
  }
};

std::string Number(double value) {
  char text[64];
  // %.15g gives up to 15 significant digits without trailing zeros, so 99.98 prints as 99.98.
  std::snprintf(text, sizeof text, "%.15g", value);
  return text;
}

// The codes of the `count` modules as "C1,C2,..."; empty when there are none
// or they cannot be read.
std::string Codes(int32_t count) {
  if (count < 1) return "";
  // The buffer is sized to the reported count, and that count is passed as its limit.
  std::vector<int32_t> codes(static_cast<size_t>(count));
  if (_QxVmuGetModuleCodes(codes.data(), count) != QxSuccess) return "";
  std::string text;
  for (const int32_t code : codes) text += (text.empty() ? "" : ",") + std::to_string(code);
  return text;
}

// Runs one command; false for a usage error.
bool RunCommand(Run& run, const std::string& command, Args& args) {
  // Each branch consumes only its own operands from args, so the next command word follows them.
  int32_t code = 0;
  double value = 0;
  long number = 0;
  if (command == "connect") {
    // run.host may be empty, which the usage text describes as the older device.
    run.Print(command, _QxVmuConnect2(run.host.c_str(), run.type));
  } else if (command == "disconnect") {
    run.Print(command, _QxVmuDisconnect());
  } else if (command == "status") {
    uint32_t status = 0;
    const int32_t result = _QxVmuGetStatus(&status);
    // The raw word is printed in decimal with its bit names, and only on success.
    run.Print(command, result,
              result == QxSuccess ? std::to_string(status) + " (" + sorvik::common::VmuStatusText(status) + ")" : "");
  } else if (command == "codes") {
    int32_t count = 0;
    const int32_t result = _QxVmuGetNbrModules(&count);
    run.Print(command, result, result == QxSuccess ? Codes(count) : "");
  } else if (command == "monitor" || command == "target" || command == "lastset") {
    if (!args.Code(code)) return false;
    const int32_t result = command == "monitor"  ? _QxVmuGetMonitorValue(code, &value)
                           : command == "target" ? _QxVmuGetTargetValue(code, &value)
                                                 : _QxVmuGetLastSetValue(code, &value);
    run.Print(command, result, result == QxSuccess ? Number(value) : "");
  } else if (command == "set") {
    if (!args.Code(code) || !args.Double(value)) return false;
    run.Print(command, _QxVmuSetTargetValue(code, value));
  } else if (command == "limits") {
    double minimum = 0;
    if (!args.Code(code)) return false;
    const int32_t result = _QxVmuGetModuleLimits(code, &minimum, &value);
    // Prints the minimum, then the maximum, which the call writes into value.
    run.Print(command, result, result == QxSuccess ? Number(minimum) + " " + Number(value) : "");
  } else if (command == "props") {
    uint32_t bits = 0;
    // Starts empty; on success the label follows the bits after one space.
    char label[256] = "";
    if (!args.Code(code)) return false;
    const int32_t result = _QxVmuGetModuleProperties(code, &bits, label);
    run.Print(command, result, result == QxSuccess ? std::to_string(bits) + " " + label : "");
  } else if (command == "filament") {
    // "filament F" sets it and shows the status of the set; then the
    // filament the supply reports now.
    int32_t result = QxSuccess;
    // The operand is optional, so a following command word is left for the loop; an out-of-range
    // number still counts and Long then refuses it.
    if (args.NextIsNumber()) {
      if (!args.Long(number)) return false;
      result = _QxVmuSetActiveFilament(static_cast<int32_t>(number));
    }
    int32_t filament = -1;
    const int32_t got = _QxVmuGetActiveFilament(&filament);
    // A failed set outranks the read: if the set fails and the read succeeds, the set's status is
    // printed with the filament read back; a failed read shows no filament.
    if (result == QxSuccess) result = got;
    run.Print(command, result, got == QxSuccess ? std::to_string(filament) : "");
  } else if (command == "init") {
    run.Print(command, _QxVmuInitialize());
  } else if (command == "setall") {
    run.Print(command, _QxVmuSetAllVoltages());
  } else if (command == "shutdown") {
    run.Print(command, _QxVmuShutdown());
  } else if (command == "ionmodeshutdown") {
    run.Print(command, _QxVmuIonModeShutdown());
  } else if (command == "ionmode") {
    if (!args.Long(number)) return false;
    run.Print(command, _QxVmuChangeIonMode(static_cast<int32_t>(number)));
  } else if (command == "nmt") {
    uint32_t state = 0;
    if (!args.Code(code)) return false;
    const int32_t result = _QxVmuGetNmtState(code, &state);
    // The state is printed even when the result is not QxSuccess, so it then shows whatever the
    // call left, starting from 0.
    run.Print(command, result, std::to_string(state));
  } else if (command == "nmtcmd") {
    if (!args.Code(code) || !args.Long(number)) return false;
    run.Print(command, _QxVmuSetNmtCmd(code, static_cast<int32_t>(number)));
  } else if (command == "pdo") {
    std::vector<uint8_t> bytes;
    // Both operands are needed: the COBID as a whole number, then the hex payload.
    if (!args.Long(number) || args.Empty() || !HexBytes(args.Next(), bytes)) return false;
    // An empty payload still passes a non-null pointer, to one zero byte, with length 0.
    const uint8_t none = 0;
    run.Print(command, _QxVmuSendPdo(static_cast<uint32_t>(number), static_cast<uint32_t>(bytes.size()),
                                     bytes.empty() ? &none : bytes.data()));
  } else if (command == "save" || command == "save-rc" || command == "load") {
    if (args.Empty()) return false;
    // The pointer stays valid because args_ keeps the string for the whole run.
    const char* file = args.Next().c_str();
    run.Print(command, command == "save"      ? _QxVmuSaveSetFile(file)
                       : command == "save-rc" ? _QxVmuSaveSetFileRc(file)
                                              : _QxVmuLoadSetFile(file));
  } else if (command == "wait") {
    if (!args.Long(number) || number < 0) return false;
    // number was checked non-negative; success is printed after the sleep, so the line marks its
    // end.
    std::this_thread::sleep_for(std::chrono::milliseconds(number));
    run.Print(command, QxSuccess);
  } else {
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // Help is checked before anything runs, so --help anywhere means no command runs.
  for (int k = 1; k < argc; ++k) {
    if (std::strcmp(argv[k], "--help") == 0 || std::strcmp(argv[k], "-h") == 0) {
      std::fputs(kUsage, stdout);
      return 0;
    }
  }
  Run run;
  Args args(argc, argv);
  std::vector<std::string> commands;
  int status = 0;
  bool anyCommand = false;
  while (!args.Empty()) {
    // Options and commands may be mixed; an option applies to the commands after it, e.g. --host=a
    // connect --host=b connect.
    const std::string& arg = args.Next();
    // A usage error ends the run; the commands before it have run.
    if (arg == "--host" || arg == "--type" || arg == "--type=") {
      // The first six characters give "--host" or "--type" for the message, also for "--type="
      // with nothing after it.
      const std::string name = arg.substr(0, 6);
      std::fprintf(stderr, "sorvik-vmu: option %s needs a value (%s=%s)\n", name.c_str(), name.c_str(),
                   name == "--host" ? "H" : "N");
      status = 2;
      break;
    }
    // rfind at position 0 tests the prefix; "--host=" alone sets an empty host, the older device.
    if (arg.rfind("--host=", 0) == 0) {
      run.host = arg.substr(7);
      continue;
    }
    if (arg.rfind("--type=", 0) == 0) {
      // Out of range is refused by the bounds (strtol clamps it).
      long type = 0;
      if (ParseLong(arg.substr(7), type) == LongText::kNotNumber || type < INT32_MIN || type > INT32_MAX) {
        std::fprintf(stderr, "sorvik-vmu: invalid type word\n");
        status = 2;
        break;
      }
      run.type = static_cast<int32_t>(type);
      continue;
    }
    // Any other word that begins with a dash, including "-" alone, is an unknown option.
    if (arg.rfind("-", 0) == 0) {
      std::fprintf(stderr, "sorvik-vmu: unknown option %s\n", arg.c_str());
      status = 2;
      break;
    }
    anyCommand = true;
    if (!RunCommand(run, arg, args)) {
      std::fprintf(stderr, "sorvik-vmu: cannot run \"%s\" as given (sorvik-vmu --help lists the commands)\n",
                   arg.c_str());
      status = 2;
      break;
    }
  }
  // Also reached when only options came or an option error came first; usage then goes to stderr
  // with exit 2, and cleanup is skipped.
  if (!anyCommand) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  _QxCleanupDll();
  if (status != 0) return status;
  // A usage error (2) outranks a device failure (1).
  return run.allSucceeded ? 0 : 1;
}
