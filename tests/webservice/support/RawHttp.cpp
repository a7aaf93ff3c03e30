/*
 * Implements the plain-socket client. RawConnection opens a loopback TCP socket, and Send writes
 * every byte. ReadReply splits the incoming stream at the first blank line into head and body, and
 * uses the head's Content-Length to know when the body is complete. RawRequest and RawGet wrap one
 * connect, send and read. FormBody, UploadHead, UploadRequest and Chunk build multipart upload
 * requests by hand, either with a length or chunked.
 */
#include "RawHttp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace sorvik::test {
namespace {

using Clock = std::chrono::steady_clock;

// The length a head states, or nullopt.
std::optional<size_t> ContentLength(const RawReply& reply) {
  const auto value = reply.Header("Content-Length");
  if (!value) return std::nullopt;
  // A value that is not a number reads as 0, so the reply is taken as ending right after its head.
  return static_cast<size_t>(std::strtoull(value->c_str(), nullptr, 10));
}

}  // namespace

std::optional<std::string> RawReply::Header(const std::string& name) const {
  // The search starts after the first CRLF, so the status line is never read as a header.
  size_t at = head.find("\r\n");
  // Because head ends in "\r\n", reaching the last CRLF makes at + 2 equal head.size() and ends
  // the loop.
  while (at != std::string::npos && at + 2 < head.size()) {
    const size_t start = at + 2;
    const size_t end = head.find("\r\n", start);
    const std::string line = head.substr(start, end - start);
    const size_t colon = line.find(':');
    if (colon == name.size() && strncasecmp(line.c_str(), name.c_str(), name.size()) == 0) {
      const size_t value = line.find_first_not_of(' ', colon + 1);
      return value == std::string::npos ? std::string() : line.substr(value);
    }
    at = end;
  }
  return std::nullopt;
}

RawConnection::~RawConnection() {
  if (fd_ >= 0) close(fd_);
}

bool RawConnection::Connect(int port) {
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return connect(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
}

bool RawConnection::Send(std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL makes a closed peer return an error instead of raising SIGPIPE, which would end
    // the test process.
    const ssize_t n = send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

void RawConnection::ShutdownWrite() { shutdown(fd_, SHUT_WR); }

std::optional<RawReply> RawConnection::ReadReply(std::chrono::milliseconds deadline) {
  const auto until = Clock::now() + deadline;
  std::string data;
  std::optional<RawReply> reply;
  while (true) {
    if (!reply) {
      const size_t end = data.find("\r\n\r\n");
      if (end != std::string::npos) {
        reply = RawReply{};
        // The head keeps the last header's CRLF (end + 2), so every line ends in "\r\n" as Header
        // expects. The erase of end + 4 also drops the blank line.
        reply->head = data.substr(0, end + 2);
        // The status is the number after the first space: "HTTP/1.1 404 Not Found" gives 404.
        reply->status = std::atoi(reply->head.c_str() + reply->head.find(' ') + 1);
        data.erase(0, end + 4);
      }
    }
    if (reply) {
      const auto length = ContentLength(*reply);
      // Bytes past the stated length are dropped with data.
      if (length && data.size() >= *length) {
        reply->body = data.substr(0, *length);
        return reply;
      }
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    pollfd p{fd_, POLLIN, 0};
    // The time left is worked out again on each pass. A poll timeout or error ends the reading,
    // just as an end of stream does.
    if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) break;
    char chunk[65536];
    const ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) break;
    data.append(chunk, static_cast<size_t>(n));
  }
  // Without a usable Content-Length, the body is whatever arrived before close or deadline. With
  // no complete head, reply stays nullopt.
  if (reply) reply->body = data;
  return reply;
}

std::optional<RawReply> RawRequest(int port, std::string_view request) {
  RawConnection c;
  if (!c.Connect(port) || !c.Send(request)) return std::nullopt;
  return c.ReadReply();
}

std::optional<RawReply> RawGet(int port, const std::string& path) {
  // "Connection: close" lets the server end the stream, which ends a reply that has no
  // Content-Length.
  return RawRequest(port, "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
}

std::string FormBody(const std::vector<FormPart>& parts) {
  std::string body;
  for (const auto& part : parts) {
    body += std::string("--") + kBoundary + "\r\nContent-Disposition: form-data; name=\"" + part.name + "\"";
    // Only a file part gets a filename and a Content-Type. A plain field carries the name alone.
    if (part.fileName) body += "; filename=\"" + *part.fileName + "\"\r\nContent-Type: application/octet-stream";
    body += "\r\n\r\n" + part.data + "\r\n";
  }
  // The final delimiter carries the trailing "--" that closes the form.
  return body + "--" + kBoundary + "--\r\n";
}

std::string UploadHead(std::optional<size_t> contentLength) {
  std::string head = "POST /FileUpload HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
  head += std::string("Content-Type: multipart/form-data; boundary=") + kBoundary + "\r\n";
  head += contentLength ? "Content-Length: " + std::to_string(*contentLength) + "\r\n"
                        : std::string("Transfer-Encoding: chunked\r\n");
  return head + "\r\n";
}

std::string UploadRequest(const std::vector<FormPart>& parts) {
  const std::string body = FormBody(parts);
  return UploadHead(body.size()) + body;
}

std::string Chunk(std::string_view bytes) {
  char size[32];
  // The chunk size is written in hex: 300 bytes give "12c\r\n".
  std::snprintf(size, sizeof size, "%zx\r\n", bytes.size());
  return size + std::string(bytes) + "\r\n";
}

}  // namespace sorvik::test
