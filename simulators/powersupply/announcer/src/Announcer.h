// The announcing side of the power-supply device: UDP datagrams that tell
// listeners on port 49160 which address a named device is on.
//
// Datagrams go to one loopback address only (127.0.0.0/8), so the stand-in
// can never announce anything to a real network.
#ifndef SORVIK_SIM_VMU_ANNOUNCER_H_
#define SORVIK_SIM_VMU_ANNOUNCER_H_

#include <netinet/in.h>

#include <cstdint>
#include <optional>
#include <string>

namespace sorvik::sim::vmu {

// The datagram text of an announcement of `name` on `ipText`: a 12-character
// lead-in, the name, " is on IP ", the address text, " (", a field, ")".
std::string AnnouncementText(const std::string& name, const std::string& ipText);

// `text` with its C escapes resolved (\\ \" \' \n \r \t \0 \xHH); nullopt
// for an unknown or unfinished escape.
std::optional<std::string> Unescape(const std::string& text);

// Parses a dotted IPv4 address that lies in 127.0.0.0/8.
std::optional<in_addr> LoopbackAddress(const std::string& text);

class Announcer {
 public:
  Announcer() = default;
  Announcer(const Announcer&) = delete;
  Announcer& operator=(const Announcer&) = delete;
  ~Announcer();

  // Makes the sending socket aimed at to:port. False with `error` set when
  // it cannot.
  bool Open(in_addr to, uint16_t port, std::string* error);

  // Sends `bytes` as one datagram. False with `error` set when it fails.
  bool Send(const std::string& bytes, std::string* error);

  // Datagrams sent so far.
  uint64_t sent() const { return sent_; }

 private:
  int fd_ = -1;
  sockaddr_in target_{};
  uint64_t sent_ = 0;
};

}  // namespace sorvik::sim::vmu

#endif  // SORVIK_SIM_VMU_ANNOUNCER_H_
