#include "vmusim/DeviceServer.h"

#include <civetweb.h>
#include <dirent.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

#include "platform/ExportGuard.h"

namespace sorvik::sim::vmu {
namespace {

constexpr const char* kOrigin = "sorvikvmu-standin";
constexpr int kOpText = 1;
constexpr int kOpClose = 8;
constexpr int kOpPing = 9;

bool IsWebSocketUpgrade(const mg_connection* conn) {
  const char* upgrade = mg_get_header(conn, "Upgrade");
  return upgrade != nullptr && mg_strcasecmp(upgrade, "websocket") == 0;
}

HttpRequest RequestOf(const mg_connection* conn) {
  const mg_request_info* info = mg_get_request_info(conn);
  HttpRequest request;
  request.path = info->local_uri != nullptr ? info->local_uri : "";
  if (info->query_string != nullptr) request.query = info->query_string;
  request.tls = info->is_ssl != 0;
  return request;
}

sockaddr_in LoopbackAddress(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  return address;
}

// Why the server could not listen on `port`: the system's reason when a
// socket of our own cannot be bound there either (a port in use), else
// the server's own text.
std::string ListenProblem(int port, const std::string& serverText) {
  std::string reason = serverText;
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd >= 0) {
    const int yes = 1;
    const sockaddr_in address = LoopbackAddress(port);
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) reason = std::strerror(errno);
    close(fd);
  }
  return "cannot listen on port " + std::to_string(port) + ": " + reason;
}

// Opens and closes one connection to `port` on loopback.
void Knock(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  const sockaddr_in address = LoopbackAddress(port);
  connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  close(fd);
}

// The port of `fd`, or of its peer; -1 when it is no connected IPv4 socket.
int SocketPort(int fd, bool peer) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  const int got = peer ? getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length)
                       : getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  return got == 0 && address.sin_family == AF_INET ? ntohs(address.sin_port) : -1;
}

// Shuts down the sockets of this process that the server accepted on
// `serverPort` from the client ports `clientPorts`. The server offers no
// way to end a WebSocket connection whose client does not answer the close
// frame; its worker sees the end of the connection at once, but the stop
// flag only at its next 2 s turn.
void ShutDownConnections(int serverPort, const std::set<int>& clientPorts) {
  if (clientPorts.empty()) return;
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return;
  while (const dirent* entry = readdir(dir)) {
    char* end = nullptr;
    const long fd = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0' || fd == dirfd(dir)) continue;
    const int socket = static_cast<int>(fd);
    if (SocketPort(socket, false) == serverPort && clientPorts.count(SocketPort(socket, true)) != 0) {
      shutdown(socket, SHUT_RDWR);
    }
  }
  closedir(dir);
}

std::string FrameText(int opcode, std::string_view payload) {
  static constexpr const char* kKinds[16] = {"continuation", "text", "binary", "op3",  "op4",  "op5",  "op6",  "op7",
                                             "close",        "ping", "pong",   "op11", "op12", "op13", "op14", "op15"};
  std::string text = kKinds[opcode & 15];
  if (!payload.empty()) text += " " + std::string(payload);
  return text;
}

}  // namespace

std::string DeviceSite::LogText(const HttpRequest& request) {
  return request.query ? request.path + "?" + *request.query : request.path;
}

DeviceServer::DeviceServer(DeviceSite& site) : site_(site) {}

DeviceServer::~DeviceServer() { Stop(); }

