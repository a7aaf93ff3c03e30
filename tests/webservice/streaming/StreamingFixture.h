// The fixture of the WebSocket stream tests: SorvikWS and the recorder
// stand-in run as processes of their own; the test is a WebSocket client
// over a plain socket (WsTestClient.h). Expected values come from the
// stand-in's synthetic data functions and, for the axis, from the library
// in the test process reading the same recorder.
#ifndef SORVIK_TESTS_WEBSERVICE_STREAMING_STREAMING_FIXTURE_H_
#define SORVIK_TESTS_WEBSERVICE_STREAMING_STREAMING_FIXTURE_H_

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "PeerBudget.h"
#include "SorvikDll.h"
#include "TestSupport.h"
#include "json/JsonReply.h"
#include "recorder/SyntheticData.h"
#include "support/HttpClient.h"
#include "support/WsTestClient.h"
#include "text/Latin1Text.h"

namespace sorvik::test {

using namespace std::chrono_literals;
using ws::JsonPtr;

constexpr int kNbrSamples = 300;
constexpr int kNbrSegments = 6;
constexpr int kNbrPeaks = 5;
constexpr int kNbrBufs = 10;

// One text frame with the binary frame it announced (if any).
struct Message {
  JsonPtr json;
  std::string name;  // nextBinaryData's name; "progress" without one; "peakPar" for the table
  std::vector<int> dims;
  std::vector<float> values;
  int bufIndex = -1;
  int writeIndex = -1;
  int64_t Fill() const { return static_cast<int64_t>(writeIndex) * kNbrBufs + bufIndex; }
};

inline std::vector<float> Floats(const std::string& bytes) {
  std::vector<float> values(bytes.size() / sizeof(float));
  std::memcpy(values.data(), bytes.data(), values.size() * sizeof(float));
  return values;
}

inline int Int(const cJSON* item) { return item != nullptr ? static_cast<int>(item->valuedouble) : -99; }

class Streaming : public ::testing::Test {
 protected:
  void SetUp() override {
    signal(SIGPIPE, SIG_IGN);
    debugLog_ = TempDir() + "/debug.log";
  }

  void TearDown() override {
    clients_.clear();
    if (service_) {
      service_->Kill(SIGTERM);
      EXPECT_EQ(service_->Wait(30s), 0);
    }
    if (recorder_) {
      recorder_->WriteLine("quit");
      recorder_->CloseInput();
      recorder_->Wait();
    }
  }

  void StartRecorder(int rate = 10, int nbrSamples = kNbrSamples) {
    recorder_ = std::make_unique<ChildProcess>(
        BinPath("sorvikrec-standin"),
        std::vector<std::string>{"--NbrSamples=" + std::to_string(nbrSamples),
                                 "--NbrSegments=" + std::to_string(kNbrSegments),
                                 "--NbrPeaks=" + std::to_string(kNbrPeaks), "--NbrBufs=" + std::to_string(kNbrBufs),
                                 "--NbrWaveforms=4", "--rate=" + std::to_string(rate), "--start"});
    ASSERT_TRUE(recorder_->WaitForLine("ok ready").has_value());
  }

  // `extra` arguments come last (a later one overrides an earlier one).
  void StartService(int slots = 4, const std::vector<std::string>& extra = {}) {
    documentRoot_ = TempDir() + "/htdocs";
    std::filesystem::create_directories(documentRoot_);
    std::vector<std::string> args{"-p0", "-d" + documentRoot_, "-u" + TempDir() + "/upload",
                                  "-w" + std::to_string(slots)};
    args.insert(args.end(), extra.begin(), extra.end());
    service_ = std::make_unique<ChildProcess>(
        BinPath("SorvikWS"), args, std::vector<std::string>{"SORVIK_DEBUG_LOG=" + debugLog_, ServicePeerBudget()});
    const auto line = service_->WaitForLine("Web service running on port ");
    ASSERT_TRUE(line.has_value());
    ASSERT_EQ(std::sscanf(line->c_str(), "Web service running on port %d", &port_), 1);
    ASSERT_GT(port_, 0);
  }

  WsTestClient& NewClient(const std::vector<std::string>& headers = {}) {
    clients_.push_back(std::make_unique<WsTestClient>());
    WsTestClient& c = *clients_.back();
    EXPECT_TRUE(c.Connect(port_, headers));
    return c;
  }

  // Sends the commands, then one that is invalid, and waits for its answer:
  // the server handles a connection's frames in order, so every command
  // before it is in effect once "Invalid command" arrives.
  static void Command(WsTestClient& c, const std::vector<std::string>& commands) {
    for (const auto& command : commands) ASSERT_TRUE(c.SendText(command));
    ASSERT_TRUE(c.SendText("sync"));
    while (true) {
      auto frame = c.ReadDataFrame();
      ASSERT_TRUE(frame.has_value()) << "no answer to the commands";
      if (frame->opcode == 1 && frame->payload == "Invalid command") return;
    }
  }

