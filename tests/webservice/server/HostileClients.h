// Clients that hold connections to SorvikWS without finishing a request,
// and a probe that tells whether another client is still answered.
//
// Not thread-safe, except that HostileClients runs its own drip thread,
// which it ends in its destructor.
#ifndef SORVIK_TESTS_WEBSERVICE_CONNECTIONS_HOSTILE_CLIENTS_H_
#define SORVIK_TESTS_WEBSERVICE_CONNECTIONS_HOSTILE_CLIENTS_H_

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace sorvik::test {

// `idle` connections that send nothing and `dripping` ones that send a
// request header one byte a second (never its end), all to 127.0.0.1:port;
// with `tls` the dripping ones send a TLS handshake record that never ends.
class HostileClients {
 public:
  HostileClients(int port, int idle, int dripping, bool tls = false);
  ~HostileClients();
  HostileClients(const HostileClients&) = delete;
  HostileClients& operator=(const HostileClients&) = delete;

  // How many connections were opened.
  int Opened() const { return static_cast<int>(fds_.size()); }
  // True once every connection was closed by the server, within `deadline`.
  bool AllClosedByServer(std::chrono::milliseconds deadline);

 private:
  void Drip();

  bool tls_;
  std::vector<int> fds_;
  size_t idle_ = 0;
  std::mutex mu_;
  std::condition_variable stop_;
  bool stopping_ = false;
  std::thread dripper_;
};

// Time from connecting to 127.0.0.1:port to a whole status line of the
// reply to a GET of `path` (over TLS when `tls`); nullopt when none came
// within `deadline`.
std::optional<std::chrono::milliseconds> Probe(int port, bool tls, const char* path,
                                               std::chrono::milliseconds deadline);

}  // namespace sorvik::test

#endif  // SORVIK_TESTS_WEBSERVICE_CONNECTIONS_HOSTILE_CLIENTS_H_
