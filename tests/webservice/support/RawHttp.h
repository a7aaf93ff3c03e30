// A plain-socket HTTP/1.1 client for the page tests: requests sent byte for
// byte as the test writes them (paths never normalised, form bodies built
// here with any file name, bodies cut off or sent in pieces), and the reply
// read whole.
//
// Not thread-safe: one thread per connection.
#ifndef SORVIK_TESTS_WEBSERVICE_PAGES_RAW_HTTP_H_
#define SORVIK_TESTS_WEBSERVICE_PAGES_RAW_HTTP_H_

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sorvik::test {

struct RawReply {
  int status = 0;
  std::string head;  // status line and header lines, each ending "\r\n"
  std::string body;

  // Value of the first header `name` (case-insensitive), or nullopt.
  std::optional<std::string> Header(const std::string& name) const;
};

class RawConnection {
 public:
  RawConnection() = default;
  ~RawConnection();
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  // Connects to 127.0.0.1:`port`.
  bool Connect(int port);
  // Sends all of `bytes`; false when the peer stopped taking them.
  bool Send(std::string_view bytes);
  // Ends what the test sends; the reply can still be read.
  void ShutdownWrite();
  // Reads one reply: the head, then Content-Length bytes, or up to the end
  // of the connection without one. Nullopt when no whole head arrived.
  std::optional<RawReply> ReadReply(std::chrono::milliseconds deadline = std::chrono::seconds(20));

 private:
  int fd_ = -1;
};

// Sends `request` on a new connection and reads the reply.
std::optional<RawReply> RawRequest(int port, std::string_view request);

// GET of `path` exactly as given.
std::optional<RawReply> RawGet(int port, const std::string& path);

// One part of a multipart form; a part without a file name is a plain field.
struct FormPart {
  std::string name;
  std::optional<std::string> fileName;
  std::string data;
};

inline constexpr const char* kBoundary = "----sorvik-test-boundary-7d3f";

// The multipart body of `parts` with kBoundary.
std::string FormBody(const std::vector<FormPart>& parts);

// The head of a POST of a multipart form to "/FileUpload": with a
// Content-Length of `contentLength`, or chunked when it is nullopt.
std::string UploadHead(std::optional<size_t> contentLength);

// A POST of FormBody(parts) with its length.
std::string UploadRequest(const std::vector<FormPart>& parts);

// `bytes` as one chunk of a chunked body.
std::string Chunk(std::string_view bytes);
inline constexpr const char* kLastChunk = "0\r\n\r\n";

}  // namespace sorvik::test

#endif  // SORVIK_TESTS_WEBSERVICE_PAGES_RAW_HTTP_H_
