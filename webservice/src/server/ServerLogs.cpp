#include "server/ServerLogs.h"

#include <civetweb.h>
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>

#include "platform/NoDestructor.h"
#include "server/CallbackGuard.h"
#include "server/ShutdownPath.h"

namespace sorvik::ws {
namespace {

struct LogState {
  std::mutex mu;
  std::string errorLog;
  std::optional<std::string> accessLog;
  std::string secret;
  std::map<const mg_connection*, int> noted;
  std::vector<std::string> startMessages;
};

constexpr size_t kMaxStartMessages = 16;

LogState& TheLogState() {
  static platform::NoDestructor<LogState> state;
  return *state;
}

void AppendLine(const std::string& path, const std::string& line) {
  if (path.empty()) return;
  if (std::FILE* file = std::fopen(path.c_str(), "a")) {
    std::fwrite(line.data(), 1, line.size(), file);
    std::fclose(file);
  }
}

std::string Now() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[64];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &utc);
  return text;
}

// The packaged server records no status for a WebSocket request and logs
// -1 for it: what was sent is the `noted` status, else, once bytes went
// out, the handshake's 101.
void LogHandshakeStatus(std::string& line, const mg_request_info& request, const char* upgrade, int noted) {
  if (upgrade == nullptr || strcasecmp(upgrade, "websocket") != 0 || request.request_method == nullptr ||
      request.request_uri == nullptr || request.http_version == nullptr) {
    return;
  }
  // The line is: client - user [date] "method target HTTP/version" status
  // bytes referer agent; the target may hold any text, so the request line
  // is matched whole where the date ends.
  const size_t dateEnd = line.find("] \"");
  if (dateEnd == std::string::npos) return;
  std::string requestLine = std::string(request.request_method) + " " + request.request_uri;
  if (request.query_string != nullptr) requestLine += std::string("?") + request.query_string;
  requestLine += std::string(" HTTP/") + request.http_version + "\" -1 ";
  const size_t at = dateEnd + 3;
  if (line.compare(at, requestLine.size(), requestLine) != 0) return;
  const size_t bytes = at + requestLine.size();
  if (noted == 0 && line.compare(bytes, 2, "0 ") == 0) return;
  line.replace(bytes - 3, 2, std::to_string(noted != 0 ? noted : 101));
}

}  // namespace

std::string MaskShutdownSecret(const std::string& text, const std::string& secret) {
  if (secret.empty()) return text;
  const std::string prefix = kShutdownUri;
  std::string out;
  size_t pos = 0;
  while (true) {
    const size_t found = text.find(prefix, pos);
    if (found == std::string::npos) break;
    const size_t tailStart = found + prefix.size();
    size_t tailEnd = text.find_first_of(" \"?\r\n\t", tailStart);
    if (tailEnd == std::string::npos) tailEnd = text.size();
    out.append(text, pos, tailStart - pos);
    if (tailEnd > tailStart) out += "***";
    pos = tailEnd;
  }
  out.append(text, pos, std::string::npos);
  for (size_t at = out.find(secret); at != std::string::npos; at = out.find(secret, at + 3)) {
    out.replace(at, secret.size(), "***");
  }
  return out;
}

void NoteStatusSent(const mg_connection* conn, int status) {
  LogState& s = TheLogState();
  std::lock_guard<std::mutex> lock(s.mu);
  // One entry per connection object at most, and the server has a fixed
  // number of them.
  if (s.accessLog) s.noted[conn] = status;
}

void ConfigureServerLogs(const std::string& errorLog, const std::optional<std::string>& accessLog,
                         const std::string& secret) {
  LogState& s = TheLogState();
  std::lock_guard<std::mutex> lock(s.mu);
  s.errorLog = errorLog;
  s.accessLog = accessLog;
  s.secret = secret;
  s.startMessages.clear();
}

std::vector<std::string> ServerStartMessages() {
  LogState& s = TheLogState();
  std::lock_guard<std::mutex> lock(s.mu);
  return s.startMessages;
}

// Both log callbacks answer 1 even when they fail: a 0 would make the server
// write the unmasked line to the error log itself.
int LogServerMessage(const mg_connection* conn, const char* message) {
  return GuardedCallback("SorvikWS::LogServerMessage", 1, [&] {
    LogState& s = TheLogState();
    std::string line = "[" + Now() + "] [error]";
    const mg_request_info* request = conn != nullptr ? mg_get_request_info(conn) : nullptr;
    if (request != nullptr) {
      line += std::string(" [client ") + request->remote_addr + "]";
      if (request->request_method != nullptr && request->request_uri != nullptr) {
        line += std::string(" ") + request->request_method + " " + request->request_uri;
      }
    }
    line += std::string(": ") + (message != nullptr ? message : "") + "\n";
    std::lock_guard<std::mutex> lock(s.mu);
    if (request == nullptr && message != nullptr && s.startMessages.size() < kMaxStartMessages) {
      s.startMessages.push_back(MaskShutdownSecret(message, s.secret));
    }
    AppendLine(s.errorLog, MaskShutdownSecret(line, s.secret));
    return 1;
  });
}

int LogServerAccess(const mg_connection* conn, const char* message) {
  return GuardedCallback("SorvikWS::LogServerAccess", 1, [&] {
    LogState& s = TheLogState();
    std::lock_guard<std::mutex> lock(s.mu);
    if (!s.accessLog || message == nullptr) {
      s.noted.erase(conn);
      return 1;
    }
    int noted = 0;
    if (const auto it = s.noted.find(conn); it != s.noted.end()) {
      noted = it->second;
      s.noted.erase(it);
    }
    std::string line = message;
    const mg_request_info* request = conn != nullptr ? mg_get_request_info(conn) : nullptr;
    if (request != nullptr) LogHandshakeStatus(line, *request, mg_get_header(conn, "Upgrade"), noted);
    // The line holds the path as decoded, which may contain blanks; a path
    // under the shutdown URL is replaced whole.
    if (!s.secret.empty() && request != nullptr) {
      for (const char* path : {request->local_uri, request->request_uri}) {
        if (path == nullptr || std::strncmp(path, kShutdownUri, std::strlen(kShutdownUri)) != 0) continue;
        const std::string whole = path;
        if (whole.size() == std::strlen(kShutdownUri)) continue;
        for (size_t at = line.find(whole); at != std::string::npos; at = line.find(whole, at + 1)) {
          line.replace(at, whole.size(), MaskedShutdownUrl(s.secret));
        }
      }
    }
    AppendLine(*s.accessLog, MaskShutdownSecret(line + "\n", s.secret));
    return 1;
  });
}

}  // namespace sorvik::ws
