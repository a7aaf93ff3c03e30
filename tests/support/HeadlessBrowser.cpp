/*
 * Runs a one-client-at-a-time HTTP server on loopback that a test page talks to, and starts
 * headless Chromium as a child process. ReportListener::Wait accepts connections in turn and reads
 * each request with ReadPost. Bodies posted to "/step" are appended to steps_ and the loop
 * continues; the first body posted to "/result" ends the wait. Passing a HeadlessChromium to Wait
 * lets the loop stop early when the browser exits, and NothingReported then combines the browser's
 * exit and the collected steps into one message.
 */
#include "HeadlessBrowser.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>

#include "TestSupport.h"

namespace sorvik::test {
namespace {

using Clock = std::chrono::steady_clock;

// False without polling once the deadline has passed. Otherwise it waits for the remaining time,
// truncated to whole milliseconds, and returns true only when the descriptor became ready before
// that.
bool PollUntil(pollfd& p, Clock::time_point until) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
  return left > 0 && poll(&p, 1, static_cast<int>(left)) > 0;
}

// The body of a POST to "/result" or "/step"; nullopt for any other
// request. The head is in *head.
std::optional<std::string> ReadPost(int client, Clock::time_point until, std::string* head) {
  std::string request;
  char chunk[4096];
  while (true) {
    // Nothing is decided until the blank line ending the header is in the buffer; until then the
    // loop keeps reading.
    const size_t end = request.find("\r\n\r\n");
    if (end != std::string::npos) {
      *head = request.substr(0, end);
      const size_t length = head->find("Content-Length: ");
      // A missing Content-Length counts as an empty body. For example, a header ending at offset
      // 100 with "Content-Length: 5" needs 109 bytes buffered before the body is cut out.
      const size_t size = length == std::string::npos ? 0 : std::strtoul(head->c_str() + length + 16, nullptr, 10);
      if (request.size() >= end + 4 + size) {
        // *head is already set when the path does not match, so the caller can still recognise a
        // GET and serve the page.
        if (head->rfind("POST /result", 0) != 0 && head->rfind("POST /step", 0) != 0) return std::nullopt;
        return request.substr(end + 4, size);
      }
    }
    pollfd p{client, POLLIN, 0};
    // Deadline reached or poll failed; any bytes read so far are dropped.
    if (!PollUntil(p, until)) return std::nullopt;
    const ssize_t n = recv(client, chunk, sizeof chunk, 0);
    // Zero means the peer closed the connection before the request was complete.
    if (n <= 0) return std::nullopt;
    request.append(chunk, static_cast<size_t>(n));
  }
}

}  // namespace

std::string FindChromium() {
  for (const char* name : {"/usr/bin/chromium", "/usr/bin/chromium-browser"}) {
    if (access(name, X_OK) == 0) return name;
  }
  return {};
}

ReportListener::ReportListener(std::string page) : page_(std::move(page)) {
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof addr;
  // Port 0 in addr lets the kernel pick a free port, and getsockname reads it back. If any step
  // fails, port_ stays 0.
  if (fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && listen(fd_, 8) == 0 &&
      getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &length) == 0) {
    port_ = ntohs(addr.sin_port);
  }
}

ReportListener::~ReportListener() {
  if (fd_ >= 0) close(fd_);
}

std::optional<std::string> ReportListener::Wait(std::chrono::milliseconds deadline, HeadlessChromium* browser) {
  const auto until = Clock::now() + deadline;
  while (true) {
    pollfd p{fd_, POLLIN, 0};
    // Slices of a second, to notice a browser that ended.
    if (!PollUntil(p, std::min(until, Clock::now() + std::chrono::seconds(1)))) {
      // Gives up at the overall deadline, or sooner when a browser was given and has exited, even
      // though no report came.
      if (Clock::now() >= until || (browser != nullptr && browser->Ended())) return std::nullopt;
      continue;
    }
    const int client = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    std::string head;
    const std::optional<std::string> body = ReadPost(client, until, &head);
    // The page is served only for a GET whose full header arrived; anything else, including a GET
    // cut off by the deadline (empty head), gets 204.
    const std::string reply =
        !body && !page_.empty() && head.rfind("GET ", 0) == 0
            ? "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                  std::to_string(page_.size()) + "\r\nConnection: close\r\n\r\n" + page_
            : "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n";
    // MSG_NOSIGNAL keeps a browser that already closed the connection from raising SIGPIPE in the
    // test process.
    send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
    close(client);
    if (body && head.rfind("POST /step", 0) == 0) {
      steps_ += *body + "\n";
    } else if (body) {
      return body;
    }
  }
}

std::string ReportListener::Steps() const { return steps_.empty() ? "none" : steps_; }

HeadlessChromium::HeadlessChromium(const std::string& program, const std::string& url,
                                   const std::vector<std::string>& switches) {
  // Gives each browser started in this process a profile directory of its own.
  static std::atomic<int> count{0};
  const std::string profile = TempDir() + "/chromium-profile-" + std::to_string(++count);
  std::filesystem::create_directories(profile);
  std::vector<std::string> args = {"--headless",     "--no-sandbox",
                                   "--disable-gpu",  "--disable-background-networking",
                                   "--no-first-run", "--user-data-dir=" + profile};
  args.insert(args.end(), switches.begin(), switches.end());
  args.push_back(url);
  process_ = std::make_unique<ChildProcess>(program, args, std::vector<std::string>{"HOME=" + TempDir()});
}

std::optional<std::string> HeadlessChromium::Ended() {
  // A zero wait only checks the child and does not block. A code of 128 or more is read as a
  // signal, so 137 becomes "signal 9".
  const std::optional<int> code = process_->Wait(std::chrono::milliseconds(0));
  if (!code) return std::nullopt;
  return *code >= 128 ? "signal " + std::to_string(*code - 128) : "exit " + std::to_string(*code);
}

std::string NothingReported(HeadlessChromium& browser, const ReportListener& listener) {
  return "the page reported nothing; the browser " + browser.Ended().value_or("still runs") +
         "; the page's steps:\n" + listener.Steps();
}

HeadlessChromium::~HeadlessChromium() {
  // SIGTERM, then up to 30 s for the browser to exit.
  process_->Kill(SIGTERM);
  process_->Wait(std::chrono::seconds(30));
}

}  // namespace sorvik::test
