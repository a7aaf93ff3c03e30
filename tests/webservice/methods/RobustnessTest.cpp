// Recorders the live-data methods must survive: one that reports no
// buffers or no samples, and one that changes its dimensions while
// requests run. Meant for the sanitizer build, where a fault ends SorvikWS.
#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "SpectraService.h"
#include "TestSupport.h"

namespace sorvik::test {
namespace {

struct Request {
  std::string method;
  std::vector<std::string> params;
};

// Every live-data method, with waits and with given buffers.
const std::vector<Request>& AllRequests() {
  static const std::vector<Request> requests = {
      {"QxGetDescriptor", {}},
      {"QxGetPeakParameters", {"-1"}},
      {"QxWaitForNewData", {"300", "true"}},
      {"QxGetSumSpectrumFromShMem", {"true", "3"}},
      {"QxGetSumSpectrumFromShMem2", {"false", "2"}},
      {"QxGetTofSpectrumFromShMem", {"-1", "-1", "-300", "false", "3"}},
      {"QxGetTofSpectrumFromShMem", {"0", "1", "0", "true", "2"}},
      {"QxGetTofSpectrumFromShMem2", {"0", "0", "-300", "true", "1"}},
      {"QxGetStickSpectrumFromShMem", {"0", "1", "-300", "3"}},
      {"QxGetStickSpectrumFromShMem2", {"0", "0", "0", "2"}},
      {"QxGetSpecXaxisFromShMem", {"3", "0", "1"}},
      {"QxGetSpecXaxisFromShMem", {"-2", "0", "0"}},
      {"QxGetSegmentProfileFromShMem", {"-1", "-300", "1"}},
      {"QxGetSegmentProfileFromShMem2", {"0", "1", "0"}},
      {"QxGetBufTimeFromShMem", {"1", "0"}},
      {"QxGetInterpSpecData", {"1", "1", "-1", "-1", "1000000000", "1", "1e300", "true"}},
      {"QxGetInterpSpecData", {"2", "0", "0", "0", "50", "10", "200", "false"}},
      {"QxGetInterpSpecData", {"-1", "-2", "0", "0", "50", "10", "200", "true"}},
      {"WsGetCounts", {"-300", "[[10,20],[30,40]]"}},
      {"WsGetCounts", {"0", "[]"}},
      {"WsWaitForStickWithLocation", {"300"}},
  };
  return requests;
}

class Robustness : public SpectraService {
 protected:
  // Runs every request once; each reply must be JSON with a result or an
  // error.
  void RunAll() {
    for (const Request& request : AllRequests()) {
      ws::JsonPtr r = Call(request.method, request.params);
      EXPECT_TRUE(Result(r.get()) >= 0 || Member(r.get(), "error") != nullptr) << request.method;
    }
  }
};

TEST_F(Robustness, NoBuffersOrNoSamplesGiveAStatus) {
  ASSERT_NO_FATAL_FAILURE(Start({"--NbrSamples=400", "--NbrSegments=2", "--NbrPeaks=4", "--rate=25"}));
  ASSERT_EQ(Result(Call("QxWaitForNewData", {"5000", "true"}).get()), 4);

  // The recorder reports no buffers while it goes on publishing.
  Recorder("set NbrBufs 0");
  ws::JsonPtr r = Call("QxWaitForNewData", {"5000", "true"});
  ASSERT_EQ(Result(r.get()), 4);
  EXPECT_EQ(Member(Member(r.get(), "progress"), "bufIndex")->valuedouble, -1);
  EXPECT_EQ(Member(Member(r.get(), "progress"), "writeIndex")->valuedouble, -1);
  EXPECT_EQ(Result(Call("QxGetTofSpectrumFromShMem", {"0", "1", "-5000", "false", "0"}).get()), 6);
  EXPECT_EQ(Result(Call("WsGetCounts", {"-5000", "[]"}).get()), 6);
  EXPECT_EQ(Result(Call("WsGetCounts", {"0", "[]"}).get()), 6);
  EXPECT_EQ(Result(Call("WsWaitForStickWithLocation", {"5000"}).get()), 6);
  RunAll();

  // No samples.
  Recorder("set NbrBufs 10");
  Recorder("set NbrSamples 0");
  r = Call("QxGetInterpSpecData", {"1", "1", "0", "1", "100", "10", "150", "false"});
  EXPECT_EQ(Result(r.get()), 7);
  EXPECT_EQ(cJSON_GetArraySize(Member(r.get(), "yArray")), 0);
  r = Call("QxGetSpecXaxisFromShMem", {"3", "0", "0"});
  EXPECT_EQ(Result(r.get()), 4);
  EXPECT_EQ(cJSON_GetArraySize(Member(r.get(), "data")), 0);
  RunAll();

  // Negative counts of everything.
  for (const char* field : {"NbrSamples", "NbrSegments", "NbrPeaks", "NbrBufs"}) {
    Recorder(std::string("set ") + field + " -5");
  }
  RunAll();
  EXPECT_TRUE(ServiceAlive());
}

// Clients that send every request in turn until they are stopped.
class Clients {
 public:
  Clients(SpectraService* fixture, int count, std::function<std::string(const Request&)> call) {
    for (int c = 0; c < count; ++c) {
      threads_.emplace_back([this, c, call] {
        const auto& requests = AllRequests();
        for (size_t i = c; !done_.load(); ++i) {
          if (!call(requests[i % requests.size()]).empty()) ++replies_;
        }
      });
    }
    (void)fixture;
  }
  ~Clients() {
    done_ = true;
    for (std::thread& t : threads_) t.join();
  }
  int replies() const { return replies_.load(); }

