// A real browser on the pages: headless Chromium loads a page from the
// document root that uploads a file whose name is markup through fetch and
// FormData, shows the reply in a frame, reads "/Directories", opens the
// listing of a folder holding a file whose name is markup, and posts what
// it saw to a small listener of the test. Markup that ran would add to a
// counter the page reports. Skipped without Chromium.
#include "HeadlessBrowser.h"
#include "PagesFixture.h"

namespace sorvik::test {
namespace {

using namespace std::chrono_literals;

// If this name were inserted as markup anywhere on the upload reply, its failing image would push
// onto the page's injected array, and the report would count it.
constexpr const char* kUploadName = "<img src=x onerror=top.injected.push(1)>.txt";
constexpr const char* kListedName = "<img src=y onerror=top.injected.push(2)>.txt";
// 20 characters long, which is where "uploaded 20 bytes" in the expected reply comes from.
constexpr const char* kUploadedText = "uploaded by the page";

// The page takes the listener port, the file name and the content from its query string. It
// uploads them from the same origin, then waits for a deliberately missing image in each frame to
// fail before reading anything. Any onerror planted by a name has fired by then. The report goes
// out as newline-separated lines, or as one "error ..." line if a step threw.
constexpr const char* kPage = R"html(<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8"><title>pages test</title></head>
<body><iframe id="reply"></iframe><iframe id="listing"></iframe>
<script>
const params = new URLSearchParams(location.search);
window.injected = [];
const send = (text) => fetch('http://127.0.0.1:' + params.get('report') + '/result',
                             {method: 'POST', mode: 'no-cors', body: text}).catch(() => {});
const load = (frame, start) => new Promise((resolve) => {
  frame.onload = () => resolve(frame.contentDocument);
  start();
});
// Settles once a missing image of the frame failed to load: markup the frame
// planted had failed by then too.
const imageFailed = (doc) => new Promise((resolve) => {
  const img = doc.createElement('img');
  img.onerror = img.onload = resolve;
  img.src = 'missing-' + Math.random();
  doc.body.appendChild(img);
});
(async () => {
  try {
    const form = new FormData();
    form.append('file', new Blob([params.get('text')]), params.get('name'));
    const reply = await fetch('/FileUpload', {method: 'POST', body: form});
    const html = await reply.text();
    const replyFrame = document.getElementById('reply');
    const replyDoc = await load(replyFrame, () => { replyFrame.srcdoc = html; });
    await imageFailed(replyDoc);
    const dirs = await (await fetch('/Directories')).json();
    const listingFrame = document.getElementById('listing');
    const listingDoc = await load(listingFrame, () => { listingFrame.src = '/list/'; });
    await imageFailed(listingDoc);
    const links = Array.from(listingDoc.querySelectorAll('a'), (a) => a.textContent + ' -> ' + a.getAttribute('href'));
    send(['status=' + reply.status, 'reply=' + replyDoc.body.textContent, 'root=' + dirs.DocumentRoot,
          'upload=' + dirs.UploadDirectory, ...links, 'injected=' + window.injected.length].join('\n'));
  } catch (e) {
    send('error ' + e);
  }
})();
</script></body></html>
)html";

// Percent-encodes every byte except ASCII letters and digits with uppercase hex, so that
// URLSearchParams on the page decodes the name back exactly. For example, '<' (0x3C) splits into
// nibbles 3 and C, giving %3C, and a space gives %20. The cast keeps isalnum defined for bytes of
// 0x80 and above and keeps the indexes non-negative.
std::string QueryEncode(const std::string& text) {
  static const char* kHex = "0123456789ABCDEF";
  std::string encoded;
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (std::isalnum(u) != 0) {
      encoded += c;
    } else {
      encoded += {'%', kHex[u >> 4], kHex[u & 15]};
    }
  }
  return encoded;
}

using PagesBrowserTest = PagesTest;

TEST_F(PagesBrowserTest, ChromiumShowsMarkupNamesAsTextAndRunsNone) {
  const std::string chromium = FindChromium();
  if (chromium.empty()) GTEST_SKIP() << "chromium is not installed";
  fs::create_directories(docs_ + "/list");
  Write(docs_ + "/list/" + kListedName, "listed");
  // Serving the page from the document root puts it on the same origin as /FileUpload,
  // /Directories and /list/.
  Write(docs_ + "/pages-test.html", kPage);
  Start();
  // The listener is opened first, because its port has to go into the page URL.
  ReportListener listener;
  ASSERT_GT(listener.port(), 0);
  std::optional<std::string> report;
  {
    // The browser object is destroyed at the end of this block, before the report is checked.
    HeadlessChromium browser(chromium, Url("/pages-test.html?report=" + std::to_string(listener.port()) + "&name=" +
                                           QueryEncode(kUploadName) + "&text=" + QueryEncode(kUploadedText)));
    ASSERT_TRUE(browser.Started());
    report = listener.Wait(kBrowserBudget, &browser);
    ASSERT_TRUE(report.has_value()) << NothingReported(browser, listener);
  }

  // Newlines added at both ends let `line` match whole lines only, including the first and the
  // last.
  const std::string text = "\n" + *report + "\n";
  const auto line = [&](const std::string& l) { return text.find("\n" + l + "\n") != std::string::npos; };
  EXPECT_TRUE(line("status=200")) << text;
  EXPECT_TRUE(line("reply=uploaded 20 bytes to " + upload_ + "/" + kUploadName)) << text;
  EXPECT_TRUE(line("root=" + docs_)) << text;
  EXPECT_TRUE(line("upload=" + upload_)) << text;
  // The link text is the raw name, while the href is the server's own encoding, which uses
  // lowercase hex unlike QueryEncode.
  EXPECT_TRUE(line(std::string(kListedName) + " -> %3cimg%20src%3dy%20onerror%3dtop.injected.push(2)%3e.txt")) << text;
  // Zero means no markup ran in either the reply frame or the listing frame.
  EXPECT_TRUE(line("injected=0")) << text;
  EXPECT_EQ(Uploaded(), (std::map<std::string, std::string>{{kUploadName, std::string("file ") + kUploadedText}}));
}

}  // namespace
}  // namespace sorvik::test
