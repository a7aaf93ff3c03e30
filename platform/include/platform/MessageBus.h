// The local message bus: posted messages between programs of one user, in
// place of registered window messages.
//
// Programs that talk by posted messages agree on a message number by name
// (RegisterBusMessage), each makes an endpoint (its "window") and posts
// (message, wParam, lParam) triples to the endpoints of others by handle.
// A message-only endpoint is reached only by its handle; a top-level one
// also receives broadcasts.
//
// An endpoint is a Unix-domain datagram socket in the bus folder of the
// user and the namespace (MessageBusFolder). The folder is made with mode
// 0700 and is used only while it is a real folder (not a symbolic link)
// owned by the caller with exactly that mode, so no other user can post,
// read or plant names there. Each endpoint drains its socket on a thread of
// its own into a queue held in process (like a window's message queue), so
// a sender never waits for the receiver to get round to reading.
//
// Handles are non-zero and below 2^31: they fit a signed 32-bit lParam and
// read back the same after sign extension.
//
// Usage:
//   const uint32_t msg = RegisterBusMessage("Hello");
//   auto own = BusEndpoint::Create(BusEndpoint::Kind::kMessageOnly);
//   own->Broadcast(msg, 1, own->handle());
//   BusMessage m;
//   if (own->Wait(msg, 1000) && own->Take(msg, &m)) { ... m.sender ... }
//
// Thread-safety: the free functions and every member of BusEndpoint may be
// called from any thread. Take and Wait are meant for the one thread that
// services the endpoint (two takers would share its messages).
#ifndef SORVIK_PLATFORM_MESSAGE_BUS_H_
#define SORVIK_PLATFORM_MESSAGE_BUS_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace sorvik::platform {

// An endpoint's handle; 0 means none.
using BusHandle = uint32_t;

struct BusMessage {
  uint32_t message = 0;
  uint64_t wParam = 0;
  int64_t lParam = 0;
  // The endpoint that posted it, as the receiving socket saw its address
  // (not taken from the message's words); 0 when it had none of the bus.
  BusHandle sender = 0;
};

// The bus folder of this user and namespace (SORVIK_NAMESPACE), an absolute
// path. It may not exist yet.
std::string MessageBusFolder();

// Makes the bus folder when it is missing (mode 0700) and checks it. Returns
// true when it is a folder, not a symbolic link, owned by the effective user
// and of mode 0700. Otherwise returns false and leaves the reason in errno
// (ELOOP: a symbolic link; ENOTDIR: not a folder; EPERM: another owner or
// another mode).
bool EnsureMessageBusFolder();

// Removes the bus folder and its entries when it passes the checks of
// EnsureMessageBusFolder (test teardown; endpoints still open stop receiving).
void RemoveMessageBusFolder();

// The number of message `name`: the same in every process of the namespace,
// in 0xC000..0xFFFF, distinct for distinct names. Returns 0 when the bus
// folder fails its checks or the table of names cannot be read or extended
// (errno set).
uint32_t RegisterBusMessage(std::string_view name);

// Whether `error`, the errno of a failed Post or Reaches, says that the
// endpoint is gone (its name missing, or no live socket bound to it), as
// opposed to a full socket or a folder that fails its checks.
bool BusPeerGone(int error);

class BusEndpoint {
 public:
  enum class Kind { kMessageOnly, kTopLevel };

  // Makes an endpoint with a fresh handle and starts its receiving thread.
  // Returns null when the bus folder fails its checks or the socket cannot
  // be made (errno set).
  static std::unique_ptr<BusEndpoint> Create(Kind kind);

  BusEndpoint(const BusEndpoint&) = delete;
  BusEndpoint& operator=(const BusEndpoint&) = delete;
  // Stops receiving and removes the endpoint's name; later posts to its
  // handle fail.
  ~BusEndpoint();

  BusHandle handle() const { return handle_; }
  Kind kind() const { return kind_; }

  // Posts a message to the endpoint `to`, as sent by this endpoint. Never
  // waits for the receiver to take it; returns false (errno set) when no
  // endpoint has that handle (BusPeerGone(errno) then), the bus folder fails
  // its checks, or the receiver's socket stays full for more than a moment.
  bool Post(BusHandle to, uint32_t message, uint64_t wParam, int64_t lParam) const;

  // Whether an endpoint with handle `to` is there to take posts, found as a
  // post finds it but without sending anything. False (errno set;
  // BusPeerGone(errno) when the endpoint is gone, also when its program was
  // killed and left its name behind) otherwise.
  bool Reaches(BusHandle to) const;

  // Posts the message to every top-level endpoint of the bus (this one too
  // when it is top-level). Returns how many took it; -1 when the bus folder
  // fails its checks.
  int Broadcast(uint32_t message, uint64_t wParam, int64_t lParam) const;

  // Removes the oldest pending message numbered `message` and stores it in
  // *out. Returns false, leaving *out alone, when there is none. Messages of
  // other numbers stay pending.
  bool Take(uint32_t message, BusMessage* out);

  // Waits up to `ms` milliseconds (kInfinite from WaitStatus.h: no limit)
  // until a message numbered `message` is pending, without taking it.
  // Returns whether one is. Sleeps while waiting.
  bool Wait(uint32_t message, uint32_t ms);

 private:
  struct Receiver;
  // Takes over the bound socket `fd` and its name `path`.
  BusEndpoint(Kind kind, BusHandle handle, int fd, std::string path);
  // Starts the receiving thread; false (errno set, nothing left open of
  // its own) when it cannot.
  bool StartReceiver();

  Kind kind_;
  BusHandle handle_;
  int fd_;
  std::string path_;
  std::unique_ptr<Receiver> receiver_;
};

}  // namespace sorvik::platform

#endif  // SORVIK_PLATFORM_MESSAGE_BUS_H_
