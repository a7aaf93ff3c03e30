// The WebSocket stream of SorvikWS on "/" against the recorder stand-in:
// what each subscription sends, the commands, the slots, pings, the status
// page, and the close of every connection at shutdown.
#include <signal.h>

#include <algorithm>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "StreamingFixture.h"

namespace sorvik::test {
namespace {

using namespace std::chrono_literals;

TEST_F(Streaming, EachKindIsAnnouncedAndCarriesTheRecordersValues) {
  StartRecorder();
  StartService();
  WsTestClient& c = NewClient();
  for (const char* command :
       {"tofSpectrum spectrumType=1", "tofSpectrum on", "sumSpectrum normalize=0", "sumSpectrum on",
        "stickSpectrum segEndIndex=5", "stickSpectrum on", "segmentProfile peakIndex=[0,3]", "segmentProfile on"}) {
    ASSERT_TRUE(c.SendText(command));
  }
  const sim::SyntheticSetup setup = RecorderSetup();

  // Cycles pushed while the subscriptions arrive carry some kinds only;
  // the axis and the peak table go with the first cycle that needs them,
  // and never again.
  std::vector<Message> earlier;
  std::vector<Message> cycle = NextCycle(c);
  const auto full = [](const std::vector<Message>& m) {
    const std::vector<std::string> n = Names(m);
    return !n.empty() && n.back() == "SegmentProfile" && std::count(n.begin(), n.end(), "TofSpectrum") == 1 &&
           std::count(n.begin(), n.end(), "StickSpectrum") == 1 &&
           std::count(n.begin(), n.end(), "SumSpectrum") == 1;
  };
  for (int i = 0; i < 100 && !full(cycle); ++i) {
    for (auto& m : cycle) earlier.push_back(std::move(m));
    cycle = ReadCycleBody(c);
  }
  const std::vector<std::string> before = Names(earlier);
  const bool axisBefore = std::count(before.begin(), before.end(), "TofAxis") == 1;
  const bool peaksBefore = std::count(before.begin(), before.end(), "peakPar") == 1;
  std::vector<std::string> names;
  if (!axisBefore) names.push_back("TofAxis");
  names.insert(names.end(), {"TofSpectrum", "SumSpectrum"});
  if (!peaksBefore) names.push_back("peakPar");
  names.insert(names.end(), {"StickSpectrum", "SegmentProfile"});
  ASSERT_EQ(Names(cycle), names) << "after " << ::testing::PrintToString(before);
  for (size_t i = 0; i < before.size(); ++i) {
    SCOPED_TRACE(::testing::PrintToString(before));
    EXPECT_TRUE(before[i] != "TofAxis" || (i + 1 < before.size() && before[i + 1] == "TofSpectrum"));
    EXPECT_TRUE(before[i] != "peakPar" || (i + 1 < before.size() && (before[i + 1] == "StickSpectrum" ||
                                                                     before[i + 1] == "SegmentProfile")));
  }
  EXPECT_LE(std::count(before.begin(), before.end(), "TofAxis"), 1);
  EXPECT_LE(std::count(before.begin(), before.end(), "peakPar"), 1);
  // The message named `name`: in the full cycle, or before it.
  const auto named = [&](const std::string& name) -> const Message& {
    for (const auto* list : {&cycle, &earlier}) {
      for (const Message& m : *list) {
        if (m.name == name) return m;
      }
    }
    return cycle.front();
  };
  const auto inCycle = [&](const std::string& name) -> const Message& {
    for (const Message& m : cycle) {
      if (m.name == name) return m;
    }
    return cycle.front();
  };

  const auto [axis, label] = LibraryAxis(1, kNbrSamples);
  const Message& axisMessage = named("TofAxis");
  EXPECT_EQ(axisMessage.dims, std::vector<int>{kNbrSamples});
  EXPECT_EQ(axisMessage.values, axis);
  EXPECT_STREQ(cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(
                   cJSON_GetObjectItemCaseSensitive(axisMessage.json.get(), "nextBinaryData"), "label")),
               label.c_str());

  const Message& tof = inCycle("TofSpectrum");
  EXPECT_EQ(tof.dims, std::vector<int>{kNbrSamples});
  for (int i = 0; i < kNbrSamples; ++i) {
    ASSERT_EQ(tof.values[i], sim::SyntheticTofValue(setup, 0, 0, i, tof.Fill())) << i;
  }

