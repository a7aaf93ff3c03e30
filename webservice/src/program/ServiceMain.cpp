#include "program/ServiceMain.h"

#include <civetweb.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "SorvikDll.h"
#include "api/ApiRequestHandler.h"
#include "api/MethodTable.h"
#include "auth/DigestAuthenticator.h"
#include "auth/DigestFile.h"
#include "auth/OriginCheck.h"
#include "common/NumberText.h"
#include "guards/HttpsRedirect.h"
#include "guards/RequestPathGuard.h"
#include "methods/WaitingCalls.h"
#include "pages/DirectoriesPage.h"
#include "pages/FileUploadHandler.h"
#include "pages/UsagePage.h"
#include "pages/WebSocketStatusPage.h"
#include "platform/Debug.h"
#include "platform/Time.h"
#include "program/BrowserLauncher.h"
#include "program/ConsoleKeys.h"
#include "program/DigestEditor.h"
#include "program/ServiceConsole.h"
#include "program/ShutdownHandler.h"
#include "replies/ReplyBody.h"
#include "server/ConnectionClosers.h"
#include "server/ServerLogs.h"
#include "server/TlsSetup.h"
#include "server/WebServer.h"
#include "startup/PlainHttpNotice.h"
#include "startup/ServiceDirectories.h"
#include "startup/ServiceOptions.h"
#include "startup/StartFailure.h"
#include "streaming/WebSocketHandshake.h"
#include "streaming/WebSocketSlots.h"
#include "streaming/WebSocketStream.h"

