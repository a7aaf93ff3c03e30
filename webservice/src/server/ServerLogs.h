// The web server's error log and optional access log, written by SorvikWS
// itself (through the server's log callbacks) so that the shutdown secret
// never reaches a log file: every path under "/ShutdownWebService" is
// written as "/ShutdownWebService***" and any other occurrence of the
// secret as "***".
//
// Thread-safety: the callbacks run on any server thread; lines of
// concurrent callers never interleave. ConfigureServerLogs is called once
// before the server starts.
#ifndef SORVIK_WEBSERVICE_SERVER_LOGS_H_
#define SORVIK_WEBSERVICE_SERVER_LOGS_H_

#include <optional>
#include <string>
#include <vector>

struct mg_connection;

namespace sorvik::ws {

// `text` with every "/ShutdownWebService" path tail (up to a blank, a
// quote, "?" or the end) replaced by "***", and then every occurrence of
// `secret` by "***". Unchanged when `secret` is empty.
std::string MaskShutdownSecret(const std::string& text, const std::string& secret);

// The files the callbacks append to (the access log only when given).
void ConfigureServerLogs(const std::string& errorLog, const std::optional<std::string>& accessLog,
                         const std::string& secret);

// Records that `status` was sent on `conn` by a handler the server does not
// take a status from (a WebSocket handler), for the access line of its
// request. Kept only while an access log is written, until that line.
void NoteStatusSent(const mg_connection* conn, int status);

// CivetWeb's log_message callback: appends one masked line (time, client,
// request line when there is a connection, message) to the error log.
// Returns 1 so that the server writes nothing itself.
int LogServerMessage(const mg_connection* conn, const char* message);

// What the server logged without a connection (the reasons of a failed
// start) since ConfigureServerLogs, oldest first; at most the first 16,
// masked as above.
std::vector<std::string> ServerStartMessages();

// CivetWeb's log_access callback: appends the access line to the access
// log (nothing without one), with a request path under the shutdown URL
// shown as "/ShutdownWebService***" and then masked as above, and the
// status of a WebSocket request as the one noted for it, else, once bytes
// were sent, as the 101 of its handshake (the server's line has -1).
// Returns 1.
int LogServerAccess(const mg_connection* conn, const char* message);

}  // namespace sorvik::ws

#endif  // SORVIK_WEBSERVICE_SERVER_LOGS_H_
