// sorvikvmu-standin in its own process, and the plain clients the tests
// talk to it with: libcurl for HTTP(S) and CivetWeb's WebSocket client.
#ifndef SORVIK_TESTS_SIMULATORS_POWERSUPPLY_VMU_PROCESS_H_
#define SORVIK_TESTS_SIMULATORS_POWERSUPPLY_VMU_PROCESS_H_

#include <curl/curl.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "StandInDriver.h"
#include "TestSupport.h"

struct mg_connection;

namespace sorvik::test {

struct HttpResult {
  CURLcode code = CURLE_OK;
  long status = 0;  // 0 when no reply came
  std::string body;
};

// One GET of `url`; https is verified against `caFile` (empty: the system's).
HttpResult HttpGet(const std::string& url, const std::string& caFile = {},
                   std::chrono::milliseconds timeout = std::chrono::seconds(10));

class VmuProcess {
 public:
  explicit VmuProcess(const std::vector<std::string>& args);

  // The port of the "ok ready port=N" line; 0 when the program did not
  // report one (ReadyLine then holds what it printed instead).
  int port() const { return port_; }
  const std::string& readyLine() const { return readyLine_; }
  std::string Url(const std::string& pathAndQuery, bool tls = false) const;

  // Sends one command line; returns its answer ("ok <word> ..." or
  // "err <word> ..."), or "" when none came in time.
  std::string Command(const std::string& line);
  // The stand-in's request log, one "req ..." line per entry.
  std::vector<std::string> Log();

  ChildProcess& child() { return driver_.child(); }

 private:
  StandInDriver driver_;
  int port_ = 0;
  std::string readyLine_;
};

// A WebSocket client of the update stream that answers pings with pongs of
// the same payload, as the device's client does.
class WsClient {
 public:
  struct Frame {
    int opcode;
    std::string payload;
  };

  WsClient(int port, const std::string& path);
  ~WsClient();
  WsClient(const WsClient&) = delete;
  WsClient& operator=(const WsClient&) = delete;

  bool connected() const { return conn_ != nullptr; }
  // Waits for a frame (from the first not yet returned) that `match` accepts.
  bool WaitForFrame(const std::function<bool(const Frame&)>& match, Frame* found = nullptr,
                    std::chrono::milliseconds deadline = kMustComeWait);
  bool WaitUntilClosed(std::chrono::milliseconds deadline = kMustComeWait);

 private:
  static int OnData(mg_connection* conn, int flags, char* data, size_t length, void* self);
  static void OnClose(const mg_connection* conn, void* self);

  mg_connection* conn_ = nullptr;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Frame> frames_;
  size_t consumed_ = 0;
  bool closed_ = false;
};

}  // namespace sorvik::test

#endif  // SORVIK_TESTS_SIMULATORS_POWERSUPPLY_VMU_PROCESS_H_
