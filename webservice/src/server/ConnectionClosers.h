// Connections that are closed in order when SorvikWS shuts down, before the
// web server stops (the WebSocket slots).
//
// The code that owns such connections registers one closer at start-up:
// `sendClose` sends a close frame to each connection it holds that is still
// open and marks it closing; `anyOpen` tells whether a connection still
// holds its place (its push thread has not released it yet). The shutdown
// calls every `sendClose`, then polls every `anyOpen` until all are false or
// the bound has passed.
//
// Thread-safety: any thread. The callbacks run on the shutting-down thread,
// outside the registry's lock, and must be safe against the connections'
// own threads.
#ifndef SORVIK_WEBSERVICE_CONNECTION_CLOSERS_H_
#define SORVIK_WEBSERVICE_CONNECTION_CLOSERS_H_

#include <chrono>
#include <functional>
#include <string>

namespace sorvik::ws {

struct ConnectionCloser {
  std::function<void()> sendClose;
  std::function<bool()> anyOpen;
};

// How long the shutdown waits for connections to close before it stops the
// server anyway (a stalled client must not hold the service up).
inline constexpr std::chrono::milliseconds kConnectionCloseBound{10000};

// Adds `closer` to the process-wide registry; returns its id.
int RegisterConnectionCloser(ConnectionCloser closer);
// Removes the closer `id` (an unknown id is ignored).
void UnregisterConnectionCloser(int id);

// The shutdown's close step: every registered `sendClose`, then
// "Waiting for WebSockets to close..." and one "." per 100 ms while any
// `anyOpen` is true, then " all closed.\n" (or, after `bound`, " stopped
// waiting after N s.\n"). Texts go to `print`. Returns true when all
// connections closed within the bound.
bool CloseConnectionsInOrder(const std::function<void(const std::string&)>& print,
                             std::chrono::milliseconds bound = kConnectionCloseBound);

}  // namespace sorvik::ws

#endif  // SORVIK_WEBSERVICE_CONNECTION_CLOSERS_H_
