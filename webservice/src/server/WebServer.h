// The embedded web server (CivetWeb) of SorvikWS.
//
// Owns one running server: started by Start with an option list, stopped
// (all requests finished, all threads joined) by the destructor.
//
// Thread-safety: Start, AddHandler and the destructor from one thread (the
// program's main thread); Ports from any thread while the server runs.
// Handlers run on the server's worker threads, each inside the callback
// guard (CallbackGuard.h): a handler that throws is logged and answered as
// a failure, and the server goes on.
#ifndef SORVIK_WEBSERVICE_WEB_SERVER_H_
#define SORVIK_WEBSERVICE_WEB_SERVER_H_

#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

struct mg_callbacks;
struct mg_context;
struct mg_connection;

namespace sorvik::ws {

struct ListeningPort {
  int port = 0;
  bool tls = false;
};

class WebServer {
 public:
  using Options = std::vector<std::pair<std::string, std::string>>;
  using Handler = int (*)(mg_connection* conn, void* cbdata);

  // Starts a server with `options` (CivetWeb option names and values, in
  // order). On success returns the running server; on failure returns null
  // and stores CivetWeb's reason in *error.
  static std::unique_ptr<WebServer> Start(const Options& options, std::string* error);
  // The same with the server callbacks `callbacks` (copied; may be null).
  static std::unique_ptr<WebServer> Start(const Options& options, const mg_callbacks* callbacks, std::string* error);

  ~WebServer();
  WebServer(const WebServer&) = delete;
  WebServer& operator=(const WebServer&) = delete;

  // The check every route makes before its handler, request handlers and
  // WebSocket connects alike: it answers a request it refuses itself and
  // returns the status sent (the connect handler then refuses the
  // connection), or returns 0 to go on. Null: none.
  // REQUIRES: called before the routes are added (each route keeps the check
  // it was added with).
  using Admission = int (*)(mg_connection* conn);
  void AdmitWith(Admission admission) { admission_ = admission; }

  // Routes requests for `uri` (and paths below it) to `handler`. A handler
  // that throws answers 500.
  void AddHandler(const std::string& uri, Handler handler, void* cbdata = nullptr);

  // Routes WebSocket connections for `uri` to the four handlers (CivetWeb's
  // WebSocket handler types), each called with `cbdata`. A connect handler
  // that throws refuses the connection; a ready handler that throws sends a
  // close frame; a data handler that throws closes the connection. No
  // subprotocol is accepted: the answer names none of those offered.
  using WebSocketConnect = int (*)(const mg_connection* conn, void* cbdata);
  using WebSocketReady = void (*)(mg_connection* conn, void* cbdata);
  using WebSocketData = int (*)(mg_connection* conn, int flags, char* data, size_t length, void* cbdata);
  using WebSocketClose = void (*)(const mg_connection* conn, void* cbdata);
  void AddWebSocketHandler(const std::string& uri, WebSocketConnect connect, WebSocketReady ready, WebSocketData data,
                           WebSocketClose close, void* cbdata);

  // The ports the server listens on (at most 16), with the bound number for
  // a port given as 0.
  std::vector<ListeningPort> Ports() const;

 private:
  struct Route;
  struct WebSocketRoute;

  explicit WebServer(mg_context* context);

  mg_context* context_;
  Admission admission_ = nullptr;
  // What the guarded handlers call; kept until the server has stopped.
  std::vector<std::unique_ptr<Route>> routes_;
  std::vector<std::unique_ptr<WebSocketRoute>> webSocketRoutes_;
};

// "Web service running on port 8080(http)"; with several ports "ports"
// and the list "443(https), 80(http) and 8080(http)".
std::string DescribePorts(const std::vector<ListeningPort>& ports);

}  // namespace sorvik::ws

#endif  // SORVIK_WEBSERVICE_WEB_SERVER_H_