  // The next message: a text frame and, when it announces data, the binary
  // frame that must follow it at once, of the announced size.
  static std::optional<Message> NextMessage(WsTestClient& c, std::chrono::milliseconds deadline = kMustComeWait) {
    auto frame = c.ReadDataFrame(deadline);
    if (!frame) return std::nullopt;
    EXPECT_EQ(frame->opcode, 1) << "data before its announcement";
    Message m;
    m.json.reset(cJSON_Parse(frame->payload.c_str()));
    EXPECT_NE(m.json, nullptr) << frame->payload;
    if (m.json == nullptr) return std::nullopt;
    const cJSON* progress = cJSON_GetObjectItemCaseSensitive(m.json.get(), "progress");
    m.bufIndex = Int(cJSON_GetObjectItemCaseSensitive(progress, "bufIndex"));
    m.writeIndex = Int(cJSON_GetObjectItemCaseSensitive(progress, "writeIndex"));
    if (cJSON_GetObjectItemCaseSensitive(m.json.get(), "peakPar") != nullptr) {
      m.name = "peakPar";
      return m;
    }
    const cJSON* next = cJSON_GetObjectItemCaseSensitive(m.json.get(), "nextBinaryData");
    EXPECT_NE(next, nullptr) << frame->payload;
    if (next == nullptr || cJSON_IsNull(next)) {
      m.name = "progress";
      return m;
    }
    m.name = cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(next, "name"));
    size_t count = 1;
    const cJSON* dim;
    cJSON_ArrayForEach(dim, cJSON_GetObjectItemCaseSensitive(next, "dataDim")) {
      m.dims.push_back(Int(dim));
      count *= static_cast<size_t>(Int(dim));
    }
    auto data = c.ReadDataFrame(deadline);
    EXPECT_TRUE(data.has_value()) << m.name;
    if (!data) return std::nullopt;
    EXPECT_EQ(data->opcode, 2) << m.name;
    EXPECT_EQ(data->payload.size(), 4 * count) << m.name;
    m.values = Floats(data->payload);
    return m;
  }

  // The messages of one push cycle: from a progress frame up to the next.
  static std::vector<Message> NextCycle(WsTestClient& c) {
    std::vector<Message> cycle;
    while (true) {
      auto m = NextMessage(c);
      if (!m) {
        ADD_FAILURE() << "stream ended";
        return cycle;
      }
      if (m->name == "progress") break;
    }
    return ReadCycleBody(c);
  }

  // After a progress frame: the messages up to the next one (left unread
  // except for its progress frame).
  static std::vector<Message> ReadCycleBody(WsTestClient& c) {
    std::vector<Message> cycle;
    while (true) {
      auto m = NextMessage(c);
      if (!m || m->name == "progress") return cycle;
      cycle.push_back(std::move(*m));
    }
  }

  static std::vector<std::string> ReadCycleBodyNames(WsTestClient& c) { return Names(ReadCycleBody(c)); }

  static std::vector<std::string> Names(const std::vector<Message>& cycle) {
    std::vector<std::string> names;
    for (const auto& m : cycle) names.push_back(m.name);
    return names;
  }

  // The next data pair named `name` whose dims are `dims`.
  static Message NextPair(WsTestClient& c, const std::string& name, const std::vector<int>& dims) {
    for (int i = 0; i < 200; ++i) {
      auto m = NextMessage(c);
      if (!m) break;
      if (m->name == name && m->dims == dims) return std::move(*m);
    }
    ADD_FAILURE() << "no " << name;
    return Message{};
  }

  std::string StatusPage() {
    const auto r = HttpGet("http://127.0.0.1:" + std::to_string(port_) + "/WebSocketStatus");
    return r ? r->body : std::string();
  }

  static std::string InUse(int used, int slots, int closing = 0) {
    return "<p>" + std::to_string(used) + " out of " + std::to_string(slots) + " WebSocket slots are in use (" +
           std::to_string(closing) + " about to close)</p>";
  }

  std::string DebugLog() const { return ReadFile(debugLog_); }

  int ServiceThreads() const {
    int n = 0;
    for ([[maybe_unused]] const auto& e :
         std::filesystem::directory_iterator("/proc/" + std::to_string(service_->pid()) + "/task")) {
      ++n;
    }
    return n;
  }

  static sim::SyntheticSetup RecorderSetup() {
    SharedMemoryDescriptor d{};
    EXPECT_EQ(_QxGetDescriptor(&d), 4);
    return sim::SyntheticSetup::FromDescriptor(d);
  }

  std::unique_ptr<ChildProcess> recorder_;
  std::unique_ptr<ChildProcess> service_;
  std::vector<std::unique_ptr<WsTestClient>> clients_;
  std::string documentRoot_;
  std::string debugLog_;
  int port_ = 0;
};

// The axis and label the library gives this process for `axisType`.
inline std::pair<std::vector<float>, std::string> LibraryAxis(int axisType, int nbrSamples) {
  std::vector<double> axis(static_cast<size_t>(nbrSamples));
  char label[64] = {};
  EXPECT_EQ(_QxGetSpecXaxisFromShMem(axis.data(), axisType, label, 0.0), 4);
  return {std::vector<float>(axis.begin(), axis.end()), ws::Latin1ToUtf8(label)};
}

}  // namespace sorvik::test

#endif  // SORVIK_TESTS_WEBSERVICE_STREAMING_STREAMING_FIXTURE_H_
