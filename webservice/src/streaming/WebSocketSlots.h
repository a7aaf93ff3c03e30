// The WebSocket connections of SorvikWS on "/": a fixed number of slots,
// one push thread per open connection, the text commands, pings and the
// close in order at shutdown.
//
// A connection claims the lowest free slot in the connect handler (none
// free: refused), which also finds the connection's own socket
// (WebSocketStream.h; refused when it cannot be told apart). The ready
// handler takes the socket over from the server, starts its push thread, which waits
// for each new acquisition buffer and sends the subscribed kinds
// (PushCycle.h) and after every cycle a ping when the last one is at least
// 5 s old, and then reads the client's frames itself (WebSocketFrames.h)
// on the server's worker thread until the connection ends. The push thread
// runs while the slot's state is open; the slot is free again when the
// close handler has run, which is when the worker is free too.
//
// Guarantees:
// - Nothing is written to a connection once its ready handler has
//   returned: the handler releases the connection's stream (a write under
//   way ends first) before the server gets the connection back, and the
//   close handler waits for the push thread to end.
// - A connection whose socket cannot be told apart from another's is
//   refused before the handshake answer (500), and so is one whose client
//   sent data before it (400).
// - A connection whose handshake fails after the connect handler (no ready
//   handler, no close handler) gives its slot back when the server closes
//   it: OnConnectionClosed must be the server's connection_close callback.
// - A text command longer than kMaxCommandBytes (one frame, by the length
//   its header announces, or the fragments of one message as soon as they
//   announce more) closes the connection with status 1009 before any of
//   its payload is parsed; it is never gathered or logged whole. Memory does
//   not grow with the size of a client's frame.
// - After a frame refused that way, or one that breaks the protocol, the
//   close frame is followed by the end of the server's writes, and what the
//   client still sends is read and dropped until it ends the connection,
//   for kWebSocketCloseWait and 32 MB at most: a socket closed with input
//   unread would reset the connection, and the reset can overtake the
//   close frame.
// - A write that cannot be done within kWebSocketWriteTimeout (a client
//   that stops reading) shuts the connection down: its reader ends and the
//   slot and the worker are freed together.
// - After a close frame the reader waits at most kWebSocketCloseWait for
//   the client's close before it ends the connection.
// - The shutdown's close step (RequestCloseAll) never waits on a
//   connection: the close frame is sent by the connection's push thread.
//   REQUIRES: RequestCloseAll before the server stops; the readers end
//   within kWebSocketWriteTimeout + kWebSocketCloseWait after it.
//
// Thread-safety: the handlers run on the server's worker threads, the push
// threads are this object's; Status, AnyInUse and RequestCloseAll may be
// called from any thread. One lock guards the slot table (claiming a slot
// is one step under it); each connection has its own locks for its
// subscription settings and its writes. The object must outlive the web
// server it is registered with; the destructor ends any push thread left.
#ifndef SORVIK_WEBSERVICE_WEB_SOCKET_SLOTS_H_
#define SORVIK_WEBSERVICE_WEB_SOCKET_SLOTS_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "server/ConnectionClosers.h"

struct mg_connection;

namespace sorvik::ws {

inline constexpr const char* kWebSocketUri = "/";
inline constexpr std::chrono::milliseconds kWebSocketWriteTimeout{5000};
inline constexpr std::chrono::milliseconds kWebSocketCloseWait{2000};

enum SlotState : int {
  kSlotOpen = 0,      // a connection streams (or none ever did)
  kSlotClosing = 1,   // a close frame was received or sent
  kSlotFinished = 2,  // the push thread has ended
};

// One slot as the status page shows it.
struct SlotStatus {
  bool inUse = false;  // a connection holds the slot
  int state = kSlotOpen;
  double roundTripMs = 0.0;   // last ping to pong; 0 when none
  int64_t time = 0;           // calendar seconds: created (in use) or destroyed; 0 never
  std::string remoteAddress;  // empty when not in use
  int remotePort = 0;
  bool tls = false;
  std::string userAgent;  // as the client sent it; empty when none
  uint64_t bytesReceived = 0;
  uint64_t bytesSent = 0;
};

class WebSocketSlots {
 public:
  // `slotCount` free slots (clamped to 1 .. 64).
  explicit WebSocketSlots(int slotCount);
  ~WebSocketSlots();
  WebSocketSlots(const WebSocketSlots&) = delete;
  WebSocketSlots& operator=(const WebSocketSlots&) = delete;

