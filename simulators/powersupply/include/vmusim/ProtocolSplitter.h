// One TCP port that answers both plain HTTP (and plain WebSocket) and TLS,
// as a networked power supply in https mode does.
//
// The splitter listens on 127.0.0.1 and looks at the first byte a client
// sends: a TLS handshake record (0x16) is relayed to the TLS port of the
// server behind it, anything else to its plain port (both on 127.0.0.1).
// The relay copies bytes both ways until both sides have ended.
//
// Thread-safety: Start and Stop from one thread; port() from any. One
// listening thread plus one thread per relayed connection, all ended and
// joined by Stop (also called by the destructor).
#ifndef SORVIK_SIMULATORS_POWERSUPPLY_PROTOCOL_SPLITTER_H_
#define SORVIK_SIMULATORS_POWERSUPPLY_PROTOCOL_SPLITTER_H_

#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

namespace sorvik::sim::vmu {

class ProtocolSplitter {
 public:
  ProtocolSplitter() = default;
  ~ProtocolSplitter();
  ProtocolSplitter(const ProtocolSplitter&) = delete;
  ProtocolSplitter& operator=(const ProtocolSplitter&) = delete;

  // Listens on 127.0.0.1:`port` (0: any free port). On failure returns false
  // with the reason in *error and listens nowhere.
  bool Start(int port, int plainPort, int tlsPort, std::string* error);
  // Closes the listener and every relayed connection; joins all threads.
  void Stop();
  // The bound port (0 before Start).
  int port() const { return port_; }

 private:
  struct Relay {
    std::thread thread;
    std::atomic<bool> done{false};
  };

  void AcceptLoop();
  void RunRelay(int clientFd);
  // Copies between the two sockets until both directions ended or Stop.
  void Pump(int clientFd, int serverFd);
  bool Track(int fd);
  void Untrack(int fd);
  void ReapFinished();

  int listenFd_ = -1;
  int wakeFd_ = -1;
  int port_ = 0;
  int plainPort_ = 0;
  int tlsPort_ = 0;
  std::thread acceptor_;
  std::mutex mu_;
  std::list<std::unique_ptr<Relay>> relays_;
  std::set<int> openFds_;
  bool stopping_ = false;
};

}  // namespace sorvik::sim::vmu

#endif  // SORVIK_SIMULATORS_POWERSUPPLY_PROTOCOL_SPLITTER_H_