bool DeviceServer::Start(const ServerConfig& config, std::string* error) {
  config_ = config;
  {
    std::lock_guard<std::mutex> lock(socketsMu_);
    stopping_ = false;
  }
  // Behind the splitter both listeners take any free loopback port.
  const std::string ports = config.https ? "127.0.0.1:0,127.0.0.1:0s" : "127.0.0.1:" + std::to_string(config.port);
  const char* options[] = {"listening_ports", ports.c_str(), "num_threads", "32", nullptr};
  mg_callbacks callbacks{};
  callbacks.begin_request = &DeviceServer::OnBeginRequest;
  if (config.https) callbacks.init_ssl = &DeviceServer::OnInitTls;
  mg_init_data init{};
  init.callbacks = &callbacks;
  init.user_data = this;
  init.configuration_options = options;
  char errorText[256] = {};
  mg_error_data errorData{};
  errorData.text = errorText;
  errorData.text_buffer_size = sizeof errorText;
  context_ = mg_start2(&init, &errorData);
  if (context_ == nullptr) {
    *error = ListenProblem(config.port, errorText[0] != '\0' ? errorText : "the web server did not start");
    return false;
  }
  if (!config.webSocketPath.empty()) {
    mg_set_websocket_handler(context_, config.webSocketPath.c_str(), &DeviceServer::OnWebSocketConnect,
                             &DeviceServer::OnWebSocketReady, &DeviceServer::OnWebSocketData,
                             &DeviceServer::OnWebSocketClose, this);
  }
  mg_server_port bound[4];
  std::memset(bound, 0, sizeof bound);
  const int count = mg_get_server_ports(context_, 4, bound);
  int plainPort = 0;
  int tlsPort = 0;
  for (int i = 0; i < count; ++i) (bound[i].is_ssl != 0 ? tlsPort : plainPort) = bound[i].port;
  serverPort_ = plainPort != 0 ? plainPort : tlsPort;
  if (!config.https) {
    port_ = plainPort;
    return true;
  }
  if (!splitter_.Start(config.port, plainPort, tlsPort, error)) {
    mg_stop(context_);
    context_ = nullptr;
    return false;
  }
  port_ = splitter_.port();
  return true;
}

