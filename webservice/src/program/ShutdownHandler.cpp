#include "program/ShutdownHandler.h"

#include <civetweb.h>

#include <atomic>
#include <ctime>

#include "replies/ReplyBody.h"

namespace sorvik::ws {
namespace {

std::atomic<bool> g_shutdownRequested{false};

}  // namespace

bool ShutdownRequested() { return g_shutdownRequested.load(); }

void RequestShutdown() { g_shutdownRequested.store(true); }

bool ConstantTimeEquals(const std::string& a, const std::string& b) {
  // Every byte of the longer text is visited whatever the contents.
  const size_t n = a.size() > b.size() ? a.size() : b.size();
  unsigned char diff = a.size() == b.size() ? 0 : 1;
  for (size_t i = 0; i < n; ++i) {
    const unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
    const unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
    diff = static_cast<unsigned char>(diff | (x ^ y));
  }
  return diff == 0;
}

bool ShutdownUrl::Matches(const char* decodedPath) const {
  return decodedPath != nullptr && ConstantTimeEquals(path_, decodedPath);
}

int HandleShutdownRequest(mg_connection* conn, void* cbdata) {
  const auto* url = static_cast<const ShutdownUrl*>(cbdata);
  const mg_request_info* request = mg_get_request_info(conn);
  if (url == nullptr || request == nullptr || !url->Matches(request->local_uri)) {
    // Answered here rather than handed back: the packaged server checks the
    // credentials of a handed-back request a second time and leaks the
    // first check's user name.
    return SendError(conn, 404, "File not found");
  }
  if (const int refused = RefuseOtherMethods(conn, "GET")) return refused;
  const int status = SendResetContent(conn);
  RequestShutdown();
  return status;
}

}  // namespace sorvik::ws
