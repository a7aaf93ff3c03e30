/*
 * Checks each request path before CivetWeb handles it. GuardRequestPath runs RequestPathAllowed
 * inside GuardedRequest and answers 400 when the path is refused.
 */
#include "guards/RequestPathGuard.h"

#include <civetweb.h>

#include "replies/ReplyBody.h"
#include "server/CallbackGuard.h"

namespace sorvik::ws {
namespace {

constexpr const char* kOrigin = "SorvikWS::RequestPathGuard";

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

}  // namespace

bool RequestPathAllowed(std::string_view path) {
  int depth = 0;
  size_t start = 0;
  // Runs up to and including the end, so the last segment is visited. "/a/../../b" refuses at the
  // second "..", where depth drops from 0 to -1.
  while (start <= path.size()) {
    size_t end = start;
    while (end < path.size() && !IsSeparator(path[end])) {
      const auto c = static_cast<unsigned char>(path[end]);
      // Separators end a segment before this test, so only characters inside segments are checked.
      if (c < 0x20 || c == 0x7F) return false;
      ++end;
    }
    const std::string_view segment = path.substr(start, end - start);
    if (segment == "..") {
      if (--depth < 0) return false;
    } else if (!segment.empty() && segment != ".") {
      ++depth;
    }
    start = end + 1;
  }
  return true;
}

int GuardRequestPath(mg_connection* conn) {
  // A guard that fails refuses rather than lets the request through.
  return GuardedRequest(kOrigin, conn, [&] {
    const mg_request_info* request = mg_get_request_info(conn);
    if (request == nullptr || request->local_uri_raw == nullptr) return 0;
    return RequestPathAllowed(request->local_uri_raw) ? 0 : SendRefusal(conn, 400, "Bad Request");
  });
}

}  // namespace sorvik::ws
