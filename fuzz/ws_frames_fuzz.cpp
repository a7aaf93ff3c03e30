// Fuzz target: the frames a WebSocket client sends to SorvikWS, taken apart
// by FrameReceiver on the web server's worker thread. The first input byte
// sets the piece size in which the rest is fed (as a socket may split it);
// the body runs on a thread with the stack size of the server's workers
// (the packaged CivetWeb gives them 100 KiB, measured with
// pthread_getattr_np in a handler, whatever the process's default).
//
// Whatever the bytes and however they are split: a text message handed on
// is at most the cap, a control payload at most 125 bytes, the receiver
// stops for good after a refusal and counts no more payload than it was
// given, and the events are the same as when the input comes in one piece.
#include <pthread.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "streaming/WebSocketFrames.h"

namespace {

using sorvik::ws::FrameReceiver;

constexpr size_t kCap = 4096;
// The stack of the packaged server's worker threads.
constexpr size_t kWorkerStack = 102400;

// Every event as a line of text, to compare two feeds.
class Recorder : public sorvik::ws::FrameEvents {
 public:
  void OnText(std::string_view text) override {
    if (text.size() > kCap) std::abort();
    log += "text " + std::string(text) + "\n";
  }
  void OnBinary(uint64_t length) override { log += "binary " + std::to_string(length) + "\n"; }
  void OnControl(int opcode, std::string_view payload) override {
    if (payload.size() > sorvik::ws::kMaxControlPayload) std::abort();
    log += "control " + std::to_string(opcode) + " " + std::string(payload) + "\n";
  }
  void OnTooBig(std::string_view start) override {
    if (start.size() > kCap) std::abort();
    log += "too big\n";
  }
  void OnFailure(int closeStatus) override { log += "failure " + std::to_string(closeStatus) + "\n"; }

  std::string log;
};

std::string Feed(const uint8_t* data, size_t size, size_t piece) {
  FrameReceiver receiver(kCap);
  Recorder events;
  bool stopped = false;
  for (size_t at = 0; at < size; at += piece) {
    const size_t n = std::min(piece, size - at);
    const bool going = receiver.Feed(data + at, n, events);
    if (stopped && going) std::abort();
    stopped = !going;
    if (stopped != receiver.Stopped()) std::abort();
    if (receiver.PayloadBytes() > at + n) std::abort();
  }
  return events.log;
}

struct Input {
  const uint8_t* data;
  size_t size;
};

void* Run(void* argument) {
  const Input& in = *static_cast<const Input*>(argument);
  if (in.size == 0) return nullptr;
  const size_t piece = static_cast<size_t>(in.data[0]) + 1;
  if (Feed(in.data + 1, in.size - 1, piece) != Feed(in.data + 1, in.size - 1, in.size)) std::abort();
  return nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input input{data, size};
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  if (pthread_attr_setstacksize(&attributes, kWorkerStack) != 0) std::abort();
  pthread_t thread;
  if (pthread_create(&thread, &attributes, Run, &input) != 0) std::abort();
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attributes);
  return 0;
}
