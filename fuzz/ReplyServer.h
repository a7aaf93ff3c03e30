// ReplyServer: a loopback HTTP server for fuzz targets whose input is what
// a device answers. Each request, whatever it asks, gets the next of a list
// of bodies (status 200, then the connection closes); once the list is used
// up, every request gets an empty body.
//
// Thread-safety: one thread of its own serves the connections one at a
// time; SetReplies may be called from any thread.
#ifndef SORVIK_FUZZ_REPLY_SERVER_H_
#define SORVIK_FUZZ_REPLY_SERVER_H_

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace sorvik::fuzz {

class ReplyServer {
 public:
  // Listens on 127.0.0.1 at a free port and starts serving; aborts the
  // process when it cannot (a fuzz target without its peer is no use).
  ReplyServer();
  ReplyServer(const ReplyServer&) = delete;
  ReplyServer& operator=(const ReplyServer&) = delete;
  // Stops serving and closes the socket.
  ~ReplyServer();

  uint16_t port() const { return port_; }
  // The bodies of the next requests, in order, in place of any left.
  void SetReplies(std::vector<std::string> bodies);

 private:
  void Serve();
  void Answer(int connection);
  std::string NextBody();

  int listener_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::deque<std::string> bodies_;
  std::thread thread_;
};

}  // namespace sorvik::fuzz

#endif  // SORVIK_FUZZ_REPLY_SERVER_H_
