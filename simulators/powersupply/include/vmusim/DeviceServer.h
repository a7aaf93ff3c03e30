// The HTTP and WebSocket face of a power-supply stand-in (CivetWeb).
//
// A DeviceServer answers GET requests through its DeviceSite and keeps
// the request log and the transport knobs every stand-in shares: each
// request is logged at arrival, then delayed, dropped (the connection is
// closed without a reply) or answered with a forced status as the knobs
// say. A forced 3xx status carries "Location: /moved", so a client that
// follows redirects shows up in the log. It can also hold one WebSocket
// endpoint, logging each connection and each frame a client sends (pongs
// with their payloads), and write text, ping and close frames to every
// open connection.
//
// In https mode one port answers plain HTTP, TLS and the plain WebSocket
// (a ProtocolSplitter in front of a plain and a TLS listener).
//
// Thread-safety: Start and Stop from one thread; the rest from any thread.
// The site is called on the server's worker threads, several at once.
#ifndef SORVIK_SIMULATORS_POWERSUPPLY_DEVICE_SERVER_H_
#define SORVIK_SIMULATORS_POWERSUPPLY_DEVICE_SERVER_H_

#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "vmusim/ProtocolSplitter.h"
#include "vmusim/RequestKnobs.h"
#include "vmusim/RequestLog.h"

struct mg_connection;
struct mg_context;

namespace sorvik::sim::vmu {

struct HttpRequest {
  std::string path;                  // without the query
  std::optional<std::string> query;  // the text after "?", as received; nullopt without "?"
  bool tls = false;
};

struct HttpReply {
  int status = 200;
  std::string contentType = "application/json";
  std::string body;
};

// What a device serves.
class DeviceSite {
 public:
  virtual ~DeviceSite() = default;
  virtual HttpReply Handle(const HttpRequest& request) = 0;
  // The request as the log shows it (path, then "?" and the query when it
  // had one). A site whose queries carry secrets hides them here.
  virtual std::string LogText(const HttpRequest& request);
};

struct ServerConfig {
  int port = 0;               // 0: any free port
  std::string webSocketPath;  // empty: no WebSocket endpoint
  bool https = false;
  std::string certFile;  // PEM certificate (chain), https only
  std::string keyFile;   // PEM private key, https only
};

class DeviceServer {
 public:
  explicit DeviceServer(DeviceSite& site);
  ~DeviceServer();
  DeviceServer(const DeviceServer&) = delete;
  DeviceServer& operator=(const DeviceServer&) = delete;

  // Listens on 127.0.0.1. On failure returns false with the reason in
  // *error and serves nothing.
  bool Start(const ServerConfig& config, std::string* error);
  // Ends delays, closes the WebSocket connections and stops serving.
  void Stop();
  // The port clients use (0 before Start).
  int port() const { return port_; }

  RequestLog& log() { return log_; }
  RequestKnobs& knobs() { return knobs_; }

  // Each writes one frame to every open WebSocket connection and returns
  // how many it was written to.
  int SendText(std::string_view text);
  int SendPing(std::string_view payload);
  int CloseWebSockets();

 private:
  static int OnBeginRequest(mg_connection* conn);
  static int OnWebSocketConnect(const mg_connection* conn, void* self);
  static void OnWebSocketReady(mg_connection* conn, void* self);
  static int OnWebSocketData(mg_connection* conn, int flags, char* data, size_t length, void* self);
  static void OnWebSocketClose(const mg_connection* conn, void* self);
  static int OnInitTls(void* sslContext, void* self);

  int ServeRequest(mg_connection* conn);
  bool AcceptWebSocket(const mg_connection* conn);
  int SendFrame(int opcode, std::string_view payload);

  DeviceSite& site_;
  RequestLog log_;
  RequestKnobs knobs_;
  ServerConfig config_;
  mg_context* context_ = nullptr;
  ProtocolSplitter splitter_;
  int port_ = 0;
  int serverPort_ = 0;  // a port the web server itself listens on
  std::mutex socketsMu_;
  std::set<mg_connection*> sockets_;
  bool stopping_ = false;  // guarded by socketsMu_
};

}  // namespace sorvik::sim::vmu

#endif  // SORVIK_SIMULATORS_POWERSUPPLY_DEVICE_SERVER_H_
