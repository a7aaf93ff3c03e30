// The pieces of the WebSocket stream that need no connection: the text
// commands, the byte sizes and the status page.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pages/WebSocketStatusPage.h"
#include "streaming/WebSocketCommands.h"

namespace sorvik::ws {
namespace {

// Each case applies one valid command and checks, through a captureless lambda that converts to
// the plain function pointer below, that the field the command names holds the expected value.
TEST(WebSocketCommands, ValidCommandsChangeWhatTheyName) {
  struct Case {
    std::string command;
    bool (*check)(const SubscriptionSettings&);
  };
  const Case cases[] = {
      {"progress off", [](const SubscriptionSettings& s) { return !s.progress; }},
      {"tofSpectrum on", [](const SubscriptionSettings& s) { return s.tofSpectrum; }},
      {"tofSpectrum on ", [](const SubscriptionSettings& s) { return s.tofSpectrum; }},  // trailing blank: no piece
      {"tofSpectrum segStartIndex=-3", [](const SubscriptionSettings& s) { return s.segStartIndex == -3; }},
      {"tofSpectrum segEndIndex=12abc", [](const SubscriptionSettings& s) { return s.segEndIndex == 12; }},
      {"tofSpectrum spectrumType=2", [](const SubscriptionSettings& s) { return s.spectrumType == 2; }},
      {"tofSpectrum axisType=-1", [](const SubscriptionSettings& s) { return s.axisType == -1; }},
      {"sumSpectrum normalize=0", [](const SubscriptionSettings& s) { return !s.normalize; }},
      {"sumSpectrum on", [](const SubscriptionSettings& s) { return s.sumSpectrum; }},
      {"stickSpectrum segStartIndex=2", [](const SubscriptionSettings& s) { return s.stickSegStartIndex == 2; }},
      {"stickSpectrum segEndIndex=4", [](const SubscriptionSettings& s) { return s.stickSegEndIndex == 4; }},
      {"segmentProfile peakIndex=[0,3]",
       [](const SubscriptionSettings& s) {
         // A peak index list replaces the list that was there, so the preset {9} must not survive.
         return s.peakIndices == std::vector<int32_t>{0, 3};
       }},
      {"segmentProfile peakIndex=[2,\"x\",null,5.7]",
       [](const SubscriptionSettings& s) {
         // Entries that are not numbers are dropped, and 5.7 is cut to 5, so only 2 and 5 remain.
         return s.peakIndices == std::vector<int32_t>{2, 5};
       }},
      {"segmentProfile peakIndex=[]", [](const SubscriptionSettings& s) { return s.peakIndices.empty(); }},
  };
  for (const Case& c : cases) {
    SubscriptionSettings s;
    // The non-empty preset lets the "peakIndex=[]" case prove that the list was emptied rather
    // than left untouched.
    s.peakIndices = {9};
    EXPECT_TRUE(ApplyWebSocketCommand(c.command, &s)) << c.command;
    EXPECT_TRUE(c.check(s)) << c.command;
  }
}

// Each malformed command must return false and leave every setting as it found it: wrong case,
// doubled blanks, unknown names, a bad value or an out-of-range number.
TEST(WebSocketCommands, InvalidCommandsChangeNothing) {
  const std::string invalid[] = {
      "",
      "tofSpectrum",
      "tofSpectrum  on",
      "tofSpectrum on off",
      " tofSpectrum on",
      "TofSpectrum on",
      "tofSpectrum On",
      "progress normalize=1",
      "bogus on",
      "sumSpectrum normalize=true",
      "sumSpectrum axisType=1",
      "stickSpectrum spectrumType=1",
      "tofSpectrum segStartIndex",
      "tofSpectrum segStartIndex=",
      "tofSpectrum =3",
      "tofSpectrum segStartIndex=1=2",
      "tofSpectrum segStartIndex=x",
      "tofSpectrum segStartIndex=99999999999",
      "segmentProfile peakIndex=5",
      "segmentProfile peakIndex={}",
      "segmentProfile peakIndex=[0,",
      "segmentProfile peakIndex=[-1]",
      "segmentProfile peakIndex=[0,-1]",
      "segmentProfile on=1",
  };
  for (const std::string& command : invalid) {
    SubscriptionSettings s;
    // The preset values 7 and {1} differ from anything a failed parse could write, so any partial
    // change would show.
    s.segStartIndex = 7;
    s.peakIndices = {1};
    EXPECT_FALSE(ApplyWebSocketCommand(command, &s)) << command;
    EXPECT_EQ(s.segStartIndex, 7) << command;
    EXPECT_EQ(s.peakIndices, std::vector<int32_t>{1}) << command;
    // These three fields are taken as the defaults of a new SubscriptionSettings, so none of them
    // may have been switched.
    EXPECT_TRUE(s.progress && !s.tofSpectrum && s.normalize) << command;
  }
}

// A reset sets the settings back to their defaults (progress on, axisType 1, spectrumType 0),
// clears the cached axis and peaks, and marks no axis type as cached.
TEST(WebSocketCommands, ResetRestoresTheDefaultsAndEmptiesTheBuffers) {
  SlotSubscriptions s;
  s.settings.progress = false;
  s.settings.axisType = 3;
  s.buffers.axis = {1.0f};
  s.buffers.cachedAxisType = 1;
  s.buffers.peaks.resize(2);
  ResetSubscriptions(&s);
  EXPECT_TRUE(s.settings.progress);
  EXPECT_EQ(s.settings.axisType, 1);
  EXPECT_EQ(s.settings.spectrumType, 0);
  EXPECT_TRUE(s.buffers.axis.empty());
  EXPECT_TRUE(s.buffers.peaks.empty());
  EXPECT_EQ(s.buffers.cachedAxisType, kNoCachedAxisType);
}

TEST(WebSocketCommands, ControlCharactersAreStrippedForLogs) {
  // The literal is split after \x01 so that "b" is not read as part of that hex escape; \x01, \n,
  // \x1b and \x7f are removed, while the byte \xb5 above 0x7F is kept.
  EXPECT_EQ(StripControlCharacters(std::string("a\x01"
                                               "b\nc\x1b[31m\x7f\xb5")),
            "abc[31m\xb5");
}

// A size moves to the next unit once it reaches ten of that unit, and integer division drops the
// rest: 10485759 / 1024 = 10239.99 gives "10239 kB", and 10240 gives "10 kB".
TEST(WebSocketStatusPage, ByteSizesSwitchUnitAtTenOfIt) {
  const std::pair<uint64_t, std::string> cases[] = {
      {0, "0 B"},
      {10239, "10239 B"},
      {10240, "10 kB"},
      {10485759, "10239 kB"},
      {10485760, "10 MB"},
      {10737418239ULL, "10239 MB"},
      {10737418240ULL, "10 GB"},
      {10995116277759ULL, "10239 GB"},
      {10995116277760ULL, "10 TB"},
      {UINT64_MAX, "16777215 TB"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(FormatByteSize(bytes), text) << bytes;
}

// The four slots are one active, one in use but closing, one finished and one never used, so the
// page must count 2 in use with 1 about to close.
TEST(WebSocketStatusPage, RowsShowEachSlotAndEscapeTheUserAgent) {
  std::vector<SlotStatus> slots(4);
  slots[0].inUse = true;
  slots[0].time = 1700000000;
  slots[0].remoteAddress = "127.0.0.1";
  slots[0].remotePort = 4711;
  slots[0].userAgent = "<script>alert(\"x\")</script> & \xb5";
  slots[0].roundTripMs = 0.123456;
  slots[0].bytesReceived = 20480;
  slots[1].inUse = true;
  slots[1].state = kSlotClosing;
  slots[1].time = 1700000000;
  slots[1].tls = true;
  slots[2].state = kSlotFinished;
  slots[2].time = 1700000000;
  slots[2].bytesSent = 10;
  const std::string page = WebSocketStatusPage(slots);

  EXPECT_NE(page.find("<p>2 out of 4 WebSocket slots are in use (1 about to close)</p>"), std::string::npos);
  EXPECT_NE(page.find("<table border=\"1\" style=\"width:100 % \">"), std::string::npos);
  // Rows are numbered from 1, and 0.123456 ms is shown rounded to four decimals.
  EXPECT_NE(page.find("<tr><td>1</td><td>active</td><td>0.1235 ms</td><td>created "), std::string::npos) << page;
  // The user agent is HTML-escaped, the Latin-1 byte \xb5 becomes UTF-8 \xc2\xb5, and 20480 bytes
  // received show as "20 kB".
  EXPECT_NE(page.find("<td>127.0.0.1:4711</td><td>&lt;script&gt;alert(&quot;x&quot;)&lt;/script&gt; &amp; \xc2\xb5"
                      "</td><td>20 kB</td><td>0 B</td></tr>"),
            std::string::npos)
      << page;
  EXPECT_EQ(page.find("<script>"), std::string::npos);
  // The closing slot is expected to show as "available" with a round trip of N/A.
  EXPECT_NE(page.find("<tr><td>2</td><td>available</td><td>N/A</td><td>created "), std::string::npos);
  EXPECT_NE(page.find("<tr><td>3</td><td>available</td><td>N/A</td><td>destroyed "), std::string::npos);
  EXPECT_NE(page.find("<td>N/A</td><td>N/A</td><td>0 B</td><td>10 B</td></tr>"), std::string::npos);
  EXPECT_NE(page.find("<tr><td>4</td><td>available</td><td>N/A</td><td>never</td><td>N/A</td><td>N/A</td>"),
            std::string::npos);
  // The page asks the browser to reload it every 5 seconds.
  EXPECT_NE(page.find("<meta http-equiv=\"refresh\" content=\"5\">"), std::string::npos);
}

}  // namespace
}  // namespace sorvik::ws