void DeviceServer::Stop() {
  if (context_ == nullptr) return;
  knobs_.Interrupt();
  // No new WebSocket connection (a client may reconnect at once), and the
  // open ones get a close frame and then their end, as a client need not
  // answer the close frame while it has not read it.
  std::set<int> clientPorts;
  {
    std::lock_guard<std::mutex> lock(socketsMu_);
    stopping_ = true;
    for (const mg_connection* conn : sockets_) clientPorts.insert(mg_get_request_info(conn)->remote_port);
  }
  CloseWebSockets();
  ShutDownConnections(serverPort_, clientPorts);
  splitter_.Stop();
  // The server's master thread looks at its stop flag only between waits
  // for a connection of up to 2 s each; a connection ends the wait. Knocked
  // until the stop is done, as a knock that comes before the flag is raised
  // is taken as a client.
  std::atomic<bool> stopped{false};
  std::thread knocker([&] {
    while (!stopped) {
      Knock(serverPort_);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  mg_stop(context_);
  stopped = true;
  knocker.join();
  context_ = nullptr;
}

int DeviceServer::SendText(std::string_view text) { return SendFrame(kOpText, text); }

int DeviceServer::SendPing(std::string_view payload) { return SendFrame(kOpPing, payload); }

int DeviceServer::CloseWebSockets() { return SendFrame(kOpClose, {}); }

int DeviceServer::SendFrame(int opcode, std::string_view payload) {
  std::lock_guard<std::mutex> lock(socketsMu_);
  int sent = 0;
  for (mg_connection* conn : sockets_) {
    if (mg_websocket_write(conn, opcode, payload.data(), payload.size()) > 0) ++sent;
  }
  // Nothing may follow a close frame; the connection ends when the client
  // answers or goes away.
  if (opcode == kOpClose) sockets_.clear();
  return sent;
}

int DeviceServer::OnBeginRequest(mg_connection* conn) {
  auto* self = static_cast<DeviceServer*>(mg_get_user_data(mg_get_context(conn)));
  return platform::GuardedExport(kOrigin, 1, [&] { return self->ServeRequest(conn); });
}

int DeviceServer::ServeRequest(mg_connection* conn) {
  const HttpRequest request = RequestOf(conn);
  // Upgrades of the WebSocket path go on to the WebSocket handlers.
  if (!config_.webSocketPath.empty() && request.path == config_.webSocketPath && IsWebSocketUpgrade(conn)) return 0;
  log_.Append(request.tls ? "https" : "http", site_.LogText(request));
  RequestFate fate = knobs_.Take(request.path, request.query);
  if (fate.delayMs > 0 && !knobs_.Wait(fate.delayMs)) fate.drop = true;
  if (fate.drop) {
    mg_disable_connection_keep_alive(conn);
    return 1;
  }
  HttpReply reply = site_.Handle(request);
  if (fate.status != 0) reply.status = fate.status;
  std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " + mg_get_response_code_text(conn, reply.status) +
                     "\r\nContent-Type: " + reply.contentType +
                     "\r\nContent-Length: " + std::to_string(reply.body.size()) + "\r\nConnection: close\r\n";
  if (reply.status >= 300 && reply.status < 400) head += "Location: /moved\r\n";
  head += "\r\n";
  mg_write(conn, head.data(), head.size());
  mg_write(conn, reply.body.data(), reply.body.size());
  return reply.status;
}

int DeviceServer::OnWebSocketConnect(const mg_connection* conn, void* self) {
  return platform::GuardedExport(kOrigin, 1,
                                 [&] { return static_cast<DeviceServer*>(self)->AcceptWebSocket(conn) ? 0 : 1; });
}

bool DeviceServer::AcceptWebSocket(const mg_connection* conn) {
  const HttpRequest request = RequestOf(conn);
  log_.Append(request.tls ? "wss" : "ws", site_.LogText(request));
  const RequestFate fate = knobs_.Take(request.path, request.query);
  if (fate.delayMs > 0 && !knobs_.Wait(fate.delayMs)) return false;
  std::lock_guard<std::mutex> lock(socketsMu_);
  return !fate.drop && !stopping_;
}

void DeviceServer::OnWebSocketReady(mg_connection* conn, void* self) {
  platform::GuardedExport(kOrigin, 0, [&] {
    auto* server = static_cast<DeviceServer*>(self);
    std::lock_guard<std::mutex> lock(server->socketsMu_);
    server->sockets_.insert(conn);
    return 0;
  });
}

int DeviceServer::OnWebSocketData(mg_connection* conn, int flags, char* data, size_t length, void* self) {
  return platform::GuardedExport(kOrigin, 1, [&] {
    auto* server = static_cast<DeviceServer*>(self);
    server->log_.Append(mg_get_request_info(conn)->is_ssl != 0 ? "wss" : "ws",
                        FrameText(flags, std::string_view(data, length)));
    return 1;
  });
}

void DeviceServer::OnWebSocketClose(const mg_connection* conn, void* self) {
  platform::GuardedExport(kOrigin, 0, [&] {
    auto* server = static_cast<DeviceServer*>(self);
    std::lock_guard<std::mutex> lock(server->socketsMu_);
    server->sockets_.erase(const_cast<mg_connection*>(conn));
    return 0;
  });
}

int DeviceServer::OnInitTls(void* sslContext, void* self) {
  return platform::GuardedExport(kOrigin, -1, [&] {
    const ServerConfig& config = static_cast<DeviceServer*>(self)->config_;
    SSL_CTX* ctx = static_cast<SSL_CTX*>(sslContext);
    const std::string& key = config.keyFile.empty() ? config.certFile : config.keyFile;
    const bool loaded = SSL_CTX_use_certificate_chain_file(ctx, config.certFile.c_str()) == 1 &&
                        SSL_CTX_use_PrivateKey_file(ctx, key.c_str(), SSL_FILETYPE_PEM) == 1 &&
                        SSL_CTX_check_private_key(ctx) == 1;
    // 1: the certificate is in place, the server loads none itself.
    return loaded ? 1 : -1;
  });
}

}  // namespace sorvik::sim::vmu
