// Fuzz target: the Accept-Encoding header by which SorvikWS chooses the
// coding of an API reply. The input is the header's value.
//
// The coding chosen must be one the header lists by name: "gzip" or
// "deflate" must occur in the text for that coding to be used.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "replies/ReplyCompression.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The web server hands over a text that ends at its first NUL.
  const std::string header(reinterpret_cast<const char*>(data), size);
  const sorvik::ws::ReplyEncoding encoding = sorvik::ws::ChooseReplyEncoding(header.c_str());
  const std::string text(header.c_str());
  if (encoding == sorvik::ws::ReplyEncoding::kGzip && text.find("gzip") == std::string::npos) std::abort();
  if (encoding == sorvik::ws::ReplyEncoding::kDeflate && text.find("deflate") == std::string::npos) std::abort();
  return 0;
}
