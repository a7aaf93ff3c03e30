// Inflates a compressed reply for the tests (zlib): windowBits 31 reads a
// gzip stream, -15 a raw deflate stream, 15 a zlib stream.
#ifndef SORVIK_TESTS_WEBSERVICE_CORE_INFLATE_H_
#define SORVIK_TESTS_WEBSERVICE_CORE_INFLATE_H_

#include <zlib.h>

#include <cstddef>
#include <string>

namespace sorvik::test {

// The inflated bytes. *ok tells whether the whole input was one complete
// stream of that kind.
inline std::string Inflate(const void* data, size_t length, int windowBits, bool* ok) {
  z_stream s{};
  *ok = inflateInit2(&s, windowBits) == Z_OK;
  if (!*ok) return {};
  std::string out;
  s.next_in = static_cast<Bytef*>(const_cast<void*>(data));
  s.avail_in = static_cast<uInt>(length);
  int result = Z_OK;
  while (result == Z_OK) {
    out.resize(out.size() + (size_t{1} << 20));
    s.next_out = reinterpret_cast<Bytef*>(out.data() + s.total_out);
    s.avail_out = static_cast<uInt>(out.size() - s.total_out);
    result = inflate(&s, Z_NO_FLUSH);
  }
  *ok = result == Z_STREAM_END && s.avail_in == 0;
  out.resize(s.total_out);
  inflateEnd(&s);
  return out;
}

inline std::string Inflate(const std::string& data, int windowBits, bool* ok) {
  return Inflate(data.data(), data.size(), windowBits, ok);
}

}  // namespace sorvik::test

#endif  // SORVIK_TESTS_WEBSERVICE_CORE_INFLATE_H_