namespace sorvik::ws {
namespace {

constexpr uint32_t kLoopStepMs = 100;
constexpr uint32_t kUrlShutdownPauseMs = 5000;
// How long the shutdown lets API requests finish their replies (waiting
// calls end within a tenth of it).
constexpr std::chrono::milliseconds kApiRequestsBound{1000};
constexpr const char* kStatusUri = "/WebSocketStatus";

bool g_stopSignal = false;

sigset_t StopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

// SIGINT and SIGTERM end the program in the same order as Escape. They are
// blocked before any thread starts (every thread inherits the mask) and
// taken by the main thread alone when it looks, so no server thread is
// interrupted by them.
void BlockStopSignals() {
  const sigset_t set = StopSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  signal(SIGPIPE, SIG_IGN);
}

// Main thread only.
bool StopSignalled() {
  if (!g_stopSignal) {
    const sigset_t set = StopSignals();
    const timespec now{0, 0};
    g_stopSignal = sigtimedwait(&set, nullptr, &now) > 0;
  }
  return g_stopSignal;
}

bool StopRequested() { return StopSignalled() || ShutdownRequested(); }

// Sleeps `ms` in loop steps, ending early on a stop signal.
void PauseUnlessSignalled(uint32_t ms) {
  for (uint32_t waited = 0; waited < ms && !StopSignalled(); waited += kLoopStepMs) {
    platform::Sleep(kLoopStepMs);
  }
}

// The console's pause: waits for any key (only a terminal has one).
void PauseForKey(ServiceConsole& console, ConsoleKeys* keys) {
  if (keys == nullptr || !keys->IsTerminal()) return;
  console.Print("Press any key to continue . . . ");
  while (!StopSignalled() && !keys->Closed()) {
    if (keys->ReadKey(static_cast<int>(kLoopStepMs)).key != ConsoleKey::kNone) break;
  }
  console.Print("\n");
}

// Why `path` cannot be opened for appending (it is made when missing, as
// the server would); empty when it can.
std::string AppendProblem(const std::string& path) {
  const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return std::strerror(errno);
  close(fd);
  return {};
}

bool IsFolder(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string PortReport(const std::vector<ListeningPort>& ports, const std::string& documentRoot,
                       const std::string& uploadDirectory, bool digestInUse, const std::string& secret) {
  std::string report = DescribePorts(ports);
  report += "\n\nWeb server document root is " + documentRoot;
  report += "\n\nWeb server upload directory is " + uploadDirectory;
  report += "\n\nPress F1 or go to /Sorvik for available URIs and command-line options.\n";
  if (digestInUse) report += "\nPress F8 to add/change/remove user credentials in digest file.\n";
  report += "\nPress F12 or go to /WebSocketStatus for WebSocket server status page.\n";
  report += "\nWeb service shutdown URL is " + MaskedShutdownUrl(secret) + "\n";
  return report;
}

// Opens `path` on the first port in the browser; nothing without a port.
void OpenPage(ServiceConsole& console, const std::vector<ListeningPort>& ports, const std::string& path) {
  if (ports.empty()) return;
  const std::string url =
      std::string(ports[0].tls ? "https" : "http") + "://localhost:" + std::to_string(ports[0].port) + path;
  const std::string problem = OpenInBrowser(url);
  if (!problem.empty()) console.Print(problem);
}

// The web server's begin_request step: the path check, the redirect of the
// plain "r" ports, the cross-origin preflights (browsers send them without
// credentials), then the digest check of everything else, and the checks
// of a WebSocket handshake that the server would let through.
int BeginRequest(mg_connection* conn) {
  if (const int refused = GuardRequestPath(conn)) return refused;
  if (const int redirected = RedirectPlainRequest(conn)) return redirected;
  if (const int answered = AnswerCorsPreflight(conn, kFileUploadUri)) return answered;
  if (const int challenged = CheckDigestAccess(conn)) return challenged;
  return CheckWebSocketHandshake(conn);
}

// The TLS set-up, and the tracking of each connection's TLS session for
// the WebSocket connections that SorvikWS reads and writes itself.
int InitServerTls(void* sslContext, void* userData) {
  const int result = InitSslContext(sslContext, userData);
  if (result == 0) TrackTlsSessions(sslContext);
  return result;
}

}  // namespace

int RunService(int argc, const char* const* argv) {
  const ServiceOptions options = ParseServiceOptions(argc, argv);
  if (options.help) {
    std::fputs(ServiceUsage().c_str(), stdout);
    return kExitOk;
  }
  if (!options.missingValue.empty()) {
    const std::string& option = options.missingValue.front();
    std::fprintf(stderr, "SorvikWS: option %s needs a value glued to it (%s<value>)\n%s", option.c_str(),
                 option.c_str(), ServiceUsage().c_str());
    return kExitUsage;
  }
  if (!options.unknown.empty()) {
    std::fprintf(stderr, "SorvikWS: unknown option %s\n%s", options.unknown.front().c_str(), ServiceUsage().c_str());
    return kExitUsage;
  }
  // Before any thread allocates: the allocator fixes its arena count then.
  SetUpReplyMemory();
  SetWaitingCallLimit(WaitingCallLimitFor(options.slotCount));
  BlockStopSignals();
  platform::RegisterSecret(options.shutdownSecret);

  ServiceConsole console;
  std::unique_ptr<ConsoleKeys> keys;
  if (!options.noConsole) keys = std::make_unique<ConsoleKeys>();

  BuildMethodTable();
  // Test seam: the tests on a loaded machine give the recorder longer to
  // answer than the library's default.
  if (const char* ms = std::getenv("SORVIKWS_TEST_API_TIMEOUT_MS"); ms != nullptr) {
    char* end = nullptr;
    const long value = std::strtol(ms, &end, 10);
    if (end != ms && *end == '\0' && value > 0 && value <= 600000) _QxSetTimeout(static_cast<int32_t>(value));
  }
  _QxInitializeDll();

  console.Print("Sorvik Web Service\n==================\n\n");

  std::optional<std::string> certificate = options.certificateFile;
  if (!FileExists(options.certificateFile)) {
    console.Print("The specified SSL certificate (" + options.certificateFile + ") was not found.\n" +
                  "This will prevent the web server from starting if you specified a SSL port.\n\n");
    certificate.reset();
  }

  std::optional<std::string> digest = options.digestFile;
  std::string digestFullPath;
  std::vector<std::string> users;
  if (!FileExists(options.digestFile) && options.digestFileGiven) {
    // Whoever named a file asked for a login: a mistyped name must not
    // serve everybody instead.
    console.Print("The specified digest authentication file (" + options.digestFile + ") was not found.\n" +
                  "SorvikWS does not start without the login that -h asks for: correct the file name, or create\n"
                  "the file (an empty one lets nobody in until F8 adds a user).\n\n");
    PauseForKey(console, keys.get());
    _QxCleanupDll();
    return kExitDigestFileMissing;
  }
  if (!FileExists(options.digestFile)) {
    console.Print("The specified digest authentication file (" + options.digestFile + ") was not found.\n" +
                  "HTTP authentication is disabled, everybody has access.\n\n");
    digest.reset();
  } else {
    digestFullPath = FullPath(options.digestFile);
    users = ReadDigestUsers(options.digestFile, kAuthRealm).value_or(std::vector<std::string>{});
    console.Print("Web service access is restricted to the " + std::to_string(users.size()) + " valid user" +
                  (users.size() == 1 ? "" : "s") + " found in digest authentication file (" + digestFullPath + ")\n\n");
  }

  if (options.accessLog) {
    console.Print("Server access is logged to " + *options.accessLog + "\n\n");
    const std::string problem = AppendProblem(*options.accessLog);
    if (!problem.empty()) {
      console.Print("Warning: the access log (" + FullPath(*options.accessLog) + ") cannot be written (" + problem +
                    "): no access will be logged.\n\n");
    }
  }
  if (!IsFolder(options.documentRoot)) {
    console.Print("Warning: the document root (" + FullPath(options.documentRoot) +
                  ") is no folder: every file request will be answered 404 Not Found.\n\n");
  }

  // Handed to the server as handler data, so declared before it.
  ShutdownUrl shutdownUrl(options.shutdownSecret);
  ApiEntry apiEntry{[] { return BuildUsagePage(ApiMethods()); }};
  std::optional<DigestAuthenticator> authenticator;
  if (digest) authenticator.emplace(digestFullPath, kAuthRealm);
  SetDigestAuthentication(authenticator ? &*authenticator : nullptr);
  WebSocketSlots webSockets(options.slotCount);
  ConfigureServerLogs(kErrorLogFile, options.accessLog, options.shutdownSecret);
  mg_callbacks callbacks{};
  callbacks.log_message = LogServerMessage;
  callbacks.log_access = LogServerAccess;
  callbacks.begin_request = BeginRequest;
  if (certificate) callbacks.init_ssl = InitServerTls;
  callbacks.connection_close = WebSocketSlots::OnConnectionClosed;
  SetRedirectListeners(ParseListeners(options.ports));
  std::string startError;
  std::unique_ptr<WebServer> server =
      WebServer::Start(BuildServerOptions(options, digest, certificate), &callbacks, &startError);
  if (server == nullptr) {
    console.Print("Failed to start web server (port already in use or SSL certificate error)\n");
    console.Print(StartFailureReport(ServerStartMessages(), startError, FullPath(kErrorLogFile)));
    PauseForKey(console, keys.get());
    _QxCleanupDll();
    return kExitServerStartFailed;
  }

  const std::vector<ListeningPort> ports = server->Ports();
  SetBoundPorts(ports);
  // Every route acts or reads under the login: the API and its usage page,
  // the shutdown URL, the status and directories pages, the upload and the
  // WebSocket upgrade. Files of the document root act on nothing and stay
  // reachable by links from elsewhere.
  server->AdmitWith(RefuseOtherOrigin);
  server->AddHandler(kApiUri, HandleApiRequest, &apiEntry);
  server->AddHandler(kShutdownUriPattern, HandleShutdownRequest, &shutdownUrl);
  server->AddHandler(kWebSocketStatusUri, HandleWebSocketStatus, &webSockets);
  server->AddHandler(kDirectoriesUri, HandleDirectories);
  server->AddHandler(kFileUploadUri, HandleFileUpload);
  server->AddWebSocketHandler(kWebSocketUri, WebSocketSlots::OnWebSocketConnect, WebSocketSlots::OnWebSocketReady,
                              WebSocketSlots::OnWebSocketData, WebSocketSlots::OnWebSocketClose, &webSockets);
  const int webSocketCloser = RegisterConnectionCloser(webSockets.Closer());
  if (options.noConsole) console.Release();

  SetServiceDirectories(FullPath(options.documentRoot), FullPath(options.uploadDirectory));
  const std::string report =
      (digest ? PlainHttpNotice(ParseListeners(options.ports), ports) : std::string()) +
      PortReport(ports, DocumentRoot(), UploadDirectory(), digest.has_value(), options.shutdownSecret);
  console.Print(console.Released() ? report : report + "Press ESC key to shutdown....\n");

  const bool interactive = !console.Released() && keys != nullptr && keys->IsTerminal();
  bool escape = false;
  while (!StopRequested() && !escape) {
    platform::Sleep(kLoopStepMs);
    if (!interactive || keys->Closed()) continue;
    const KeyPress press = keys->ReadKey(0);
    switch (press.key) {
      case ConsoleKey::kEscape:
        escape = true;
        break;
      case ConsoleKey::kF1:
        OpenPage(console, ports, kApiUri);
        break;
      case ConsoleKey::kF8:
        if (digest) EditDigestFile(*keys, console, digestFullPath, users, StopRequested);
        break;
      case ConsoleKey::kF12:
        OpenPage(console, ports, kStatusUri);
        break;
      default:
        break;
    }
  }

  if (!console.Released()) console.Print("Sorvik WebService is shutting down...\n");
  // Waiting calls answer their time-out now rather than hold the workers
  // that the server's stop waits for.
  EndWaitingCalls();
  // Power-supply commands too: taking the link down cuts short the one the
  // device holds up and answers the waiting ones at once.
  _QxVmuDisconnect();
  WaitForApiRequests(kApiRequestsBound);
  CloseConnectionsInOrder([&console](const std::string& text) { console.Print(text); });
  server.reset();
  SetDigestAuthentication(nullptr);
  UnregisterConnectionCloser(webSocketCloser);
  if (!console.Released() && ShutdownRequested()) {
    console.Print("Sorvik WebService shutdown was initiated through web request\n");
    // Only a terminal has an operator who may need time to read it.
    if (interactive) PauseUnlessSignalled(kUrlShutdownPauseMs);
  }
  _QxCleanupDll();
  return kExitOk;
}

}  // namespace sorvik::ws
