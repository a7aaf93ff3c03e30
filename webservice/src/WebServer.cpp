/*
 * Wraps a civetweb server context. Start turns the name/value options into the null-terminated
 * list civetweb expects and starts the server. The handler methods register URI callbacks on the
 * running context, and destroying the object stops the server.
 */
#include "WebServer.h"

#include <civetweb.h>

#include <cstring>

namespace sorvik::ws {

std::unique_ptr<WebServer> WebServer::Start(const Options& options, std::string* error) {
  return Start(options, nullptr, error);
}

std::unique_ptr<WebServer> WebServer::Start(const Options& options, const mg_callbacks* callbacks, std::string* error) {
  std::vector<const char*> list;
  for (const auto& [name, value] : options) {
    list.push_back(name.c_str());
    list.push_back(value.c_str());
  }
  // civetweb reads options up to a null name, so this terminator is required.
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
    // The text civetweb wrote on failure, or an empty text when it wrote none.
    if (error != nullptr) *error = errorText;
    return nullptr;
  }
  return std::unique_ptr<WebServer>(new WebServer(context));
}

WebServer::~WebServer() { mg_stop(context_); }

void WebServer::AddHandler(const std::string& uri, Handler handler, void* cbdata) {
  mg_set_request_handler(context_, uri.c_str(), handler, cbdata);
}

void WebServer::AddWebSocketHandler(const std::string& uri, WebSocketConnect connect, WebSocketReady ready,
                                    WebSocketData data, WebSocketClose close, void* cbdata) {
  mg_set_websocket_handler(context_, uri.c_str(), connect, ready, data, close, cbdata);
}

std::vector<ListeningPort> WebServer::Ports() const {
  mg_server_port ports[16];
  std::memset(ports, 0, sizeof ports);
  // At most 16 ports are reported; a negative count leaves the result empty.
  const int n = mg_get_server_ports(context_, 16, ports);
  std::vector<ListeningPort> result;
  for (int i = 0; i < n; ++i) {
    result.push_back({ports[i].port, ports[i].is_ssl != 0, ports[i].is_redirect != 0});
  }
  return result;
}

std::string DescribePorts(const std::vector<ListeningPort>& ports) {
  std::string text = ports.size() > 1 ? "Web service running on ports " : "Web service running on port ";
  for (size_t i = 0; i < ports.size(); ++i) {
    // For three ports this gives "80(http), 81(http) and 443(https)"; a single port gets no
    // separator and the singular prefix.
    if (i > 0) text += (i + 1 == ports.size()) ? " and " : ", ";
    text += std::to_string(ports[i].port) + (ports[i].tls ? "(https)" : "(http)");
  }
  return text;
}

}  // namespace sorvik::ws
