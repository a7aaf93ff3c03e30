#include "server/ServerLogs.h"

#include <civetweb.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

#include "platform/NoDestructor.h"
#include "program/ShutdownHandler.h"
#include "server/CallbackGuard.h"

namespace sorvik::ws {
namespace {

struct LogState {
  std::mutex mu;
  std::string errorLog;
  std::optional<std::string> accessLog;
  std::string secret;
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
    if (!s.accessLog || message == nullptr) return 1;
    std::string line = message;
    // The line holds the path as decoded, which may contain blanks; a path
    // under the shutdown URL is replaced whole.
    const mg_request_info* request = conn != nullptr ? mg_get_request_info(conn) : nullptr;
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
