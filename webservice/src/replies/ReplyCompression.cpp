/*
 * Picks gzip or deflate from an Accept-Encoding list and compresses reply text with zlib at level
 * 1 into a buffer that belongs to the calling thread. ChooseReplyEncoding splits the header at
 * commas and each element's parameters at semicolons, then keeps the gzip or deflate with the best
 * quality. ReplyCompressor sizes that buffer by deflateBound for the whole text up front, so each
 * Add passes its part to deflate once without flushing, and Finish closes the stream in the same
 * buffer. TrimCompressionBuffer frees a buffer grown past 1 MiB.
 */
#include "replies/ReplyCompression.h"

#include <strings.h>
#include <zlib.h>

#include <climits>
#include <cstring>
#include <memory>
#include <new>

#include "platform/Debug.h"

namespace sorvik::ws {

namespace {

// Trims blanks and tabs only, the whitespace allowed around list elements and parameters.
std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Case-insensitive and exact: the lengths must be equal, so "qq" does not match "q".
bool SameName(std::string_view a, const char* b) {
  return a.size() == std::strlen(b) && strncasecmp(a.data(), b, a.size()) == 0;
}

// A quality value in thousandths: "0", "1", "0.5", "1.000"; -1 when malformed.
int QualityOf(std::string_view text) {
  // Each decimal adds its digit times a falling scale: "0.75" gives 700 + 50 = 750. The length
  // limit of 5 keeps the scale from reaching 0. "1.5" gives 1500 and is refused by the final
  // check.
  if (text.empty() || (text[0] != '0' && text[0] != '1')) return -1;
  int value = (text[0] - '0') * 1000;
  if (text.size() == 1) return value;
  if (text[1] != '.' || text.size() > 5) return -1;
  int scale = 100;
  for (const char c : text.substr(2)) {
    if (c < '0' || c > '9') return -1;
    value += (c - '0') * scale;
    scale /= 10;
  }
  return value > 1000 ? -1 : value;
}

// The quality of one list element ("name;q=0.5;other=x"); -1 when
// malformed.
int ElementQuality(std::string_view parameters) {
  // Starts at 1000, so an element with no q is fully accepted. A later q overrides an earlier one,
  // and parameters without '=' are skipped.
  int quality = 1000;
  while (!parameters.empty()) {
    const size_t end = parameters.find(';');
    const std::string_view parameter = Trimmed(parameters.substr(0, end));
    parameters = end == std::string_view::npos ? std::string_view() : parameters.substr(end + 1);
    const size_t equals = parameter.find('=');
    if (equals != std::string_view::npos && SameName(Trimmed(parameter.substr(0, equals)), "q")) {
      quality = QualityOf(Trimmed(parameter.substr(equals + 1)));
      if (quality < 0) return -1;
    }
  }
  return quality;
}

}  // namespace

ReplyEncoding ChooseReplyEncoding(const char* acceptEncoding) {
  if (acceptEncoding == nullptr) return ReplyEncoding::kNone;
  ReplyEncoding best = ReplyEncoding::kNone;
  // Only a strictly higher quality wins, so q=0 never selects a coding and the earlier element
  // keeps a tie. For "deflate;q=0.9, gzip;q=0.5" deflate gets 900 and gzip 500, so deflate is
  // chosen.
  int bestQuality = 0;
  std::string_view list(acceptEncoding);
  while (true) {
    const size_t comma = list.find(',');
    const std::string_view element = list.substr(0, comma);
    const size_t semicolon = element.find(';');
    const std::string_view name = Trimmed(element.substr(0, semicolon));
    const ReplyEncoding encoding = name == "gzip"      ? ReplyEncoding::kGzip
                                   : name == "deflate" ? ReplyEncoding::kDeflate
                                                       : ReplyEncoding::kNone;
    if (encoding != ReplyEncoding::kNone) {
      // A malformed quality gives -1, which never beats bestQuality, so that element is ignored.
      const int quality = semicolon == std::string_view::npos ? 1000 : ElementQuality(element.substr(semicolon + 1));
      if (quality > bestQuality) {
        best = encoding;
        bestQuality = quality;
      }
    }
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return best;
}

const char* EncodingName(ReplyEncoding encoding) {
  switch (encoding) {
    case ReplyEncoding::kGzip:
      return "gzip";
    case ReplyEncoding::kDeflate:
      return "deflate";
    case ReplyEncoding::kNone:
      break;
  }
  return "";
}

namespace {

// What a worker keeps between replies at most; larger buffers are freed by
// TrimCompressionBuffer.
constexpr size_t kKeptBuffer = size_t{1} << 20;

// One buffer per worker thread, reused from reply to reply. Its bytes are
// left uninitialised: pages the output never reaches cost no memory.
struct CompressionBuffer {
  std::unique_ptr<unsigned char[]> data;
  size_t size = 0;

  // The old buffer is freed before the larger one is allocated, so the thread never holds both.
  // new throws bad_alloc on failure, and the constructor catches it.
  unsigned char* Reserve(size_t needed) {
    if (size < needed) {
      data.reset();
      data.reset(new unsigned char[needed]);
      size = needed;
    }
    return data.get();
  }
};

// One per worker thread, which is why only one compressor at a time may run on a thread.
thread_local CompressionBuffer buffer;

}  // namespace

ReplyCompressor::ReplyCompressor(ReplyEncoding encoding, size_t total) {
  // As zlib defines windowBits, 31 means 15 window bits plus 16 for a gzip wrapper, and -15 means
  // raw deflate with no header.
  const int windowBits = encoding == ReplyEncoding::kGzip ? 31 : -15;
  // avail_in is an uInt, so a text above UINT_MAX is refused. Level 1 favours speed; memLevel 8 is
  // zlib's default.
  if (total > UINT_MAX || deflateInit2(&stream_, 1, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    platform::DebugOutput("zlib::deflateInit2() failed");
    return;
  }
  // Set before the buffer is reserved, so the destructor calls deflateEnd even when the
  // reservation fails.
  started_ = true;
  // Room for the whole stream, so every part goes through in one call.
  const uLong bound = deflateBound(&stream_, static_cast<uLong>(total));
  try {
    out_ = buffer.Reserve(bound);
  } catch (const std::bad_alloc&) {
    failed_ = true;
    return;
  }
  stream_.next_out = out_;
  stream_.avail_out = static_cast<uInt>(bound > UINT_MAX ? UINT_MAX : bound);
}

ReplyCompressor::~ReplyCompressor() {
  if (started_) deflateEnd(&stream_);
}

bool ReplyCompressor::Add(std::string_view part) {
  if (!started_ || failed_) return false;
  if (part.empty()) return true;
  stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(part.data()));
  stream_.avail_in = static_cast<uInt>(part.size());
  // With room for the whole output, deflate takes all the input in one call; leftover input counts
  // as failure, and failed_ then makes every later Add and Finish fail.
  failed_ = part.size() > UINT_MAX || deflate(&stream_, Z_NO_FLUSH) != Z_OK || stream_.avail_in != 0;
  return !failed_;
}

const unsigned char* ReplyCompressor::Finish(size_t* length) {
  if (!started_) return nullptr;
  // Z_STREAM_END comes only when all the output fitted in the buffer.
  if (failed_ || deflate(&stream_, Z_FINISH) != Z_STREAM_END) {
    platform::DebugOutput("zlib::deflate() failed");
    return nullptr;
  }
  *length = stream_.total_out;
  return out_;
}

const unsigned char* CompressReply(ReplyEncoding encoding, std::string_view text, size_t* length) {
  ReplyCompressor compressor(encoding, text.size());
  // Add's result can be ignored here: a failure sets failed_, which Finish reports.
  compressor.Add(text);
  return compressor.Finish(length);
}

void TrimCompressionBuffer() {
  // A buffer of 1 MiB or less is kept for reuse; a larger one is freed, and size goes back to 0 so
  // the next Reserve allocates afresh.
  if (buffer.size > kKeptBuffer) {
    buffer.data.reset();
    buffer.size = 0;
  }
}

}  // namespace sorvik::ws