  // The sum may already hold the next fill.
  const Message& sum = inCycle("SumSpectrum");
  EXPECT_EQ(sum.dims, std::vector<int>{kNbrSamples});
  bool sumMatches = false;
  for (int64_t fills : {sum.Fill() + 1, sum.Fill() + 2}) {
    bool all = true;
    for (int i = 0; i < kNbrSamples && all; ++i) {
      all = sum.values[i] == static_cast<float>(sim::SyntheticSumValue(setup, 0, i, fills));
    }
    sumMatches = sumMatches || all;
  }
  EXPECT_TRUE(sumMatches);

  const cJSON* peaks = cJSON_GetObjectItemCaseSensitive(named("peakPar").json.get(), "peakPar");
  ASSERT_EQ(cJSON_GetArraySize(peaks), kNbrPeaks);
  for (int k = 0; k < kNbrPeaks; ++k) {
    const cJSON* peak = cJSON_GetArrayItem(peaks, k);
    std::vector<std::string> members;
    for (const cJSON* m = peak->child; m != nullptr; m = m->next) members.push_back(m->string);
    EXPECT_EQ(members, (std::vector<std::string>{"mass", "loMass", "hiMass", "label"}));
    const PeakParameter expected = sim::SyntheticPeak(k);
    EXPECT_EQ(cJSON_GetObjectItemCaseSensitive(peak, "mass")->valuedouble, expected.mass);
    EXPECT_EQ(cJSON_GetObjectItemCaseSensitive(peak, "loMass")->valuedouble, expected.loMass);
    EXPECT_EQ(cJSON_GetObjectItemCaseSensitive(peak, "hiMass")->valuedouble, expected.hiMass);
    EXPECT_STREQ(cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(peak, "label")), expected.label);
  }

  const Message& stick = inCycle("StickSpectrum");
  EXPECT_EQ(stick.dims, std::vector<int>{kNbrPeaks});
  for (int k = 0; k < kNbrPeaks; ++k) {
    float expected = 0.0f;
    for (int seg = 0; seg < kNbrSegments; ++seg) expected += sim::SyntheticPeakValue(0, k, seg, stick.Fill());
    EXPECT_EQ(stick.values[k], expected) << k;
  }

  const Message& profiles = inCycle("SegmentProfile");
  EXPECT_EQ(profiles.dims, (std::vector<int>{kNbrSegments, 2}));
  const cJSON* listed = cJSON_GetObjectItemCaseSensitive(
      cJSON_GetObjectItemCaseSensitive(profiles.json.get(), "nextBinaryData"), "peakIndex");
  ASSERT_EQ(cJSON_GetArraySize(listed), 2);
  EXPECT_EQ(Int(cJSON_GetArrayItem(listed, 0)), 0);
  EXPECT_EQ(Int(cJSON_GetArrayItem(listed, 1)), 3);
  const int peakOfRow[] = {0, 3};
  for (int row = 0; row < 2; ++row) {
    for (int seg = 0; seg < kNbrSegments; ++seg) {
      EXPECT_EQ(profiles.values[row * kNbrSegments + seg],
                sim::SyntheticPeakValue(0, peakOfRow[row], seg, profiles.Fill()))
          << row << " " << seg;
    }
  }

  // Later cycles send neither the axis nor the peak table again.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(ReadCycleBodyNames(c),
              (std::vector<std::string>{"TofSpectrum", "SumSpectrum", "StickSpectrum", "SegmentProfile"}));
  }
}