 private:
  std::atomic<bool> done_{false};
  std::atomic<int> replies_{0};
  std::vector<std::thread> threads_;
};

struct Dims {
  int samples, segments, bufs, peaks;
  std::string Command() const {
    return "dims NbrSamples=" + std::to_string(samples) + " NbrSegments=" + std::to_string(segments) +
           " NbrBufs=" + std::to_string(bufs) + " NbrPeaks=" + std::to_string(peaks);
  }
};

TEST_F(Robustness, DimensionsChangeDuringRequests) {
  ASSERT_NO_FATAL_FAILURE(
      Start({"--NbrSamples=1500", "--NbrSegments=5", "--NbrBufs=6", "--NbrPeaks=12", "--SecondTof=1", "--rate=40"}));
  auto clients = std::make_unique<Clients>(this, 3, [this](const Request& r) { return CallText(r.method, r.params); });
  // Some replies after each change, unless the service has ended.
  auto someReplies = [&](const std::string& after) {
    const int seen = clients->replies();
    const bool answered = WaitFor([&] { return clients->replies() >= seen + 6 || !ServiceRunning(); }, kMustComeWait);
    ASSERT_TRUE(ServiceRunning()) << "SorvikWS ended after " << after;
    EXPECT_TRUE(answered) << after;
  };

  // Each step is no larger than the one before in any dimension: while
  // requests run, dimensions only shrink (see the test below).
  const Dims largest{1500, 5, 6, 12};
  const Dims steps[] = {{800, 4, 4, 8}, {500, 3, 4, 6}, {200, 2, 3, 2}, {200, 1, 0, 2}, {0, 1, 0, 0}};
  for (int round = 0; round < 2; ++round) {
    for (const Dims& d : steps) {
      // While the acquisition runs (the clients keep the views they
      // mapped), then for a new acquisition, as a recorder restarts.
      Recorder(d.Command());
      ASSERT_NO_FATAL_FAILURE(someReplies(d.Command()));
      Recorder("stop");
      Recorder("start");
      ASSERT_NO_FATAL_FAILURE(someReplies("restart with " + d.Command()));
    }
    clients.reset();
    Recorder("stop");
    Recorder(largest.Command());
    Recorder("start");
    clients = std::make_unique<Clients>(this, 3, [this](const Request& r) { return CallText(r.method, r.params); });
    ASSERT_NO_FATAL_FAILURE(someReplies(largest.Command()));
  }
  clients.reset();
  EXPECT_TRUE(ServiceAlive());
}

// Growing dimensions while requests run. The service sizes each array by a
// descriptor read right before the reader it hands it to, but every reader
// of SorvikDll sizes its copy by a descriptor of its own, read a moment
// later: a recorder that grows in between must get a status (the reader
// refuses to write beyond what the service's descriptor implies), never a
// write past the array.
TEST_F(Robustness, GrowingDimensionsDuringRequests) {
  ASSERT_NO_FATAL_FAILURE(
      Start({"--NbrSamples=200", "--NbrSegments=2", "--NbrBufs=3", "--NbrPeaks=2", "--SecondTof=1", "--rate=40"}));
  Clients clients(this, 3, [this](const Request& r) { return CallText(r.method, r.params); });
  const Dims small{200, 2, 3, 2};
  const Dims large{1500, 5, 6, 12};
  // Each step waits for a few replies only, so the rounds take seconds; the
  // deadline bounds a service that stopped answering.
  for (int round = 0; round < 20; ++round) {
    for (const Dims& d : {large, small}) {
      Recorder("stop");
      Recorder(d.Command());
      Recorder("start");
      const int seen = clients.replies();
      const bool answered = WaitFor([&] { return clients.replies() >= seen + 6 || !ServiceRunning(); }, kMustComeWait);
      ASSERT_TRUE(ServiceRunning()) << "SorvikWS ended after " << d.Command() << " in round " << round;
      ASSERT_TRUE(answered) << d.Command() << " in round " << round;
    }
  }
  EXPECT_TRUE(ServiceAlive());
}

}  // namespace
}  // namespace sorvik::test
