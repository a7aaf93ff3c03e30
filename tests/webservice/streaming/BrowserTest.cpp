// A real browser on the stream: headless Chromium loads a page from the
// document root that subscribes to the time-of-flight spectrum, writes the
// decoded length and the axis label into the page and reports the same
// text to a small listener of the test. A text frame
// that is not UTF-8 would make Chromium fail the connection instead.
// Skipped without Chromium.
#include <fstream>

#include "HeadlessBrowser.h"
#include "StreamingFixture.h"

namespace sorvik::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* kPage = R"html(<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8"><title>stream test</title></head>
<body><div id="result">pending</div>
<script>
const report = new URLSearchParams(location.search).get('report');
const out = document.getElementById('result');
let next = null, label = null, done = false, texts = 0, binaries = 0;
const post = (path, text) =>
  fetch('http://127.0.0.1:' + report + path, {method: 'POST', mode: 'no-cors', body: text}).catch(() => {});
// How far the page got, for a report that never comes.
const step = (text) => post('/step', (performance.now() / 1000).toFixed(1) + ' s: ' + text);
const finish = (text) => {
  done = true;
  out.textContent = text;
  post('/result', text);
};
step('page runs');
const ws = new WebSocket('ws://' + location.host + '/');
ws.binaryType = 'arraybuffer';
ws.onopen = () => {
  step('open');
  ws.send('progress off'); ws.send('tofSpectrum axisType=2'); ws.send('tofSpectrum on');
};
ws.onerror = () => step('error');
ws.onmessage = (e) => {
  if (done) return;
  if (typeof e.data === 'string') {
    const m = JSON.parse(e.data);
    next = m.nextBinaryData || null;
    if (next && next.name === 'TofAxis') label = next.label;
    if (++texts <= 3) step('text ' + (next ? next.name : 'null'));
    return;
  }
  if (++binaries <= 3) step('binary of ' + e.data.byteLength + ' bytes');
  const values = new Float32Array(e.data);
  if (next && next.name === 'TofSpectrum' && label !== null) {
    finish('length=' + values.length + ' dataDim=' + next.dataDim.join(',') + ' label=' + label);
    ws.close();
  }
  next = null;
};
ws.onclose = (e) => { if (!done) finish('closed ' + e.code); };
</script></body></html>
)html";

TEST_F(Streaming, ChromiumDecodesTheSpectrumAndTheAxisLabel) {
  const std::string chromium = FindChromium();
  if (chromium.empty()) GTEST_SKIP() << "chromium is not installed";
  StartRecorder();
  StartService();
  std::ofstream(documentRoot_ + "/stream-test.html") << kPage;
  ReportListener listener;
  ASSERT_GT(listener.port(), 0);
  std::optional<std::string> result;
  {
    HeadlessChromium browser(chromium, "http://127.0.0.1:" + std::to_string(port_) +
                                           "/stream-test.html?report=" + std::to_string(listener.port()));
    ASSERT_TRUE(browser.Started());
    result = listener.Wait(kBrowserBudget, &browser);
    ASSERT_TRUE(result.has_value()) << NothingReported(browser, listener);
  }
  EXPECT_EQ(*result, "length=" + std::to_string(kNbrSamples) + " dataDim=" + std::to_string(kNbrSamples) +
                         " label=TOF (\xC2\xB5s)");
}

}  // namespace
}  // namespace sorvik::test
