// One guard for every function that CivetWeb, a C library, calls into
// SorvikWS: no exception may cross back into the library, which would end
// the whole service.
//
// An exception becomes one diagnostic line "<origin>: exception: <what>\n"
// (as for the exports) and the callback's failure answer: a request handler
// answers 500, a WebSocket handler refuses or closes its connection, any
// other callback returns the failure value its caller expects. The server
// and every other connection go on.
//
// Route handlers are guarded where WebServer registers them; the
// server-wide callbacks (logs, TLS set-up, connection close) guard their own
// bodies.
//
// Thread-safe (no state).
#ifndef SORVIK_WEBSERVICE_CALLBACK_GUARD_H_
#define SORVIK_WEBSERVICE_CALLBACK_GUARD_H_

#include <optional>
#include <utility>

#include "platform/ExportGuard.h"

struct mg_connection;

namespace sorvik::ws {

// Runs `body`; on an exception returns `failure`.
template <typename R, typename F>
R GuardedCallback(const char* origin, R failure, F&& body) noexcept {
  return platform::GuardedExport(origin, std::move(failure), std::forward<F>(body));
}

// The same for a callback without a result: true when `body` returned,
// false after an exception.
template <typename F>
bool GuardedCallback(const char* origin, F&& body) noexcept {
  return platform::GuardedExport(origin, false, [&] {
    body();
    return true;
  });
}

// The payload of the close frame that ends a WebSocket connection after a
// failure: status 1011 (internal error).
inline constexpr char kCloseInternalError[2] = {'\x03', '\xF3'};

// Answers "500 Internal Server Error" on `conn`; returns 500.
int SendInternalError(mg_connection* conn) noexcept;

// A request handler's body: its result, or after an exception the 500 reply
// and 500 (the status the access log shows).
template <typename F>
int GuardedRequest(const char* origin, mg_connection* conn, F&& body) noexcept {
  const std::optional<int> handled =
      GuardedCallback(origin, std::optional<int>(), [&] { return std::optional<int>(body()); });
  return handled ? *handled : SendInternalError(conn);
}

}  // namespace sorvik::ws

#endif  // SORVIK_WEBSERVICE_CALLBACK_GUARD_H_
