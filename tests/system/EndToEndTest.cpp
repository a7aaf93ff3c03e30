// The whole system in one run, every program in its own process: the
// recorder stand-in acquiring, the networked power supply's stand-in,
// SorvikWS behind digest authentication, and headless Chromium as the
// client. A page in the document root drives the power supply through the
// API, shows the live time-of-flight spectrum with its mass axis from the
// WebSocket, calibrates through the API and sees the axis follow, uploads
// a file and reads "/Directories"; it reports what it saw, and the test
// holds that and the logs of both stand-ins against what must have
// happened. Skipped without Chromium.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "HeadlessBrowser.h"
#include "HttpClient.h"
#include "Md5Hex.h"
#include "ServiceFixture.h"
#include "StandInDriver.h"
#include "TestSupport.h"
#include "VmuStandIn.h"

namespace sorvik::test {
namespace {

using namespace std::chrono_literals;

// Passed to the recorder and expected back as the length of both axes and of the spectrum in the
// page's report.
constexpr int kNbrSamples = 400;
// The login goes both into the htdigest file and into the address the browser opens.
constexpr const char* kUser = "operator";
constexpr const char* kPassword = "e2e-Secret";
// Sample 200 under i = p1 sqrt(m) + p2: before the calibration p = (100,
// 10), so m = 3.61; after it p = (50, 0), so m = 16.
constexpr int kProbe = 200;

// Written to docs/e2e.html; it reads the report port, power supply address and probe index from
// its query string. Each step notes a "key=value" line, and the lines are posted to the listener
// even after an error, which then adds an "error ..." line the expected map lacks.
constexpr const char* kPage = R"html(<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8"><title>Sorvik end to end</title></head>
<body><h1>Sorvik</h1>
<p>Power supply: <span id="supply">-</span></p>
<p>Spectrum: <span id="spectrum">-</span> over <span id="axis">-</span></p>
<pre id="report"></pre>
<script>
const query = new URLSearchParams(location.search);
// The page was opened with the login in its address, which no request may
// carry: requests go to the origin, and the browser answers the
// authentication with the login it holds.
const base = location.origin;
const lines = [];
const note = (line) => { lines.push(line); document.getElementById('report').textContent = lines.join('\n'); };
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const until = async (test, ms) => {
  for (const end = Date.now() + ms; Date.now() < end; await sleep(50)) {
    const value = await test();
    if (value) return value;
  }
  return null;
};
const api = async (method, ...params) => {
  const q = new URLSearchParams({method});
  params.forEach((p, i) => q.set('p' + (i + 1), p));
  const reply = await fetch(base + '/Sorvik?' + q);
  if (reply.status !== 200) throw new Error(method + ' answered ' + reply.status);
  return reply.json();
};

// The stream: each text frame announces the binary frame that follows.
const axes = [];
let spectrum = null, announced = null;
const ws = new WebSocket('ws://' + location.host + '/');
ws.binaryType = 'arraybuffer';
const opened = new Promise((resolve, reject) => {
  ws.onopen = resolve;
  ws.onerror = () => reject(new Error('the WebSocket failed'));
});
ws.onmessage = (e) => {
  if (typeof e.data === 'string') {
    announced = JSON.parse(e.data).nextBinaryData || null;
    return;
  }
  const values = new Float32Array(e.data);
  if (announced && announced.name === 'TofAxis') {
    axes.push({label: announced.label, values});
    document.getElementById('axis').textContent = announced.label + ' from ' + values[0] + ' to ' + values[values.length - 1];
  } else if (announced && announced.name === 'TofSpectrum') {
    spectrum = values;
    document.getElementById('spectrum').textContent = values.length + ' values, highest ' + Math.max(...values);
  }
  announced = null;
};
const probe = (axis) => axis.values[Number(query.get('probe'))].toFixed(3);

(async () => {
  try {
    note('connect=' + (await api('QxVmuConnect2', query.get('vmu'), '1')).result);
    note('set=' + (await api('QxVmuSetTargetValue', '14', '12.5')).result);
    const target = await until(async () => {
      const r = await api('QxVmuGetTargetValue', '14');
      return r.result === 4 && r.data === 12.5 ? r : null;
    }, 10000);
    note('target=' + (target ? target.data : 'not 12.5'));
    document.getElementById('supply').textContent = 'module 14 at ' + (target ? target.data : '?') + ' V';

    await opened;
    ws.send('progress off');
    ws.send('tofSpectrum axisType=1');
    ws.send('tofSpectrum on');
    if (!await until(() => axes.length > 0 && spectrum !== null, 20000)) throw new Error('no spectrum');
    note('axis=' + axes[0].label + ' ' + axes[0].values.length + ' ' + probe(axes[0]));
    note('spectrum=' + spectrum.length + (Math.max(...spectrum) > 0 ? ' with peaks' : ' flat'));

    // The recorder takes a calibration between acquisitions.
    note('stop=' + (await api('QxStopAcquisition')).result);
    note('calibrate=' + (await api('QxSetMassCalib', '0', '[50,0]', '[]', '[]', '[]')).result);
    note('start=' + (await api('QxStartAcquisition')).result);
    if (!await until(() => axes.length > 1, 20000)) throw new Error('the axis stayed');
    note('new axis=' + axes[1].label + ' ' + axes[1].values.length + ' ' + probe(axes[1]));
    ws.close();

    const form = new FormData();
    form.append('file', new Blob(['measured end to end']), 'e2e-notes.txt');
    const upload = await fetch(base + '/FileUpload', {method: 'POST', body: form});
    note('upload=' + upload.status + ' ' + (await upload.text()));
    const dirs = await (await fetch(base + '/Directories')).json();
    note('root=' + dirs.DocumentRoot);
    note('uploads=' + dirs.UploadDirectory);
  } catch (e) {
    note('error ' + e.message);
  }
  fetch('http://127.0.0.1:' + query.get('report') + '/result',
        {method: 'POST', mode: 'no-cors', body: lines.join('\n')}).catch(() => {});
})();
</script></body></html>
)html";

// "key=value" lines of the page's report.
std::map<std::string, std::string> Fields(const std::string& report) {
  // A line without '=' maps to ""; a repeated key keeps its last value.
  std::map<std::string, std::string> fields;
  std::istringstream lines(report);
  for (std::string line; std::getline(lines, line);) {
    const size_t eq = line.find('=');
    fields[line.substr(0, eq)] = eq == std::string::npos ? "" : line.substr(eq + 1);
  }
  return fields;
}

// Inverts i = p1 sqrt(m) + p2 to m = ((i - p2) / p1)^2 with three decimals, as the page's
// toFixed(3) prints: (200 - 10) / 100 = 1.9 gives "3.610", 200 / 50 = 4 gives "16.000".
std::string Probe(double p1, double p2) {
  std::ostringstream text;
  text.precision(3);
  text << std::fixed << std::pow((kProbe - p2) / p1, 2.0);
  return text.str();
}

TEST(EndToEnd, BrowserDrivesPowerSupplyStreamCalibrationAndUploadsThroughTheAuthenticatedService) {
  const std::string chromium = FindChromium();
  if (chromium.empty()) GTEST_SKIP() << "chromium is not installed";
  const std::string folder = EnterTestFolder();
  ASSERT_FALSE(folder.empty());
  const std::string docs = folder + "/docs";
  const std::string uploads = folder + "/uploads";
  std::filesystem::create_directories(docs);
  std::ofstream(docs + "/e2e.html") << kPage;
  const std::string digestFile = folder + "/htdigest";
  // In digest authentication the realm is part of the hash, so the login holds only under the
  // realm "SorvikWS" written here.
  std::ofstream(digestFile) << kUser << ":SorvikWS:" << Md5Hex(std::string(kUser) + ":SorvikWS:" + kPassword) << "\n";

  // p[0]=100 and p[1]=10 are the calibration the first axis must show; --start has it acquiring
  // before any client asks.
  StandInDriver recorder(BinPath("sorvikrec-standin"), {"--NbrSamples=" + std::to_string(kNbrSamples), "--p[0]=100",
                                                        "--p[1]=10", "--rate=10", "--start"});
  // The recorder's start is answered like a command named "ready".
  const auto recorderReady = recorder.Await("ready");
  ASSERT_TRUE(recorderReady && recorderReady->ok());
  VmuStandIn supply;
  ASSERT_TRUE(supply.ready());
  // The document root and the upload folder are given here and expected back from "/Directories"
  // and in the upload reply.
  ServiceProcess service({"-p0", "-d" + docs, "-u" + uploads, "-h" + digestFile});
  ASSERT_TRUE(service.WaitUntilRunning()) << service.Output();

  // Nothing without the login.
  const auto refused = HttpGet(service.Url("/Sorvik?method=QxVmuGetStatus"));
  ASSERT_TRUE(refused.has_value());
  // Both refusals are checked before the browser runs: no login, and a wrong password under
  // digest.
  EXPECT_EQ(refused->status, 401);
  EXPECT_EQ(CurlStatus({"--digest", "-u", std::string(kUser) + ":wrong", service.Url("/e2e.html")}), "401");

  ReportListener listener;
  ASSERT_GT(listener.port(), 0);
  // Declared outside the block so the report outlives the browser, which ends with the closing
  // brace.
  std::optional<std::string> report;
  {
    // The login sits in the address only; the page's requests go to location.origin, so the
    // browser answers the challenge itself.
    HeadlessChromium browser(chromium, "http://" + std::string(kUser) + ":" + kPassword +
                                           "@127.0.0.1:" + std::to_string(service.port()) +
                                           "/e2e.html?report=" + std::to_string(listener.port()) +
                                           "&vmu=" + supply.Address() + "&probe=" + std::to_string(kProbe));
    ASSERT_TRUE(browser.Started());
    report = listener.Wait(kBrowserBudget, &browser);
    ASSERT_TRUE(report.has_value()) << NothingReported(browser, listener);
  }

  const std::string n = std::to_string(kNbrSamples);
  // "4" is the API's success result, the one the page waits for on the target; 19 bytes is the
  // length of "measured end to end".
  const std::map<std::string, std::string> expected = {
      {"connect", "4"},
      {"set", "4"},
      {"target", "12.5"},
      {"axis", "m/q (Th) " + n + " " + Probe(100, 10)},
      {"spectrum", n + " with peaks"},
      {"stop", "4"},
      {"calibrate", "4"},
      {"start", "4"},
      {"new axis", "m/q (Th) " + n + " " + Probe(50, 0)},
      {"upload", "200 uploaded 19 bytes to " + uploads + "/e2e-notes.txt"},
      {"root", docs},
      {"uploads", uploads},
  };
  // Comparing whole maps also fails on a missing step or an extra "error" line.
  EXPECT_EQ(Fields(*report), expected) << *report;
  // The stored file holds exactly the bytes the page uploaded.
  EXPECT_EQ(ReadFile(uploads + "/e2e-notes.txt"), "measured end to end");

  // What reached the devices: the set as the device's integer (one decimal),
  // and the calibration's law in the recorder's mailbox.
  EXPECT_EQ(supply.Requests("/cgi-bin/writesdo?1F64020104"),
            std::vector<std::string>{"/cgi-bin/writesdo?1F64020104=125"});
  // The recorder's log comes as the lines it lists before its "ok"; nullopt on "err" or after the
  // deadline.
  const auto log = recorder.Listing("log");
  ASSERT_TRUE(log.has_value());
  std::vector<std::string> calibrations;
  for (const std::string& line : *log) {
    if (line.find(" SORVIKChangeMassCalibration ") != std::string::npos) calibrations.push_back(line);
  }
  // The page calibrates once, so none or a repeat fails here.
  ASSERT_EQ(calibrations.size(), 1u);
  // p="50,0" comes from the page's "[50,0]", nbrPoints="0" from its empty point arrays.
  EXPECT_NE(calibrations[0].find(R"(mode="0" nbrParams="2" p="50,0" nbrPoints="0")"), std::string::npos)
      << calibrations[0];

  // The service must end cleanly on SIGTERM, with code 0 within 20 s.
  service.child().Kill(SIGTERM);
  EXPECT_EQ(service.child().Wait(20s), 0);
  // Sent without awaiting its answer.
  recorder.Send("quit");
}

}  // namespace
}  // namespace sorvik::test