TEST_F(Streaming, AxisIsSentAgainOnlyWhenItChanges) {
  StartRecorder();
  StartService();
  WsTestClient& c = NewClient();

  // The progress frame in cJSON's formatted print.
  auto first = c.ReadDataFrame();
  ASSERT_TRUE(first.has_value());
  int buf = -1, write = -1;
  ASSERT_EQ(std::sscanf(first->payload.c_str(),
                        "{\n\t\"progress\":\t{\n\t\t\"bufIndex\":\t%d,\n\t\t\"writeIndex\":\t%d", &buf, &write),
            2)
      << first->payload;
  EXPECT_EQ(first->payload, "{\n\t\"progress\":\t{\n\t\t\"bufIndex\":\t" + std::to_string(buf) +
                                ",\n\t\t\"writeIndex\":\t" + std::to_string(write) +
                                "\n\t},\n\t\"nextBinaryData\":\tnull\n}");

  // Sent without the fixture's sync, which drops what comes before its
  // answer: the new axis may come before it on a slow machine.
  ASSERT_TRUE(c.SendText("tofSpectrum on"));
  // Up to the first axis, then two cycles without one.
  Message axis = NextPair(c, "TofAxis", {kNbrSamples});
  EXPECT_EQ(ReadCycleBodyNames(c), std::vector<std::string>{"TofSpectrum"});
  EXPECT_EQ(ReadCycleBodyNames(c), std::vector<std::string>{"TofSpectrum"});
  EXPECT_EQ(ReadCycleBodyNames(c), std::vector<std::string>{"TofSpectrum"});

  // Another axis type: the time of flight, whose unit holds the micro sign.
  ASSERT_TRUE(c.SendText("tofSpectrum axisType=2"));
  axis = NextPair(c, "TofAxis", {kNbrSamples});
  const auto [tofAxis, tofLabel] = LibraryAxis(2, kNbrSamples);
  EXPECT_EQ(tofLabel, "TOF (\xC2\xB5s)");
  EXPECT_STREQ(cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(
                   cJSON_GetObjectItemCaseSensitive(axis.json.get(), "nextBinaryData"), "label")),
               tofLabel.c_str());
  EXPECT_EQ(axis.values, tofAxis);
  EXPECT_EQ(ReadCycleBodyNames(c), std::vector<std::string>{"TofSpectrum"});

  // A new mass calibration sends it again.
  SharedMemoryDescriptor d{};
  ASSERT_EQ(_QxGetDescriptor(&d), 4);
  ASSERT_TRUE(recorder_->Command("set p[1] " + std::to_string(d.p[1] + 1.0), "ok set").has_value());
  NextPair(c, "TofAxis", {kNbrSamples});
  EXPECT_EQ(ReadCycleBodyNames(c), std::vector<std::string>{"TofSpectrum"});

  // A type the library does not know: an axis of zeros without a label,
  // once.
  ASSERT_TRUE(c.SendText("tofSpectrum axisType=7"));
  axis = NextPair(c, "TofAxis", {kNbrSamples});
  EXPECT_EQ(axis.values, std::vector<float>(kNbrSamples, 0.0f));
  EXPECT_STREQ(cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(
                   cJSON_GetObjectItemCaseSensitive(axis.json.get(), "nextBinaryData"), "label")),
               "");
  EXPECT_EQ(ReadCycleBodyNames(c), std::vector<std::string>{"TofSpectrum"});

  // Other dimensions: the axis follows with the new length.
  Command(c, {"tofSpectrum axisType=1"});
  ASSERT_TRUE(recorder_->Command("dims NbrSamples=200", "ok dims").has_value());
  axis = NextPair(c, "TofAxis", {200});
  // A read that meets the change half-way sends nothing: the spectrum of a
  // cycle or two may be missing, but the axis does not come again.
  std::vector<std::string> names = ReadCycleBodyNames(c);
  for (int i = 0; i < 3 && names.empty(); ++i) names = ReadCycleBodyNames(c);
  EXPECT_EQ(names, std::vector<std::string>{"TofSpectrum"});
}

