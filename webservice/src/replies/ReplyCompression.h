// Compression of API replies by the client's "Accept-Encoding".
//
// Thread-safety: ChooseReplyEncoding is pure. CompressReply uses a buffer
// owned by the calling thread (kept and reused for the thread's later
// replies, grown when a reply needs more; TrimCompressionBuffer gives a
// large one back).
#ifndef SORVIK_WEBSERVICE_REPLY_COMPRESSION_H_
#define SORVIK_WEBSERVICE_REPLY_COMPRESSION_H_

#include <zlib.h>

#include <cstddef>
#include <string_view>

namespace sorvik::ws {

enum class ReplyEncoding { kNone, kGzip, kDeflate };

// The coding of a reply to a client that sent `acceptEncoding` (null when
// the header is absent): of the list elements "gzip" and "deflate" (exactly
// so, in lower case), the one with the highest quality value, the
// earlier one when both have the same; none when neither is listed with a
// quality above 0. A quality is "q=" with a number from 0 to 1 (up to three
// decimals; 1 when absent); an element whose quality is malformed is
// ignored, as are other codings, "identity" and "*".
ReplyEncoding ChooseReplyEncoding(const char* acceptEncoding);

// "gzip" or "deflate" (the Content-Encoding value); "" for kNone.
const char* EncodingName(ReplyEncoding encoding);

// Compresses `text` at level 1: gzip wrapper for kGzip, raw deflate without
// header for kDeflate. On success returns the compressed bytes (in the
// calling thread's buffer, valid until its next call) and stores their
// count in *length. On failure writes "zlib::deflateInit2() failed" or
// "zlib::deflate() failed" to the diagnostics and returns null.
// REQUIRES: encoding is not kNone.
const unsigned char* CompressReply(ReplyEncoding encoding, std::string_view text, size_t* length);

// CompressReply of a text handed over in parts as they are made: the
// output is the same whatever the parts. Uses the calling thread's buffer
// as CompressReply does; one compressor at a time per thread.
class ReplyCompressor {
 public:
  // Starts a stream for a text of `total` bytes; when it cannot, writes
  // "zlib::deflateInit2() failed" to the diagnostics and Finish fails.
  // REQUIRES: encoding is not kNone.
  ReplyCompressor(ReplyEncoding encoding, size_t total);
  ~ReplyCompressor();
  ReplyCompressor(const ReplyCompressor&) = delete;
  ReplyCompressor& operator=(const ReplyCompressor&) = delete;

  // Compresses the next part; false when the stream has failed.
  bool Add(std::string_view part);

  // Ends the stream: the compressed bytes (valid until the thread's next
  // compression) with their count in *length; null when it failed, after
  // "zlib::deflate() failed" to the diagnostics (unless it never started).
  const unsigned char* Finish(size_t* length);

 private:
  z_stream stream_{};
  unsigned char* out_ = nullptr;
  bool started_ = false;
  bool failed_ = false;
};

// Frees the calling thread's buffer when a large reply has grown it beyond
// what small replies need; the next call allocates what it needs.
void TrimCompressionBuffer();

}  // namespace sorvik::ws

#endif  // SORVIK_WEBSERVICE_REPLY_COMPRESSION_H_
