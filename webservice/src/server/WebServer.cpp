/*
 * Wraps one CivetWeb context: Start turns the option pairs into CivetWeb's name/value array and
 * starts the server, and the destructor stops it. Each added route copies its handler, callback
 * data and the current admission check into a heap record. CivetWeb gets a static trampoline plus
 * that record's address, and the trampoline runs the check and then the handler inside the
 * callback guard.
 */
#include "server/WebServer.h"

#include <civetweb.h>

#include <cstring>

#include "server/CallbackGuard.h"

namespace sorvik::ws {

struct WebServer::Route {
  Handler handler;
  void* cbdata;
  Admission admission;
  std::string origin;

  static int Call(mg_connection* conn, void* route) {
    auto* r = static_cast<Route*>(route);
    // A nonzero status from the check means it has already answered; that status becomes the
    // route's result and the handler never runs.
    return GuardedRequest(r->origin.c_str(), conn, [&] {
      if (r->admission != nullptr) {
        if (const int refused = r->admission(conn)) return refused;
      }
      return r->handler(conn, r->cbdata);
    });
  }
};

struct WebServer::WebSocketRoute {
  WebSocketConnect connect;
  WebSocketReady ready;
  WebSocketData data;
  WebSocketClose close;
  void* cbdata;
  Admission admission;
  std::string origin;

  // A refused connection (1) never reaches the other handlers.
  static int Connect(const mg_connection* conn, void* route) {
    auto* r = static_cast<WebSocketRoute*>(route);
    // The 1 is what a throwing check or handler yields, which refuses the connection; with no
    // connect handler the connection is accepted with 0.
    return GuardedCallback(r->origin.c_str(), 1, [&] {
      // The server hands a connect handler its connection as const, though
      // the refusal is written on it.
      if (r->admission != nullptr && r->admission(const_cast<mg_connection*>(conn)) != 0) return 1;
      return r->connect != nullptr ? r->connect(conn, r->cbdata) : 0;
    });
  }
  // The handshake is done, so the connection can only be asked to close;
  // its close handler then runs as for any other close.
  static void Ready(mg_connection* conn, void* route) {
    auto* r = static_cast<WebSocketRoute*>(route);
    // When the guarded ready handler does not complete, a close frame carrying kCloseInternalError
    // is written instead.
    if (GuardedCallback(r->origin.c_str(), [&] { r->ready(conn, r->cbdata); })) return;
    mg_websocket_write(conn, MG_WEBSOCKET_OPCODE_CONNECTION_CLOSE, kCloseInternalError, sizeof kCloseInternalError);
  }
  // 0 closes the connection.
  static int Data(mg_connection* conn, int flags, char* data, size_t length, void* route) {
    auto* r = static_cast<WebSocketRoute*>(route);
    return GuardedCallback(r->origin.c_str(), 0, [&] { return r->data(conn, flags, data, length, r->cbdata); });
  }
  static void Close(const mg_connection* conn, void* route) {
    auto* r = static_cast<WebSocketRoute*>(route);
    GuardedCallback(r->origin.c_str(), [&] { r->close(conn, r->cbdata); });
  }
};

std::unique_ptr<WebServer> WebServer::Start(const Options& options, std::string* error) {
  return Start(options, nullptr, error);
}

std::unique_ptr<WebServer> WebServer::Start(const Options& options, const mg_callbacks* callbacks, std::string* error) {
  // The pointers refer into `options`, which outlives mg_start2; {{"listening_ports","80"}}
  // becomes {"listening_ports","80",nullptr}, and the null ends CivetWeb's list.
  std::vector<const char*> list;
  for (const auto& [name, value] : options) {
    list.push_back(name.c_str());
    list.push_back(value.c_str());
  }
  list.push_back(nullptr);

  char errorText[256] = {};
  mg_init_data init{};
  init.configuration_options = list.data();
  init.callbacks = callbacks;
  mg_error_data errorData{};
  errorData.text = errorText;
  errorData.text_buffer_size = sizeof errorText;
  mg_context* context = mg_start2(&init, &errorData);
  if (context == nullptr) {
    if (error != nullptr) *error = errorText;
    return nullptr;
  }
  return std::unique_ptr<WebServer>(new WebServer(context));
}

WebServer::WebServer(mg_context* context) : context_(context) {}

// The route records are destroyed only after this body runs, so they outlive every handler call
// that mg_stop waits for.
WebServer::~WebServer() { mg_stop(context_); }

void WebServer::AddHandler(const std::string& uri, Handler handler, void* cbdata) {
  if (handler == nullptr) {  // CivetWeb's way of removing a route
    mg_set_request_handler(context_, uri.c_str(), nullptr, nullptr);
    return;
  }
  // Each record sits behind a unique_ptr, so its address, which CivetWeb holds, stays fixed as the
  // vector grows; admission_ is copied now, so a later AdmitWith leaves this route as it is.
  routes_.push_back(
      std::make_unique<Route>(Route{handler, cbdata, admission_, "SorvikWS::WebServer: handler of " + uri}));
  mg_set_request_handler(context_, uri.c_str(), Route::Call, routes_.back().get());
}

void WebServer::AddWebSocketHandler(const std::string& uri, WebSocketConnect connect, WebSocketReady ready,
                                    WebSocketData data, WebSocketClose close, void* cbdata) {
  // Connect is registered whenever a connect handler or an admission check exists, so the check
  // runs even without a connect handler.
  webSocketRoutes_.push_back(std::make_unique<WebSocketRoute>(WebSocketRoute{
      connect, ready, data, close, cbdata, admission_, "SorvikWS::WebServer: WebSocket handler of " + uri}));
  // The service speaks no subprotocol; without this empty list the server
  // would name one of those a client offers in its answer.
  static mg_websocket_subprotocols noSubprotocols{0, nullptr};
  // A handler left out stays left out, with CivetWeb's default for it.
  mg_set_websocket_handler_with_subprotocols(
      context_, uri.c_str(), &noSubprotocols, connect || admission_ ? WebSocketRoute::Connect : nullptr,
      ready ? WebSocketRoute::Ready : nullptr, data ? WebSocketRoute::Data : nullptr,
      close ? WebSocketRoute::Close : nullptr, webSocketRoutes_.back().get());
}

std::vector<ListeningPort> WebServer::Ports() const {
  mg_server_port ports[16];
  std::memset(ports, 0, sizeof ports);
  // mg_get_server_ports fills at most 16 entries and returns the count; a count of zero or less
  // leaves the result empty.
  const int n = mg_get_server_ports(context_, 16, ports);
  std::vector<ListeningPort> result;
  for (int i = 0; i < n; ++i) {
    result.push_back({ports[i].port, ports[i].is_ssl != 0});
  }
  return result;
}

std::string DescribePorts(const std::vector<ListeningPort>& ports) {
  // ", " goes before each entry but the last, which gets " and "; an empty list gives the singular
  // text with no port after it.
  std::string text = ports.size() > 1 ? "Web service running on ports " : "Web service running on port ";
  for (size_t i = 0; i < ports.size(); ++i) {
    if (i > 0) text += (i + 1 == ports.size()) ? " and " : ", ";
    text += std::to_string(ports[i].port) + (ports[i].tls ? "(https)" : "(http)");
  }
  return text;
}

}  // namespace sorvik::ws