TEST_F(Streaming, TofRowsFollowTheSegmentRange) {
  StartRecorder();
  StartService();
  WsTestClient& c = NewClient();
  const sim::SyntheticSetup setup = RecorderSetup();
  struct Case {
    std::vector<std::string> commands;
    int firstSegment;
    int rows;
  };
  const Case cases[] = {
      {{"tofSpectrum spectrumType=3", "tofSpectrum segStartIndex=2", "tofSpectrum segEndIndex=5", "tofSpectrum on"},
       2,
       4},
      {{"tofSpectrum segEndIndex=1"}, 2, 1},
      {{"tofSpectrum segEndIndex=-1"}, 2, 4},
      {{"tofSpectrum segStartIndex=-3", "tofSpectrum segEndIndex=99"}, 0, kNbrSegments},
      {{"tofSpectrum segStartIndex=9", "tofSpectrum segEndIndex=0"}, kNbrSegments - 1, 1},
  };
  for (const Case& k : cases) {
    Command(c, k.commands);
    const Message m = NextPair(c, "TofSpectrum", {kNbrSamples, k.rows});
    ASSERT_EQ(m.values.size(), static_cast<size_t>(kNbrSamples * k.rows));
    for (int row = 0; row < k.rows; ++row) {
      for (int i = 0; i < kNbrSamples; ++i) {
        ASSERT_EQ(m.values[row * kNbrSamples + i], sim::SyntheticTofValue(setup, 0, k.firstSegment + row, i, m.Fill()))
            << k.commands.back() << " row " << row << " sample " << i;
      }
    }
  }

  // Normalised rows are the raw rows scaled by one factor.
  Command(c, {"tofSpectrum spectrumType=2", "tofSpectrum segStartIndex=1", "tofSpectrum segEndIndex=2"});
  const Message m = NextPair(c, "TofSpectrum", {kNbrSamples, 2});
  double factor = 0.0;
  for (int row = 0; row < 2; ++row) {
    for (int i = 0; i < kNbrSamples; ++i) {
      const float raw = sim::SyntheticTofValue(setup, 0, 1 + row, i, m.Fill());
      if (raw == 0.0f) continue;
      if (factor == 0.0) factor = m.values[row * kNbrSamples + i] / raw;
      ASSERT_NEAR(m.values[row * kNbrSamples + i], raw * factor, 1e-5 * raw);
    }
  }
  EXPECT_GT(factor, 0.0);
  EXPECT_LT(factor, 1.0);
}

TEST_F(Streaming, InvalidCommandsAreAnsweredLoggedAndChangeNothing) {
  StartRecorder();
  StartService();
  WsTestClient& c = NewClient();
  Command(c, {"progress off", "segmentProfile peakIndex=[1]"});

  const std::string invalid[] = {
      "tofSpectrum  on",
      "tofSpectrum",
      "tofSpectrum on off",
      "progress normalize=1",
      "sumSpectrum normalize=true",
      "segmentProfile peakIndex=2",
      "segmentProfile peakIndex=[0,-1]",
      "segmentProfile peakIndex=[-1]",
      "TofSpectrum on",
      "tofSpectrum segStartIndex=x",
      "",
      std::string("tof\x01Spec\ntrum on\x1b[31m"),
  };
  for (const std::string& command : invalid) {
    ASSERT_TRUE(c.SendText(command));
    // A cycle that took its settings before "progress off" may still send
    // its progress frame, even after the sync's answer.
    std::optional<WsFrame> reply;
    while ((reply = c.ReadDataFrame()) && reply->opcode == 1 && reply->payload.rfind("{\n\t\"progress\"", 0) == 0) {
    }
    ASSERT_TRUE(reply.has_value()) << command;
    EXPECT_EQ(reply->opcode, 1);
    EXPECT_EQ(reply->payload, "Invalid command") << command;
  }
  ASSERT_TRUE(c.SendFrame(2, "12345"));

  // The profile list is still [1].
  Command(c, {"segmentProfile on"});
  const Message m = NextPair(c, "SegmentProfile", {kNbrSegments, 1});
  const cJSON* listed =
      cJSON_GetObjectItemCaseSensitive(cJSON_GetObjectItemCaseSensitive(m.json.get(), "nextBinaryData"), "peakIndex");
  ASSERT_EQ(cJSON_GetArraySize(listed), 1);
  EXPECT_EQ(Int(cJSON_GetArrayItem(listed, 0)), 1);

  // Client text in the log has no control characters.
  ASSERT_TRUE(WaitFor(
      [&] { return DebugLog().find("Received 5 bytes of binary data from 127.0.0.1\n") != std::string::npos; }));
  const std::string log = DebugLog();
  EXPECT_NE(log.find("Received invalid command from 127.0.0.1: tofSpectrum on off\n"), std::string::npos);
  EXPECT_NE(log.find("Received invalid command from 127.0.0.1: segmentProfile peakIndex=[0,-1]\n"), std::string::npos);
  EXPECT_NE(log.find("Received invalid command from 127.0.0.1: tofSpectrum on[31m\n"), std::string::npos) << log;
  EXPECT_EQ(log.find('\x1b'), std::string::npos);
  EXPECT_EQ(log.find('\x01'), std::string::npos);
}

