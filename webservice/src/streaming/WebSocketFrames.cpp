/*
 * Takes incoming WebSocket bytes apart frame by frame, as a state machine that resumes across
 * calls. Feed gathers header bytes into header_ over as many calls as needed. StartFrame decodes
 * and checks the header and decides what of the payload to keep. Feed then unmasks and stores, or
 * skips, payload bytes, and EndFrame passes a finished control frame or message to FrameEvents.
 * The message state (message_, text_, binaryLength_) spans frames so control frames can come
 * between fragments; StartFrame resets the per-frame fields.
 */
#include "streaming/WebSocketFrames.h"

#include <algorithm>

namespace sorvik::ws {
namespace {

// Header bytes the frame needs, as far as the bytes so far tell.
size_t HeaderSize(const uint8_t* header, size_t have) {
  // The second byte decides the rest: 0xFE (mask set, length 126) needs 2 + 2 + 4 = 8 bytes. The
  // most is 14, the size of header_.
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
      // An incomplete header stays in header_ for the next Feed.
      if (headerHave_ < HeaderSize(header_, headerHave_)) return true;
      if (!StartFrame(events)) return false;
      // A frame with no payload ends at once. The loop then starts the next header, or returns
      // when the input is used up.
      if (length_ == 0) {
        EndFrame(events);
        continue;
      }
    }
    if (at == size) return true;
    // Bounded by both the input left and the payload left, so no byte of the next frame is taken.
    const size_t take = static_cast<size_t>(std::min<uint64_t>(size - at, length_ - received_));
    // Binary payload is counted but not stored.
    std::string* kept = keep_ == Keep::kText ? &text_ : keep_ == Keep::kControl ? &control_ : nullptr;
    if (kept != nullptr) {
      const size_t start = kept->size();
      kept->append(reinterpret_cast<const char*>(data + at), take);
      if (masked_) {
        // The mask index counts from the start of the frame's payload, so unmasking resumes across
        // Feed calls: with 5 bytes received, the next byte uses mask_[1].
        for (size_t i = 0; i < take; ++i) (*kept)[start + i] ^= static_cast<char>(mask_[(received_ + i) & 3]);
      }
    }
    at += take;
    received_ += take;
    payloadBytes_ += take;
    if (received_ == length_) EndFrame(events);
  }
  // Reached only once stopped, whether before or during this call.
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
  // The 4 mask bytes follow the length bytes, at offset 2, 4 or 10.
  if (masked_) std::copy(h + next, h + next + 4, mask_);
  // Cleared so the next frame's header is gathered from the start.
  headerHave_ = 0;
  received_ = 0;
  inFrame_ = true;
  keep_ = Keep::kNothing;

  // 0x70 covers the three reserved bits.
  if ((h[0] & 0x70) != 0 || (length_ >> 63) != 0 || !masked_) {
    Fail(events, kCloseStatusProtocolError);
    return false;
  }
  switch (opcode_) {
    case kOpcodeClose:
    case kOpcodePing:
    case kOpcodePong:
      // Control frames may come between the fragments of a message.
      if (!fin_ || length_ > kMaxControlPayload || (opcode_ == kOpcodeClose && length_ == 1)) {
        Fail(events, kCloseStatusProtocolError);
        return false;
      }
      keep_ = Keep::kControl;
      control_.clear();
      return true;
    case kOpcodeText:
    case kOpcodeBinary:
      if (message_ != Message::kNone) {
        Fail(events, kCloseStatusProtocolError);
        return false;
      }
      message_ = opcode_ == kOpcodeText ? Message::kText : Message::kBinary;
      text_.clear();
      binaryLength_ = 0;
      break;
    case kOpcodeContinuation:
      if (message_ == Message::kNone) {
        Fail(events, kCloseStatusProtocolError);
        return false;
      }
      break;
    default:
      Fail(events, kCloseStatusProtocolError);
      return false;
  }
  if (message_ == Message::kText) {
    // Compared with the room left, which cannot underflow because text_ never exceeds maxText_.
    // With a cap of 4096 and 4000 bytes held, a 100-byte fragment exceeds the 96 left.
    if (length_ > maxText_ - text_.size()) {
      // Stopped before OnTooBig, so the receiver takes nothing more even if the handler calls
      // Feed.
      Stop();
      message_ = Message::kNone;
      events.OnTooBig(text_);
      return false;
    }
    keep_ = Keep::kText;
  }
  return true;
}

void FrameReceiver::EndFrame(FrameEvents& events) {
  inFrame_ = false;
  if (keep_ == Keep::kControl) {
    if (opcode_ == kOpcodeClose && !control_.empty()) {
      // The status is the first two payload bytes, high byte first. A nonempty close payload has
      // at least two, since StartFrame refused a 1-byte one.
      const int status = (static_cast<uint8_t>(control_[0]) << 8) | static_cast<uint8_t>(control_[1]);
      if (!IsSendableCloseStatus(status)) return Fail(events, kCloseStatusProtocolError);
      if (!IsUtf8(std::string_view(control_).substr(2))) return Fail(events, kCloseStatusInvalidData);
    }
    events.OnControl(opcode_, control_);
    return;
  }
  // Binary fragments add their lengths, so OnBinary reports the whole message.
  if (message_ == Message::kBinary) binaryLength_ += length_;
  if (!fin_) return;
  const Message ended = message_;
  message_ = Message::kNone;
  if (ended == Message::kBinary) {
    events.OnBinary(binaryLength_);
    return;
  }
  // Moved out and cleared, so text_ is known to be empty before OnText runs.
  const std::string text = std::move(text_);
  text_.clear();
  if (!IsUtf8(text)) return Fail(events, kCloseStatusInvalidData);
  events.OnText(text);
}

bool IsUtf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<uint8_t>(text[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t more;
    uint32_t value;
    uint32_t least;
    if ((c & 0xE0) == 0xC0) {
      more = 1, value = c & 0x1F, least = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      more = 2, value = c & 0x0F, least = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      more = 3, value = c & 0x07, least = 0x10000;
    } else {
      return false;
    }
    // The count text.size() - i includes the lead byte, so it must exceed more. For E2 82 at the
    // end, 2 is not above 2, so the sequence is refused.
    if (text.size() - i <= more) return false;
    for (size_t k = 1; k <= more; ++k) {
      const auto next = static_cast<uint8_t>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      value = (value << 6) | (next & 0x3F);
    }
    // Refuses overlong forms (C0 80 decodes to 0, below 0x80), surrogates, and values above
    // U+10FFFF such as F4 90 80 80.
    if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return false;
    i += more + 1;
  }
  return true;
}

bool IsSendableCloseStatus(int status) {
  // For example, 1005 and 1015 give false.
  return (status >= 1000 && status <= 1003) || (status >= 1007 && status <= 1014) ||
         (status >= 3000 && status <= 4999);
}

std::string EncodeFrameHeader(int opcode, uint64_t length) {
  std::string header;
  // 0x80 sets FIN. No length byte below sets the mask bit, so the frame goes out unmasked.
  header.push_back(static_cast<char>(0x80 | (opcode & 0x0F)));
  // A length of 300 gives 126, then 0x01 0x2C; 70000 gives 127, then eight bytes, high byte first.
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
