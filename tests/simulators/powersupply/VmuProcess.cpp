/*
 * Runs sorvikvmu-standin as a child through StandInDriver and gives tests three ways to reach it:
 * its command lines, a libcurl GET, and a CivetWeb WebSocket client. The VmuProcess constructor
 * blocks until the child's "ready" line and takes the port from it. Command and Log then exchange
 * lines with the child. CivetWeb calls WsClient's OnData and OnClose on its own thread; these
 * record frames or the close under mu_ and notify cv_. WaitForFrame and WaitUntilClosed wait on
 * that same condition variable, and consumed_ marks how far frames have been handed out.
 */
#include "VmuProcess.h"

#include <civetweb.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <sstream>

#include "TestSupport.h"

namespace sorvik::test {
namespace {

// Write callback for libcurl. Returning the full size*count tells curl every byte was taken; a
// smaller value would make curl abort the transfer.
size_t Collect(char* data, size_t size, size_t count, void* target) {
  static_cast<std::string*>(target)->append(data, size * count);
  return size * count;
}

}  // namespace

HttpResult HttpGet(const std::string& url, const std::string& caFile, std::chrono::milliseconds timeout) {
  static std::once_flag once;
  // curl_global_init is not thread-safe, and tests call HttpGet from std::async threads, so
  // call_once runs it exactly once per process.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  HttpResult result;
  CURL* curl = curl_easy_init();
  if (curl == nullptr) {
    result.code = CURLE_FAILED_INIT;
    return result;
  }
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // Timeouts then work without signals, which libcurl needs when several threads use it.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &result.body);
  if (!caFile.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, caFile.c_str());
  result.code = curl_easy_perform(curl);
  // When no response arrived, libcurl reports response code 0; this gives status 0 with the
  // failure left in code.
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &result.status);
  curl_easy_cleanup(curl);
  return result;
}

VmuProcess::VmuProcess(const std::vector<std::string>& args) : driver_(BinPath("sorvikvmu-standin"), args) {
  // If the child exits or never answers, readyLine_ is empty and port_ stays 0.
  const auto reply = driver_.Await("ready");
  readyLine_ = reply ? reply->answer : std::string();
  const std::string prefix = "ok ready port=";
  // rfind at position 0 is a starts-with test. "ok ready port=8080" yields 8080, while an "err
  // ready ..." line leaves the port at 0.
  if (readyLine_.rfind(prefix, 0) == 0) port_ = std::atoi(readyLine_.c_str() + prefix.size());
}

std::string VmuProcess::Url(const std::string& pathAndQuery, bool tls) const {
  return std::string(tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + pathAndQuery;
}

std::string VmuProcess::Command(const std::string& line) {
  const auto reply = driver_.Exchange(line);
  return reply ? reply->answer : std::string();
}

std::vector<std::string> VmuProcess::Log() {
  const auto reply = driver_.Exchange("log");
  if (!reply || reply->answer.rfind("ok log ", 0) != 0) return {};
  // Offset 7 skips "ok log ". For "ok log 3", the last three listing lines are returned; a count
  // larger than the listing gives an empty result.
  const size_t count = std::strtoul(reply->answer.c_str() + 7, nullptr, 10);
  if (count > reply->listing.size()) return {};
  return std::vector<std::string>(reply->listing.end() - static_cast<ptrdiff_t>(count), reply->listing.end());
}

WsClient::WsClient(int port, const std::string& path) {
  mg_init_library(0);
  char error[256] = {};
  // On failure conn_ stays null and the error text is dropped. `this` goes to the callbacks as
  // `self`, so the client must outlive the connection, which the destructor closes first.
  conn_ = mg_connect_websocket_client("127.0.0.1", port, 0, error, sizeof error, path.c_str(), nullptr,
                                      &WsClient::OnData, &WsClient::OnClose, this);
}

WsClient::~WsClient() {
  if (conn_ != nullptr) mg_close_connection(conn_);
  mg_exit_library();
}

int WsClient::OnData(mg_connection* conn, int flags, char* data, size_t length, void* self) {
  auto* client = static_cast<WsClient*>(self);
  // The low four bits are the WebSocket opcode: 1 is text, 9 is ping and 10 is pong. A ping is
  // answered with the same payload before it is recorded.
  const int opcode = flags & 15;
  if (opcode == 9) mg_websocket_client_write(conn, 10, data, length);
  {
    std::lock_guard<std::mutex> lock(client->mu_);
    client->frames_.push_back({opcode, std::string(data, length)});
  }
  client->cv_.notify_all();
  // Returning 1 keeps the connection open.
  return 1;
}

void WsClient::OnClose(const mg_connection* /*conn*/, void* self) {
  auto* client = static_cast<WsClient*>(self);
  {
    std::lock_guard<std::mutex> lock(client->mu_);
    client->closed_ = true;
  }
  client->cv_.notify_all();
}

bool WsClient::WaitForFrame(const std::function<bool(const Frame&)>& match, Frame* found,
                            std::chrono::milliseconds deadline) {
  std::unique_lock<std::mutex> lock(mu_);
  return cv_.wait_for(lock, deadline, [&] {
    // The scan starts at consumed_, so each frame is returned at most once. Unmatched frames
    // before the match are passed over for good. wait_for checks the predicate first, so frames
    // that have already arrived are found without waiting.
    for (size_t i = consumed_; i < frames_.size(); ++i) {
      if (match(frames_[i])) {
        if (found != nullptr) *found = frames_[i];
        consumed_ = i + 1;
        return true;
      }
    }
    return false;
  });
}

bool WsClient::WaitUntilClosed(std::chrono::milliseconds deadline) {
  std::unique_lock<std::mutex> lock(mu_);
  // closed_ is never reset, so later calls return true at once.
  return cv_.wait_for(lock, deadline, [&] { return closed_; });
}

}  // namespace sorvik::test
