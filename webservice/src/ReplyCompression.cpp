#include "ReplyCompression.h"

#include <zlib.h>

#include <climits>
#include <cstring>
#include <vector>

#include "platform/Debug.h"

namespace sorvik::ws {

ReplyEncoding ChooseReplyEncoding(const char* acceptEncoding) {
  if (acceptEncoding == nullptr) return ReplyEncoding::kNone;
  const char* gzip = std::strstr(acceptEncoding, "gzip");
  const char* deflate = std::strstr(acceptEncoding, "deflate");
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

const unsigned char* CompressReply(ReplyEncoding encoding, std::string_view text, size_t* length) {
  // One buffer per worker thread, reused from reply to reply.
  thread_local std::vector<unsigned char> buffer;

  z_stream stream{};
  const int windowBits = encoding == ReplyEncoding::kGzip ? 31 : -15;
  if (text.size() > UINT_MAX || deflateInit2(&stream, 1, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    platform::DebugOutput("zlib::deflateInit2() failed");
    return nullptr;
  }
  const uLong bound = deflateBound(&stream, static_cast<uLong>(text.size()));
  if (buffer.size() < bound) buffer.resize(bound);
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.avail_in = static_cast<uInt>(text.size());
  stream.next_out = buffer.data();
  stream.avail_out = static_cast<uInt>(bound > UINT_MAX ? UINT_MAX : bound);
  const int result = deflate(&stream, Z_FINISH);
  const size_t produced = stream.total_out;
  deflateEnd(&stream);
  if (result != Z_STREAM_END) {
    platform::DebugOutput("zlib::deflate() failed");
    return nullptr;
  }
  *length = produced;
  return buffer.data();
}

}  // namespace sorvik::ws
