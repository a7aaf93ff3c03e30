#include "streaming/WebSocketFrames.h"

#include <algorithm>

namespace sorvik::ws {
namespace {

// Header bytes the frame needs, as far as the bytes so far tell.
size_t HeaderSize(const uint8_t* header, size_t have) {
  if (have < 2) return 2;
  const int length7 = header[1] & 0x7F;
  const size_t extended = length7 == 126 ? 2 : length7 == 127 ? 8 : 0;
  return 2 + extended + ((header[1] & 0x80) != 0 ? 4 : 0);
}

}  // namespace

bool FrameReceiver::Feed(const uint8_t* data, size_t size, FrameEvents& events) {
  size_t at = 0;
  while (!stopped_) {
    if (!inFrame_) {
      while (headerHave_ < HeaderSize(header_, headerHave_) && at < size) header_[headerHave_++] = data[at++];
      if (headerHave_ < HeaderSize(header_, headerHave_)) return true;
      if (!StartFrame(events)) return false;
      if (length_ == 0) {
        EndFrame(events);
        continue;
      }
    }
    if (at == size) return true;
    const size_t take = static_cast<size_t>(std::min<uint64_t>(size - at, length_ - received_));
    std::string* kept = keep_ == Keep::kText ? &text_ : keep_ == Keep::kControl ? &control_ : nullptr;
    if (kept != nullptr) {
      const size_t start = kept->size();
      kept->append(reinterpret_cast<const char*>(data + at), take);
      if (masked_) {
        for (size_t i = 0; i < take; ++i) (*kept)[start + i] ^= static_cast<char>(mask_[(received_ + i) & 3]);
      }
    }
    at += take;
    received_ += take;
    payloadBytes_ += take;
    if (received_ == length_) EndFrame(events);
  }
  return false;
}

bool FrameReceiver::StartFrame(FrameEvents& events) {
  const uint8_t* h = header_;
  fin_ = (h[0] & 0x80) != 0;
  opcode_ = h[0] & 0x0F;
  masked_ = (h[1] & 0x80) != 0;
  const int length7 = h[1] & 0x7F;
  size_t next = 2;
  if (length7 == 126) {
    length_ = (uint64_t{h[2]} << 8) | h[3];
    next = 4;
  } else if (length7 == 127) {
    length_ = 0;
    for (size_t i = 2; i < 10; ++i) length_ = (length_ << 8) | h[i];
    next = 10;
  } else {
    length_ = static_cast<uint64_t>(length7);
  }
  if (masked_) std::copy(h + next, h + next + 4, mask_);
  headerHave_ = 0;
  received_ = 0;
  inFrame_ = true;

  if ((h[0] & 0x70) != 0 || (length_ >> 63) != 0) {
    Stop();
    events.OnProtocolError();
    return false;
  }
  keep_ = Keep::kNothing;
  if (opcode_ >= kOpcodeClose) {
    // Control frames may come between the fragments of a message.
    if (!fin_ || length_ > kMaxControlPayload) {
      Stop();
      events.OnProtocolError();
      return false;
    }
    keep_ = Keep::kControl;
    control_.clear();
  } else if (opcode_ == kOpcodeText) {
    inText_ = false;
    text_.clear();
    if (length_ > maxText_) {
      Stop();
      events.OnTooBig({});
      return false;
    }
    inText_ = true;
    keep_ = Keep::kText;
  } else if (opcode_ == kOpcodeContinuation && inText_) {
    if (length_ > maxText_ - text_.size()) {
      Stop();
      inText_ = false;
      events.OnTooBig(text_);
      return false;
    }
    keep_ = Keep::kText;
  }
  return true;
}

void FrameReceiver::EndFrame(FrameEvents& events) {
  inFrame_ = false;
  switch (keep_) {
    case Keep::kText:
      if (fin_) {
        inText_ = false;
        const std::string text = std::move(text_);
        text_.clear();
        events.OnText(text);
      }
      break;
    case Keep::kControl:
      events.OnControl(opcode_, control_);
      break;
    case Keep::kNothing:
      if (opcode_ == kOpcodeBinary) events.OnBinary(length_);
      break;
  }
}

std::string EncodeFrameHeader(int opcode, uint64_t length) {
  std::string header;
  header.push_back(static_cast<char>(0x80 | (opcode & 0x0F)));
  if (length < 126) {
    header.push_back(static_cast<char>(length));
  } else if (length <= 0xFFFF) {
    header.push_back(static_cast<char>(126));
    header.push_back(static_cast<char>(length >> 8));
    header.push_back(static_cast<char>(length & 0xFF));
  } else {
    header.push_back(static_cast<char>(127));
    for (int shift = 56; shift >= 0; shift -= 8) header.push_back(static_cast<char>((length >> shift) & 0xFF));
  }
  return header;
}

}  // namespace sorvik::ws