// A command's answer, written by another thread than the push cycle's,
// never lands between an announcement and the data it announces.
TEST_F(Streaming, AnswersNeverSplitAnAnnouncementFromItsData) {
  StartRecorder(200);
  StartService();
  WsTestClient& c = NewClient();
  Command(c, {"tofSpectrum on", "sumSpectrum on"});

  constexpr int kBurst = 50;
  int pairs = 0;
  bool announced = false;
  for (int round = 0; round < 4000 && pairs < 2000; ++round) {
    for (int i = 0; i < kBurst; ++i) ASSERT_TRUE(c.SendText("x"));
    int answers = 0;
    while (answers < kBurst) {
      auto frame = c.ReadDataFrame();
      ASSERT_TRUE(frame.has_value()) << "stream ended";
      if (announced) {
        ASSERT_EQ(frame->opcode, 2) << "announced data did not follow at once: " << frame->payload;
        announced = false;
        ++pairs;
        continue;
      }
      ASSERT_EQ(frame->opcode, 1) << "data before its announcement";
      if (frame->payload == "Invalid command") {
        ++answers;
        continue;
      }
      JsonPtr json(cJSON_Parse(frame->payload.c_str()));
      ASSERT_NE(json, nullptr) << frame->payload;
      const cJSON* next = cJSON_GetObjectItemCaseSensitive(json.get(), "nextBinaryData");
      announced = next != nullptr && !cJSON_IsNull(next);
    }
  }
  EXPECT_GE(pairs, 2000);
}

// Commands have a length cap: a single frame above it, or the fragments of
// one message as soon as they pass it, close the connection with 1009; the
// log quotes only the start of the text. A command at the cap is still a
// command. What the client still sends is read and dropped: a reset for
// unread input could overtake the close frame, and 16 MB is more than the
// sockets' buffers hold unread.
TEST_F(Streaming, CommandsLongerThanTheCapCloseTheConnection) {
  StartRecorder();
  StartService();
  struct Case {
    const char* what;
    std::vector<std::string> fragments;  // the last one has FIN set
  };
  const Case cases[] = {
      {"one frame of 16 MB", {std::string(16 << 20, ' ')}},
      {"one frame just over", {std::string(4097, 'x')}},
      {"fragments passing the cap", std::vector<std::string>(64, std::string(1000, 'y'))},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    WsTestClient& c = NewClient();
    // Progress frames (10 a second) would pile up in front of the close
    // frame while a starved client builds and sends 16 MB.
    Command(c, {"progress off"});
    for (size_t i = 0; i < k.fragments.size(); ++i) {
      const bool last = i + 1 == k.fragments.size();
      ASSERT_TRUE(c.SendFrame(i == 0 ? 1 : 0, k.fragments[i], last)) << "the connection was reset at frame " << i;
    }
    // Only a push cycle that began before "progress off" may still send one.
    std::optional<WsFrame> frame;
    for (int i = 0; i < 2 && (frame = c.ReadDataFrame(30s)) && frame->payload.find("\"progress\"") != std::string::npos;
         ++i) {
    }
    ASSERT_TRUE(frame.has_value() && frame->opcode == 8) << "no close frame";
    EXPECT_EQ(frame->payload.substr(0, 2), std::string("\x03\xF1", 2));
    EXPECT_FALSE(c.ReadFrame(10s).has_value()) << "a frame after the close frame";
    EXPECT_TRUE(c.Closed());
  }

  WsTestClient& c = NewClient();
  std::string atTheCap = "tofSpectrum " + std::string(4096 - 12, 'z');
  ASSERT_TRUE(c.SendFrame(1, atTheCap.substr(0, 2000), false));
  ASSERT_TRUE(c.SendFrame(0, atTheCap.substr(2000), true));
  // Progress frames (on by default) may come before the reply.
  std::optional<WsFrame> reply;
  for (int i = 0; i < 50 && (reply = c.ReadDataFrame()) && reply->payload.find("\"progress\"") != std::string::npos;
       ++i) {
  }
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->payload, "Invalid command");
  Command(c, {"progress on"});

  ASSERT_TRUE(WaitFor([&] { return DebugLog().find("tofSpectrum zzz") != std::string::npos; }));
  std::istringstream log(DebugLog());
  std::string line;
  int refused = 0;
  while (std::getline(log, line)) {
    EXPECT_LE(line.size(), 300u) << line.substr(0, 80);
    if (line.find("Received a command of more than 4096 bytes from 127.0.0.1: ") == 0) ++refused;
  }
  EXPECT_EQ(refused, 3);
}

