/*
 * Compresses API replies with zlib into a buffer owned by each worker thread. ChooseReplyEncoding
 * picks gzip or deflate from the Accept-Encoding text, and EncodingName gives the matching header
 * value. CompressReply feeds one or more text pieces into a buffer grown to deflateBound, so the
 * whole stream fits at once. The returned bytes stay valid only until the same thread compresses
 * again or calls TrimCompressionBuffer.
 */
#include "ReplyCompression.h"

#include <zlib.h>

#include <climits>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "platform/Debug.h"

namespace sorvik::ws {

ReplyEncoding ChooseReplyEncoding(const char* acceptEncoding) {
  if (acceptEncoding == nullptr) return ReplyEncoding::kNone;
  const char* gzip = std::strstr(acceptEncoding, "gzip");
  const char* deflate = std::strstr(acceptEncoding, "deflate");
  // The earlier match wins: for "deflate, gzip" deflate is found at offset 0 and gzip at 9, so
  // deflate is chosen.
  if (gzip != nullptr && (deflate == nullptr || gzip < deflate)) return ReplyEncoding::kGzip;
  if (deflate != nullptr) return ReplyEncoding::kDeflate;
  return ReplyEncoding::kNone;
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

  // Only grows: a request no larger than the current size returns the existing bytes, whose old
  // contents are never cleared.
  unsigned char* Reserve(size_t needed) {
    if (size < needed) {
      data.reset();
      data.reset(new unsigned char[needed]);
      size = needed;
    }
    return data.get();
  }
};

thread_local CompressionBuffer buffer;

}  // namespace

const unsigned char* CompressReply(ReplyEncoding encoding, std::string_view text, size_t* length) {
  return CompressReply(encoding, std::vector<std::string_view>{text}, length);
}

const unsigned char* CompressReply(ReplyEncoding encoding, const std::vector<std::string_view>& pieces,
                                   size_t* length) {
  size_t total = 0;
  for (const std::string_view piece : pieces) total += piece.size();
  z_stream stream{};
  // zlib convention: 15 + 16 = 31 selects the gzip wrapper, and -15 selects raw deflate with no
  // zlib header or trailer.
  const int windowBits = encoding == ReplyEncoding::kGzip ? 31 : -15;
  // avail_in is a uInt, so a total above UINT_MAX is refused before any piece is fed.
  if (total > UINT_MAX || deflateInit2(&stream, 1, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    platform::DebugOutput("zlib::deflateInit2() failed");
    return nullptr;
  }
  // Room for the whole stream, so every piece goes through in one call.
  const uLong bound = deflateBound(&stream, static_cast<uLong>(total));
  unsigned char* out = nullptr;
  try {
    out = buffer.Reserve(bound);
  } catch (const std::bad_alloc&) {
    deflateEnd(&stream);
    platform::DebugOutput("zlib::deflate() failed");
    return nullptr;
  }
  stream.next_out = out;
  stream.avail_out = static_cast<uInt>(bound > UINT_MAX ? UINT_MAX : bound);
  int result = Z_OK;
  for (size_t i = 0; i < pieces.size() && result == Z_OK; ++i) {
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(pieces[i].data()));
    stream.avail_in = static_cast<uInt>(pieces[i].size());
    result = deflate(&stream, Z_NO_FLUSH);
    // An empty piece leaves deflate no progress to make, which zlib reports as Z_BUF_ERROR; that
    // is harmless here.
    if (result == Z_BUF_ERROR && pieces[i].empty()) result = Z_OK;
    // With room for the whole bound, every piece must be consumed; input left over means the
    // output ran out.
    if (stream.avail_in != 0) result = Z_BUF_ERROR;
  }
  if (result == Z_OK) result = deflate(&stream, Z_FINISH);
  const size_t produced = stream.total_out;
  deflateEnd(&stream);
  if (result != Z_STREAM_END) {
    platform::DebugOutput("zlib::deflate() failed");
    return nullptr;
  }
  *length = produced;
  return out;
}

// Called between replies; a buffer of 1 MiB or less is kept for the thread's next reply.
void TrimCompressionBuffer() {
  if (buffer.size > kKeptBuffer) {
    buffer.data.reset();
    buffer.size = 0;
  }
}

}  // namespace sorvik::ws