  int SlotCount() const { return static_cast<int>(slots_.size()); }

  // CivetWeb's WebSocket handlers for kWebSocketUri; cbdata is this object.
  // Connect: 0 accepts (a slot was claimed), 1 refuses. Ready serves the
  // connection until it ends. Data always closes: the server reads no
  // frame of a connection whose ready handler ran.
  static int OnWebSocketConnect(const mg_connection* conn, void* cbdata);
  static void OnWebSocketReady(mg_connection* conn, void* cbdata);
  static int OnWebSocketData(mg_connection* conn, int flags, char* data, size_t length, void* cbdata);
  static void OnWebSocketClose(const mg_connection* conn, void* cbdata);
  // CivetWeb's connection_close callback (any connection; others are
  // ignored). WebSocket connections carry their WebSocketSlots as user
  // connection data from the connect handler on, so nothing else may set
  // user connection data on them.
  static void OnConnectionClosed(const mg_connection* conn);

  // The shutdown's close step: every open slot becomes closing and its
  // push thread sends a close frame with an empty payload before it ends.
  // Does not wait.
  void RequestCloseAll();
  // True while any slot is held by a connection.
  bool AnyInUse() const;
  // RequestCloseAll and AnyInUse for the shutdown's registry.
  ConnectionCloser Closer();

  // A copy of every slot, in slot order.
  std::vector<SlotStatus> Status() const;

 private:
  struct Session;
  struct Slot {
    std::shared_ptr<Session> session;  // null when free
    int state = kSlotOpen;             // while free
    int64_t time = 0;
    uint64_t bytesReceived = 0;
    uint64_t bytesSent = 0;
  };

  int Connect(const mg_connection* conn);
  // Finds the connection's socket for `session` before the handshake is
  // answered. 0 when found; else answers the refusal (500 when the socket
  // cannot be told apart, 400 when the client sent data before the
  // answer), logs it and returns 1.
  int TakeStream(const mg_connection* conn, Session& session);
  void Ready(mg_connection* conn);
  int Data(mg_connection* conn, int flags, const char* data, size_t length);
  // A whole text message: applied, or answered "Invalid command" (logged).
  void ApplyCommand(Session& session, const std::string& command);
  // The reader: the client's frames until the connection ends, is shut
  // down, or has closed (or waited kWebSocketCloseWait for the close).
  class Reader;
  void ReadFrames(Session& session);
  void Close(const mg_connection* conn);
  void ConnectionClosed(const mg_connection* conn);

  // The push thread's body: PushLoop, and after an exception the close of
  // this connection alone.
  void RunPushThread(const std::shared_ptr<Session>& session);
  void PushLoop(const std::shared_ptr<Session>& session);
  // Gives the session's slot back (when it still holds one) and marks the
  // session finished. The Locked form runs under mutex_.
  void FreeSlot(const std::shared_ptr<Session>& session);
  void FreeSlotLocked(Session& session);
  std::shared_ptr<Session> Find(const mg_connection* conn) const;

  mutable std::mutex mutex_;
  std::vector<Slot> slots_;
  // Every connection from its connect handler to its close (or its
  // closing by the server when the handshake failed).
  std::map<const mg_connection*, std::shared_ptr<Session>> live_;
};

}  // namespace sorvik::ws

#endif  // SORVIK_WEBSERVICE_WEB_SOCKET_SLOTS_H_