// A push cycle whose read fails sends no frames for that kind: after the
// recorder changed its sample count during the acquisition, the library's
// views no longer hold a spectrum of the new size, and no frame of the new
// size with the old content goes out.
TEST_F(Streaming, AFailedReadSendsNoDataFrame) {
  StartRecorder(20);
  StartService();
  WsTestClient& c = NewClient();
  Command(c, {"tofSpectrum spectrumType=1", "tofSpectrum on", "sumSpectrum on"});
  NextPair(c, "TofSpectrum", {kNbrSamples});

  // Beyond what even a whole old buffer holds, so every read of the new size fails.
  ASSERT_TRUE(recorder_->Command("dims NbrSamples=" + std::to_string(kNbrSamples * kNbrSegments + 1), "ok dims"));
  int cycles = 0;
  while (cycles < 6) {
    auto m = NextMessage(c);
    ASSERT_TRUE(m.has_value());
    if (m->name == "progress") {
      ++cycles;
      continue;
    }
    // The axis is worked out from the calibration, not read from the views.
    if (m->name == "TofSpectrum" || m->name == "SumSpectrum") {
      EXPECT_EQ(m->dims.at(0), kNbrSamples) << m->name << " of the new size from the old views";
    }
  }
}

TEST_F(Streaming, ProfilesOfAnIndexOutsideThePeakTableAreZeros) {
  StartRecorder();
  StartService();
  WsTestClient& c = NewClient();
  Command(c, {"segmentProfile peakIndex=[2,99]", "segmentProfile on"});
  const Message m = NextPair(c, "SegmentProfile", {kNbrSegments, 2});
  for (int seg = 0; seg < kNbrSegments; ++seg) {
    EXPECT_EQ(m.values[seg], sim::SyntheticPeakValue(0, 2, seg, m.Fill()));
    EXPECT_EQ(m.values[kNbrSegments + seg], 0.0f);
  }
}

TEST_F(Streaming, AFifthConnectionIsRefusedUntilOneCloses) {
  StartRecorder();
  StartService(4);
  for (int i = 0; i < 4; ++i) NewClient();
  WsTestClient fifth;
  ASSERT_TRUE(fifth.Open(port_));
  EXPECT_NE(fifth.Handshake(), 101);

  ASSERT_TRUE(clients_[1]->CloseGracefully());
  EXPECT_TRUE(WaitFor([&] { return fifth.Connect(port_); }, 5s));
  EXPECT_NE(StatusPage().find(InUse(4, 4)), std::string::npos);
}

TEST_F(Streaming, PingsAreAnsweredAndRoundTripsShown) {
  StartRecorder(0);
  StartService(2);
  WsTestClient& c = NewClient({"User-Agent: probe <b>&"});
  const std::string payload("ping\x00\xff", 6);
  ASSERT_TRUE(c.SendFrame(9, payload));
  std::optional<WsFrame> pong;
  while ((pong = c.ReadFrame()) && pong->opcode != 10) {
  }
  ASSERT_TRUE(pong.has_value());
  EXPECT_EQ(pong->payload, payload);
  // The server pings on its first cycle; the client answers.
  std::optional<WsFrame> ping;
  while ((ping = c.ReadFrame()) && ping->opcode != 9) {
  }
  ASSERT_TRUE(ping.has_value());
  EXPECT_EQ(ping->payload, "");
  ASSERT_TRUE(c.SendFrame(10, ping->payload));

  std::string page;
  ASSERT_TRUE(WaitFor([&] {
    page = StatusPage();
    return page.find(" ms</td>") != std::string::npos;
  }));
  EXPECT_NE(page.find(InUse(1, 2)), std::string::npos) << page;
  EXPECT_NE(page.find("<tr><td>1</td><td>active</td><td>"), std::string::npos) << page;
  EXPECT_NE(page.find("<td>probe &lt;b&gt;&amp;</td>"), std::string::npos) << page;
  EXPECT_NE(page.find("<tr><td>2</td><td>available</td><td>N/A</td><td>never</td><td>N/A</td><td>N/A</td>"),
            std::string::npos)
      << page;

  ASSERT_TRUE(c.CloseGracefully());
  ASSERT_TRUE(WaitFor([&] {
    page = StatusPage();
    return page.find(InUse(0, 2)) != std::string::npos;
  }));
  EXPECT_NE(page.find("<tr><td>1</td><td>available</td><td>N/A</td><td>destroyed "), std::string::npos) << page;
}

