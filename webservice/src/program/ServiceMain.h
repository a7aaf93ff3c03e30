// The life of the SorvikWS program: start-up from the command line, the
// console loop, and the orderly shutdown.
//
// Start-up: options (--help, -? or a bare -h prints the usage and ends with
// kExitOk; an unknown argument, or an option without its value, prints it to
// standard error and ends with kExitUsage);
// method table; SorvikDll; banner; certificate, digest
// file (one named with -h that does not exist ends the program with
// kExitDigestFileMissing), access log (a warning when it cannot be written) and document root
// (a warning when it is no folder) checks; web server (TLS set-up, logs, handlers);
// document root and upload directory; the report. Then, until the shutdown
// URL, Escape, SIGINT or SIGTERM: the console keys every 100 ms (F1 usage
// page, F8 digest-file editing, F12 WebSocket status page) when standard
// input is a terminal and the console was not released (-noConsole).
// Shutdown: close every WebSocket connection (ConnectionClosers.h), stop the
// server, release SorvikDll.
//
// Thread-safety: call once, from the main thread, before any other thread
// exists.
#ifndef SORVIK_WEBSERVICE_SERVICE_MAIN_H_
#define SORVIK_WEBSERVICE_SERVICE_MAIN_H_

namespace sorvik::ws {

// Exit codes of the program.
inline constexpr int kExitOk = 0;
inline constexpr int kExitServerStartFailed = 1;
// An argument that is no option, or an option without its value (the usage
// went to standard error).
inline constexpr int kExitUsage = 2;
// The digest file named with -h does not exist: the login asked for cannot
// be had, and the service does not start without it.
inline constexpr int kExitDigestFileMissing = 3;

// Runs the program; returns its exit code.
int RunService(int argc, const char* const* argv);

}  // namespace sorvik::ws

#endif  // SORVIK_WEBSERVICE_SERVICE_MAIN_H_
