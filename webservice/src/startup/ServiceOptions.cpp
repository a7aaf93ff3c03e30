/*
 * Turns argv into ServiceOptions, and those into CivetWeb's option list. ParseServiceOptions tests
 * each argument against the exact flags first and then against the value prefixes, through a
 * lambda that stops after the first match. It collects unknown arguments and options without
 * values for the caller to report. BuildServerOptions then reads the parsed options plus the
 * digest and certificate files the caller has already resolved.
 */
#include "startup/ServiceOptions.h"

#include <algorithm>
#include <cstring>
#include <locale>
#include <sstream>

#include "guards/HttpsRedirect.h"

namespace sorvik::ws {
namespace {

// A pattern that no path can match: it would need the path to end before
// its first character. Used for CGI and server-side includes, which the
// packaged server enables by default.
constexpr const char* kNeverMatchingPattern = "$";

}  // namespace

bool ParseSlotCountOption(const std::string& text, int* slotCount) {
  std::istringstream stream(text);
  stream.imbue(std::locale::classic());
  int value = 0;
  stream >> value;
  if (stream.fail() || stream.bad()) {
    *slotCount = 0;
    return false;
  }
  *slotCount = value;
  return true;
}

ServiceOptions ParseServiceOptions(int argc, const char* const* argv) {
  ServiceOptions options;
  for (int i = 1; i < argc; ++i) {
    // A null entry is read as "", which matches no option and is listed as unknown.
    const std::string arg = argv[i] != nullptr ? argv[i] : "";
    bool known = false;
    // Sets both the flag and `known`, so every prefix test below skips this argument.
    if (arg == "-noConsole") options.noConsole = known = true;
    // A bare -h is the usual help flag, never a digest file without a name.
    if (arg == "--help" || arg == "-?" || arg == "-h") options.help = known = true;
    // Once an argument has matched, every later call returns nothing, so a bare "-h" already taken
    // as help is never a digest file missing its name. The first matching prefix wins, and the
    // tests are case-sensitive, so "-S" and "-s" differ.
    auto value = [&](const char* prefix) -> std::optional<std::string> {
      const size_t n = std::strlen(prefix);
      if (known || arg.compare(0, n, prefix) != 0) return std::nullopt;
      known = true;
      // A bare prefix such as "-a" is recorded as missing its value and yields nothing, so that
      // option keeps its default.
      if (arg.size() == n) {
        options.missingValue.push_back(arg);
        return std::nullopt;
      }
      return arg.substr(n);
    };
    if (auto v = value("-p")) options.ports = *v;
    if (auto v = value("-d")) options.documentRoot = *v;
    if (auto v = value("-u")) options.uploadDirectory = *v;
    if (auto v = value("-s")) options.certificateFile = *v;
    if (auto v = value("-h")) {
      options.digestFile = *v;
      options.digestFileGiven = true;
    }
    if (auto v = value("-a")) options.accessLog = *v;
    // A failed parse leaves 0 in slotCount, which the clamp below raises to 1: "-wabc" gives one
    // slot.
    if (auto v = value("-w")) ParseSlotCountOption(*v, &options.slotCount);
    if (auto v = value("-S")) options.shutdownSecret = *v;
    if (!known) options.unknown.push_back(arg);
  }
  // Clamped after the loop, so "-w0" and "-w100" become 1 and 64.
  options.slotCount = std::clamp(options.slotCount, kMinSlotCount, kMaxSlotCount);
  return options;
}

// The text states the defaults of ServiceOptions and the slot range, so it must change along with
// them.
std::string ServiceUsage() {
  return "Usage: SorvikWS [-noConsole] [-p<ports>] [-d<document root>] [-u<upload folder>] [-s<certificate>]\n"
         "                [-h<digest file>] [-a<access log>] [-w<WebSocket slots>] [-S<shutdown secret>]\n"
         "  -noConsole  run without the console; the shutdown URL, SIGINT or SIGTERM end the program\n"
         "  -p<ports>   listening ports, comma-separated (default 80): a number, \"s\" after it for TLS,\n"
         "              \"r\" for a plain port that redirects to the first TLS port, an address and \":\" before it\n"
         "  -d<folder>  document root (default ./htdocs)\n"
         "  -u<folder>  upload folder (default ./upload)\n"
         "  -s<file>    TLS certificate and key, PEM (default ./ssl_cert.pem)\n"
         "  -h<file>    digest-authentication file, realm SorvikWS (default ./htdigest; authentication\n"
         "              is on when it exists; a file named here must exist)\n"
         "  -a<file>    access log (default none)\n"
         "  -w<n>       WebSocket slots, 1 to 64 (default 4); 2 worker threads per slot and 128 more\n"
         "  -S<secret>  text appended to the shutdown URL /ShutdownWebService\n"
         "  --help, -?, -h  this text (-h with a file name is the digest file)\n"
         "Options are glued to their values (-p8080,8443s); one without its value is an error.\n"
         "Go to /Sorvik for the URLs, the API methods and the WebSocket commands.\n"
         "Console keys: Escape shut down, F1 open /Sorvik in the browser, F8 add, change or remove a user\n"
         "of the digest file, F12 open /WebSocketStatus; Ctrl-C, SIGINT and SIGTERM shut down too.\n";
}

ServerOptionList BuildServerOptions(const ServiceOptions& options, const std::optional<std::string>& digestFile,
                                    const std::optional<std::string>& certificateFile) {
  // This order is what CivetWeb receives; 4 slots give num_threads "136" (2 × 4 + 128).
  ServerOptionList list = {
      {"document_root", options.documentRoot},
      {"listening_ports", ServerListeningPorts(options.ports)},
      {"num_threads", std::to_string(WorkerThreadsFor(options.slotCount))},
      {"request_timeout_ms", std::to_string(kRequestTimeoutMs)},
      {"error_log_file", kErrorLogFile},
  };
  // SorvikWS checks the digest file itself (DigestAuthenticator.h): the
  // server's own check would refuse its nonces.
  if (digestFile) list.emplace_back("authentication_domain", kAuthRealm);
  // The resolved certificate path is passed, not options.certificateFile, so when none was
  // resolved no TLS option is set.
  if (certificateFile) list.emplace_back("ssl_certificate", *certificateFile);
  if (options.accessLog) list.emplace_back("access_log_file", *options.accessLog);
  list.emplace_back("cgi_pattern", kNeverMatchingPattern);
  list.emplace_back("ssi_pattern", kNeverMatchingPattern);
  return list;
}

}  // namespace sorvik::ws
