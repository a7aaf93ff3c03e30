// The command line of SorvikWS and the web-server option list built from it.
//
// Every option but -noConsole is a prefix glued to its value (-p443s,
// -d/srv/htdocs); each argument is tested against every prefix,
// case-sensitively, and a later argument overrides an earlier one.
// "--help", "-?" and a bare "-h" ask for the usage; an option that takes a
// value and has none ("-p", "-a") is missing its value, and any other
// argument that matches no option is unknown (the program then prints the
// usage and ends). A digest file named with -h must exist (the program
// ends when it does not); the default one only turns the login on when it
// exists.
//
// Thread-safety: pure functions.
#ifndef SORVIK_WEBSERVICE_SERVICE_OPTIONS_H_
#define SORVIK_WEBSERVICE_SERVICE_OPTIONS_H_

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace sorvik::ws {

inline constexpr int kMinSlotCount = 1;
inline constexpr int kMaxSlotCount = 64;
inline constexpr const char* kAuthRealm = "SorvikWS";
inline constexpr const char* kErrorLogFile = "SorvikWS_error.log";

// The packaged web server gives every connection a worker thread of its own
// from the moment it is accepted, before a byte of the request has come:
// connections that send nothing, or a header a byte at a time, hold workers
// until the request time-out. So the server runs, besides the two workers
// per WebSocket slot (one streaming connection and one waiting call each),
// this many spare workers for requests still arriving, and a request that
// is not complete (TLS handshake included) kRequestTimeoutMs after its
// connection was taken up is closed.
inline constexpr int kSpareWorkers = 128;
inline constexpr int kRequestTimeoutMs = 5000;

// The worker threads of the web server with `slotCount` WebSocket slots.
constexpr int WorkerThreadsFor(int slotCount) { return 2 * slotCount + kSpareWorkers; }

struct ServiceOptions {
  bool noConsole = false;                          // "-noConsole"
  std::string ports = "80";                        // "-p": listening_ports, passed on unchanged
  std::string documentRoot = "./htdocs";           // "-d"
  std::string uploadDirectory = "./upload";        // "-u"
  std::string certificateFile = "./ssl_cert.pem";  // "-s": PEM with key and certificate
  std::string digestFile = "./htdigest";           // "-h"
  bool digestFileGiven = false;                    // "-h<file>" was given: it must exist
  std::optional<std::string> accessLog;            // "-a"; none by default
  int slotCount = 4;                               // "-w", clamped to 1 .. 64
  std::string shutdownSecret;                      // "-S", appended to "/ShutdownWebService"
  bool help = false;                               // "--help", "-?" or "-h" alone
  std::vector<std::string> unknown;                // arguments that match no option, in order
  std::vector<std::string> missingValue;           // options given without their value, in order
};

// Reads argv[1 .. argc-1] over the defaults and clamps the slot count.
ServiceOptions ParseServiceOptions(int argc, const char* const* argv);

// The command-line summary printed for --help and after an unknown option.
std::string ServiceUsage();

// Reads a decimal int from `text` into *slotCount (leading blanks skipped,
// reading stops at the first non-digit: "8x" gives 8). On failure (no
// digits, out of range) stores 0 and returns false. Does not clamp.
bool ParseSlotCountOption(const std::string& text, int* slotCount);

using ServerOptionList = std::vector<std::pair<std::string, std::string>>;

// The web server's options in order: document_root, listening_ports (the
// -p value without the "r" marks: SorvikWS redirects those ports itself,
// HttpsRedirect.h), num_threads (WorkerThreadsFor), request_timeout_ms
// (kRequestTimeoutMs), error_log_file; authentication_domain when
// `digestFile` is set (SorvikWS checks the file itself,
// DigestAuthenticator.h); ssl_certificate when
// `certificateFile` is set; access_log_file when an access log was given.
// Then the server-side script patterns set so that nothing ever runs:
// the service serves files and never executes them.
ServerOptionList BuildServerOptions(const ServiceOptions& options, const std::optional<std::string>& digestFile,
                                    const std::optional<std::string>& certificateFile);

}  // namespace sorvik::ws

#endif  // SORVIK_WEBSERVICE_SERVICE_OPTIONS_H_
