// The WebSocket frames of SorvikWS's streaming connections: what a client
// sends, taken apart as it arrives, and the header of what the server
// sends.
//
// FrameReceiver is fed the bytes of one connection in whatever pieces the
// socket gives them and tells its FrameEvents what they held. It never
// holds more than one text message of at most `maxTextBytes` and one
// control payload of at most 125 bytes: a frame's announced length is
// checked as soon as its header is complete, before any of its payload has
// come, so a frame announced too long ends the connection at once however
// much of it follows (or never does). Binary messages are passed over as
// they arrive without being kept.
//
//   text (1)          a message of a text frame and continuation frames;
//                     whole, to OnText, when it ends
//   binary (2)        the same, passed over: OnBinary with its length once
//                     it has ended
//   close (8)         OnControl with the payload: empty, or a status a
//                     client may send and a UTF-8 reason
//   ping, pong        OnControl with the payload (at most 125 bytes)
// A text message longer than `maxTextBytes` (announced by one frame or by
// the fragments so far) gives OnTooBig. The frames a server must fail the
// connection on give OnFailure with the status to close with:
//   1002  an unmasked frame, reserved bits, a reserved opcode (3-7, 11-15),
//         a length with its top bit set, a control frame that is
//         fragmented or longer than 125 bytes, a continuation with no
//         message open, a text or binary frame while a message is open, a
//         close payload of 1 byte or with a status no endpoint may send
//   1007  a text message, or a close reason, that is not UTF-8
// After OnTooBig or OnFailure the receiver takes nothing more.
//
// Thread-safety: a FrameReceiver belongs to the one thread that reads its
// connection; EncodeFrameHeader and the checks are pure functions.
#ifndef SORVIK_WEBSERVICE_WEB_SOCKET_FRAMES_H_
#define SORVIK_WEBSERVICE_WEB_SOCKET_FRAMES_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace sorvik::ws {

inline constexpr int kOpcodeContinuation = 0;
inline constexpr int kOpcodeText = 1;
inline constexpr int kOpcodeBinary = 2;
inline constexpr int kOpcodeClose = 8;
inline constexpr int kOpcodePing = 9;
inline constexpr int kOpcodePong = 10;
inline constexpr size_t kMaxControlPayload = 125;
inline constexpr int kCloseStatusProtocolError = 1002;
inline constexpr int kCloseStatusInvalidData = 1007;

// True when `text` is UTF-8 (no overlong form, surrogate or value above
// U+10FFFF).
bool IsUtf8(std::string_view text);
// True when a client may send close status `status`: 1000-1003, 1007-1014
// and 3000-4999.
bool IsSendableCloseStatus(int status);

class FrameEvents {
 public:
  virtual ~FrameEvents() = default;
  // A whole text message (at most the receiver's cap).
  virtual void OnText(std::string_view text) = 0;
  // A binary frame of `length` payload bytes has passed (not kept).
  virtual void OnBinary(uint64_t length) = 0;
  // A close, ping or pong frame.
  virtual void OnControl(int opcode, std::string_view payload) = 0;
  // A text message longer than the cap; `start` is what came of it (may be
  // empty).
  virtual void OnTooBig(std::string_view start) = 0;
  // A frame the connection must fail on; `closeStatus` is 1002 or 1007.
  virtual void OnFailure(int closeStatus) = 0;
};

class FrameReceiver {
 public:
  explicit FrameReceiver(size_t maxTextBytes) : maxText_(maxTextBytes) {}
  FrameReceiver(const FrameReceiver&) = delete;
  FrameReceiver& operator=(const FrameReceiver&) = delete;

  // Takes `size` bytes of the connection, in order, and reports what they
  // complete to `events`. Returns false once the receiver has stopped
  // (after OnTooBig or OnFailure); it then takes no more bytes.
  bool Feed(const uint8_t* data, size_t size, FrameEvents& events);

  // Payload bytes of all frames so far (what has arrived of them).
  uint64_t PayloadBytes() const { return payloadBytes_; }
  // True once the receiver has stopped.
  bool Stopped() const { return stopped_; }

 private:
  enum class Keep { kText, kControl, kNothing };

  // Header bytes in header_ are complete: checks the frame and sets up its
  // payload. False when the receiver stopped.
  bool StartFrame(FrameEvents& events);
  // The current frame's payload is complete.
  void EndFrame(FrameEvents& events);
  void Stop() { stopped_ = true; }
  void Fail(FrameEvents& events, int closeStatus) {
    Stop();
    events.OnFailure(closeStatus);
  }

  const size_t maxText_;
  bool stopped_ = false;
  uint64_t payloadBytes_ = 0;

  uint8_t header_[14] = {};
  size_t headerHave_ = 0;
  bool inFrame_ = false;

  // The frame whose payload is arriving.
  int opcode_ = 0;
  bool fin_ = false;
  bool masked_ = false;
  uint8_t mask_[4] = {};
  uint64_t length_ = 0;
  uint64_t received_ = 0;
  Keep keep_ = Keep::kNothing;

  // The data message whose fragments are arriving.
  enum class Message { kNone, kText, kBinary };
  Message message_ = Message::kNone;
  uint64_t binaryLength_ = 0;
  std::string text_;
  std::string control_;
};

// The header of an unmasked, final server frame of `opcode` carrying
// `length` payload bytes (2, 4 or 10 bytes).
std::string EncodeFrameHeader(int opcode, uint64_t length);

}  // namespace sorvik::ws

#endif  // SORVIK_WEBSERVICE_WEB_SOCKET_FRAMES_H_
