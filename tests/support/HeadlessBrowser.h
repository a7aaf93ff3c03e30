// Headless Chromium as a test's client, and the listener its test page
// reports to.
//
// A test places a page in the served document root, starts the browser on
// it with the listener's port in the query, and the page POSTs what it saw
// to "http://127.0.0.1:<port>/result". Tests skip where Chromium is absent.
#ifndef SORVIK_TESTS_HEADLESS_BROWSER_H_
#define SORVIK_TESTS_HEADLESS_BROWSER_H_

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "ChildProcess.h"

namespace sorvik::test {

// The Chromium program, or "" when it is not installed.
std::string FindChromium();

// A loopback port of its own; the body of the first POST to "/result" is
// the report. While it waits, a GET is answered with `page` (HTML) when one
// is given, so that a test can serve a page from an origin of its own;
// every other request is answered 204.
class ReportListener {
 public:
  explicit ReportListener(std::string page = "");
  ~ReportListener();
  ReportListener(const ReportListener&) = delete;
  ReportListener& operator=(const ReportListener&) = delete;

  // 0 when no port could be had.
  int port() const { return port_; }
  // The report, or nullopt when none came before the deadline.
  std::optional<std::string> Wait(std::chrono::milliseconds deadline);

 private:
  const std::string page_;
  int fd_ = -1;
  int port_ = 0;
};

// Chromium `program` (from FindChromium) without a window, loading `url`
// with a fresh profile under TempDir(). Ended on destruction.
class HeadlessChromium {
 public:
  HeadlessChromium(const std::string& program, const std::string& url);
  ~HeadlessChromium();
  HeadlessChromium(const HeadlessChromium&) = delete;
  HeadlessChromium& operator=(const HeadlessChromium&) = delete;

  bool Started() const { return process_->Started(); }

 private:
  std::unique_ptr<ChildProcess> process_;
};

}  // namespace sorvik::test

#endif  // SORVIK_TESTS_HEADLESS_BROWSER_H_
