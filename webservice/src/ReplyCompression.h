// Compression of API replies by the client's "Accept-Encoding".
//
// Thread-safety: ChooseReplyEncoding is pure. CompressReply uses a buffer
// owned by the calling thread (kept and reused for the thread's later
// replies, grown when a reply needs more, never shrunk).
#ifndef SORVIK_WEBSERVICE_REPLY_COMPRESSION_H_
#define SORVIK_WEBSERVICE_REPLY_COMPRESSION_H_

#include <cstddef>
#include <string_view>

namespace sorvik::ws {

enum class ReplyEncoding { kNone, kGzip, kDeflate };

// By plain case-sensitive substring search of the header text (null when
// the header is absent): gzip or deflate when only that one occurs, the one
// occurring first when both do, none otherwise. Quality values and other
// tokens are not interpreted.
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

}  // namespace sorvik::ws

#endif  // SORVIK_WEBSERVICE_REPLY_COMPRESSION_H_