TEST_F(Streaming, AFailedHandshakeGivesItsSlotBack) {
  StartRecorder(0);
  StartService(1);
  // A key too long for the server's handshake: the connect handler has
  // already claimed the slot when the handshake fails.
  const std::string longKey(80, 'k');
  for (int i = 0; i < 3; ++i) {
    WsTestClient bad;
    ASSERT_TRUE(bad.Open(port_));
    EXPECT_NE(bad.Handshake("/", longKey), 101);
    bad.Disconnect();
    WsTestClient good;
    EXPECT_TRUE(WaitFor([&] { return good.Connect(port_); }, 5s)) << "round " << i;
    ASSERT_TRUE(good.CloseGracefully());
    ASSERT_TRUE(WaitFor([&] { return StatusPage().find(InUse(0, 1)) != std::string::npos; }));
  }
}

TEST_F(Streaming, ConnectCloseRoundsLeaveNoSlotOrThreadBehind) {
  StartRecorder(50);
  StartService(4);
  ASSERT_TRUE(WaitFor([&] { return StatusPage().find(InUse(0, 4)) != std::string::npos; }));
  const int idleThreads = ServiceThreads();

  for (int round = 0; round < 300; ++round) {
    WsTestClient c;
    ASSERT_TRUE(WaitFor([&] { return c.Connect(port_); }, 10s)) << "round " << round;
    switch (round % 4) {
      case 0:  // streams, then closes in order
        ASSERT_TRUE(c.SendText("tofSpectrum on"));
        ASSERT_TRUE(c.ReadDataFrame().has_value());
        ASSERT_TRUE(c.CloseGracefully()) << "round " << round;
        break;
      case 1:  // drops the connection while streaming
        ASSERT_TRUE(c.SendText("tofSpectrum on"));
        ASSERT_TRUE(c.ReadDataFrame().has_value());
        c.Abort();
        break;
      case 2: {  // subscribes to nothing: gets only the default progress, then drops
        // A new connection may reuse the worker of one dropped while
        // streaming; nothing of that one may reach it.
        auto frame = c.ReadDataFrame();
        ASSERT_TRUE(frame.has_value()) << "round " << round;
        EXPECT_EQ(frame->opcode, 1);
        ws::JsonPtr json(cJSON_Parse(frame->payload.c_str()));
        EXPECT_TRUE(json != nullptr && cJSON_IsNull(cJSON_GetObjectItemCaseSensitive(json.get(), "nextBinaryData")))
            << "round " << round << ": " << frame->payload;
        c.Abort();
        break;
      }
      default:  // closes without waiting for the echo
        ASSERT_TRUE(c.SendFrame(8, ""));
        c.Disconnect();
        break;
    }
  }
  std::string page;
  EXPECT_TRUE(WaitFor([&] {
    page = StatusPage();
    return page.find(InUse(0, 4)) != std::string::npos;
  }));
  EXPECT_TRUE(WaitFor([&] { return ServiceThreads() <= idleThreads; })) << ServiceThreads() << " " << idleThreads;
}

TEST_F(Streaming, ShutdownClosesEveryStreamingClient) {
  StartRecorder(50);
  StartService(4);
  for (int i = 0; i < 4; ++i) {
    WsTestClient& c = NewClient();
    ASSERT_TRUE(c.SendText("tofSpectrum on"));
    ASSERT_TRUE(c.ReadDataFrame().has_value());
  }
  service_->Kill(SIGTERM);
  for (auto& c : clients_) {
    std::optional<WsFrame> frame;
    while ((frame = c->ReadDataFrame()) && frame->opcode != 8) {
    }
    ASSERT_TRUE(frame.has_value()) << "no close frame";
    EXPECT_EQ(frame->payload, "");
    c->SendFrame(8, "");
  }
  EXPECT_EQ(service_->Wait(10s), 0);
  service_.reset();
}

}  // namespace
}  // namespace sorvik::test
