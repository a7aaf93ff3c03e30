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
#include <vector>

#include "ChildProcess.h"

namespace sorvik::test {

// The Chromium program, or "" when it is not installed.
std::string FindChromium();

// How long a test waits for a page's report: a browser that starts on a
// starved machine needs a minute and more before its page runs.
inline constexpr std::chrono::seconds kBrowserBudget{180};

class HeadlessChromium;

// A loopback port of its own; the body of the first POST to "/result" is
// the report. The bodies of POSTs to "/step" are kept in order, so a page
// can say how far it got before a report that never came. While it waits, a GET is answered with `page` (HTML) when one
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
  // The report, or nullopt when none came before the deadline or before
  // `browser` (when given) ended.
  std::optional<std::string> Wait(std::chrono::milliseconds deadline, HeadlessChromium* browser = nullptr);
  // The steps received so far, one per line, or "none".
  std::string Steps() const;

 private:
  const std::string page_;
  std::string steps_;
  int fd_ = -1;
  int port_ = 0;
};

// Chromium `program` (from FindChromium) without a window, loading `url`
// with a fresh profile under TempDir(), and with the command-line switches
// `switches` (e.g. "--host-resolver-rules=MAP lab-pc.test 127.0.0.1", so a
// page can be reached by a host name that is not a loopback one). Ended on
// destruction.
class HeadlessChromium {
 public:
  HeadlessChromium(const std::string& program, const std::string& url, const std::vector<std::string>& switches = {});
  ~HeadlessChromium();
  HeadlessChromium(const HeadlessChromium&) = delete;
  HeadlessChromium& operator=(const HeadlessChromium&) = delete;

  bool Started() const { return process_->Started(); }
  // Whether the browser ended on its own, and how ("exit 0", "signal 9").
  std::optional<std::string> Ended();

 private:
  std::unique_ptr<ChildProcess> process_;
};

// Why no report came: whether the browser still runs, and the page's steps.
std::string NothingReported(HeadlessChromium& browser, const ReportListener& listener);

}  // namespace sorvik::test

#endif  // SORVIK_TESTS_HEADLESS_BROWSER_H_
