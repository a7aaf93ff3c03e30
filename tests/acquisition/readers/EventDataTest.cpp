// Segment profiles built by the recorder from its event data: the exchange
// mapping is made once and kept while its size stays; the recorder's
// profiles are added into the caller's arrays; a failed reply leaves them
// alone and never reads as success.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <thread>
#include <vector>

#include "ReadersTestSupport.h"
#include "link/NamedObjects.h"
#include "platform/ObjectNames.h"
#include "platform/Process.h"
#include "recorder/RecorderNames.h"

namespace sorvik::test {
namespace {

const std::vector<std::string> kArgs = {"--NbrSamples=300", "--NbrSegments=5", "--NbrBufs=3", "--NbrPeaks=3"};
constexpr int kFills = 4;
constexpr int kSegments = 5;
constexpr int kSamples = 300;
const std::vector<double> kStart = {100.0, 151.5, 0.0};
const std::vector<double> kEnd = {150.0, 200.25, 299.0};
constexpr int kWindows = 3;

int EventDataObjects() {
  int n = 0;
  for (const std::string& name : platform::ListNamespaceObjects()) {
    if (name.find("map.EventData_") != std::string::npos) ++n;
  }
  return n;
}

class EventDataTest : public ReadersTest {
 protected:
  int32_t Generate(std::vector<float>& profiles, float* spectrum, bool option = false, int32_t buffer = 1,
                   int32_t windows = kWindows) {
    return _QxGenerateSegmentProfilesFromEventData(windows, kStart.data(), kEnd.data(), buffer, profiles.data(), option,
                                                   spectrum);
  }
  float Profile(int spectrum, int k, int s, int32_t buffer = 1) const {
    return sim::SyntheticEventProfile(setup_, spectrum, kStart[k], kEnd[k], s, FillOf(buffer));
  }
  std::vector<sim::RequestRecord> Requests() { return standIn().LogOf(std::string(sim::kGenerateSegProfilesEvent)); }
};

TEST_F(EventDataTest, ProfilesAddedIntoCallerArraysThroughOneKeptMapping) {
  ASSERT_NO_FATAL_FAILURE(StartRecorder(kArgs, kFills));
  std::vector<float> profiles(kWindows * kSegments, 1.5f);
  std::vector<float> spectrum(kSamples, 2.0f);
  acquisition::EventDataMapping& kept = acquisition::TheNamedObjects().EventData();
  const std::string name =
      "EventData_" + std::to_string(platform::CurrentProcessId()) + "_" + std::to_string(platform::CurrentThreadId());

  DebugCapture capture;
  ASSERT_EQ(Generate(profiles, spectrum.data()), QxSuccess);
  EXPECT_EQ(capture.CountContaining("SorvikDll::QxGenerateSegmentProfilesFromEventData: "), 1);
  EXPECT_EQ(capture.CountContaining(" ms to generate 3 segment profiles\n"), 1);
  EXPECT_EQ(kept.name, name);
  EXPECT_EQ(kept.size, static_cast<size_t>(16 + 4 * kWindows * (kSegments + 4) + 4 * kSamples));
  const platform::SharedMapping* first = kept.mapping.get();
  const void* firstView = first->view();
  for (int k = 0; k < kWindows; ++k) {
    for (int s = 0; s < kSegments; ++s) EXPECT_EQ(profiles[k * kSegments + s], 1.5f + Profile(0, k, s));
  }
  for (int i = 0; i < kSamples; ++i) {
    EXPECT_EQ(spectrum[i], 2.0f + sim::SyntheticEventSpectrum(setup_, 0, i, FillOf(1))) << i;
  }

  // Same size from another thread: the same mapping under its first name,
  // and the new profiles are added onto the old sums.
  int32_t status = -1;
  std::thread([&] { status = Generate(profiles, spectrum.data()); }).join();
  ASSERT_EQ(status, QxSuccess);
  EXPECT_EQ(kept.mapping.get(), first);
  EXPECT_EQ(kept.mapping->view(), firstView);
  EXPECT_EQ(kept.name, name);
  for (int k = 0; k < kWindows; ++k) {
    for (int s = 0; s < kSegments; ++s)
      EXPECT_EQ(profiles[k * kSegments + s], (1.5f + Profile(0, k, s)) + Profile(0, k, s));
  }

  auto requests = Requests();
  ASSERT_EQ(requests.size(), 2u);
  for (const auto& r : requests) {
    EXPECT_EQ(r.Field("AttributeObject"), name);
    EXPECT_EQ(r.Field("n"), "3");
    EXPECT_EQ(r.Field("S"), "5");
    EXPECT_EQ(r.Field("buffer"), "1");
    EXPECT_EQ(r.Field("flags"), "2");
    EXPECT_EQ(r.Field("reply"), "5");
  }
  EXPECT_EQ(EventDataObjects(), 1);

  // Another size (no spectrum): a new mapping, the old one removed. The
  // option flag travels as bit 0 (the stand-in then uses its second spectrum).
  std::vector<float> fresh(kWindows * kSegments, 0.0f);
  ASSERT_EQ(Generate(fresh, nullptr, true, 2), QxSuccess);
  EXPECT_EQ(kept.size, static_cast<size_t>(16 + 4 * kWindows * (kSegments + 4)));
  EXPECT_EQ(EventDataObjects(), 1);
  requests = Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[2].Field("flags"), "1");
  EXPECT_EQ(requests[2].Field("buffer"), "2");
  for (int k = 0; k < kWindows; ++k) {
    for (int s = 0; s < kSegments; ++s) EXPECT_EQ(fresh[k * kSegments + s], Profile(1, k, s, 2));
  }

  _QxCleanupDll();
  EXPECT_EQ(EventDataObjects(), 0);
}

TEST_F(EventDataTest, FailedReplyLeavesArraysUnchanged) {
  ASSERT_NO_FATAL_FAILURE(StartRecorder(kArgs, kFills));
  struct Case {
    int32_t word;
    int32_t status;
  };
  // The recorder's word is the status, except where it would read as
  // success or is no status at all.
  const Case cases[] = {{7, QxNoData}, {QxSuccess, QxError}, {99, QxError}, {-1, QxError}, {6, QxOutOfBounds}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    standIn().Must("eventdata fail " + std::to_string(c.word));
    std::vector<float> profiles(kWindows * kSegments, 3.0f);
    std::vector<float> spectrum(kSamples, 4.0f);
    EXPECT_EQ(Generate(profiles, spectrum.data()), c.status);
    EXPECT_EQ(profiles, std::vector<float>(kWindows * kSegments, 3.0f));
    EXPECT_EQ(spectrum, std::vector<float>(kSamples, 4.0f));
  }
  standIn().Must("eventdata ok");
  std::vector<float> profiles(kWindows * kSegments, 0.0f);
  EXPECT_EQ(Generate(profiles, nullptr), QxSuccess);
  EXPECT_EQ(profiles[0], Profile(0, 0, 0));
}

TEST_F(EventDataTest, ArgumentsRefusedBeforeTheRequest) {
  ASSERT_NO_FATAL_FAILURE(StartRecorder(kArgs, kFills));
  std::vector<float> profiles(kWindows * kSegments, 0.0f);
  auto call = [&](int32_t n, const double* start, const double* end, int32_t buffer, float* out) {
    return _QxGenerateSegmentProfilesFromEventData(n, start, end, buffer, out, false, nullptr);
  };
  EXPECT_EQ(call(kWindows, nullptr, kEnd.data(), 0, profiles.data()), QxError);
  EXPECT_EQ(call(kWindows, kStart.data(), nullptr, 0, profiles.data()), QxError);
  EXPECT_EQ(call(kWindows, kStart.data(), kEnd.data(), 0, nullptr), QxError);
  EXPECT_EQ(call(-1, kStart.data(), kEnd.data(), 0, profiles.data()), QxOutOfBounds);
  // A block this large cannot be described in 32 bits.
  EXPECT_EQ(call(INT_MAX, kStart.data(), kEnd.data(), 0, profiles.data()), QxOutOfBounds);
  EXPECT_EQ(call(200000000, kStart.data(), kEnd.data(), 0, profiles.data()), QxOutOfBounds);
  EXPECT_EQ(call(kWindows, kStart.data(), kEnd.data(), 3, profiles.data()), QxOutOfBounds);
  EXPECT_EQ(call(kWindows, kStart.data(), kEnd.data(), -1, profiles.data()), QxOutOfBounds);
  EXPECT_TRUE(Requests().empty());
  EXPECT_EQ(EventDataObjects(), 0);

  // No windows: a request without windows.
  EXPECT_EQ(call(0, kStart.data(), kEnd.data(), 0, profiles.data()), QxSuccess);
  const auto requests = Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].Field("n"), "0");
}

TEST_F(EventDataTest, StatesOfTheRecorder) {
  std::vector<float> profiles(kWindows * kSegments, 0.0f);
  EXPECT_EQ(Generate(profiles, nullptr), QxRecorderNotRunning);
  StandInProcess standIn(kArgs);
  ASSERT_TRUE(standIn.ready());
  ASSERT_TRUE(WaitFor([] { return _QxSorvikRunning(); }));
  EXPECT_EQ(Generate(profiles, nullptr), QxAcquisitionInactive);
}

// A recorder that never serves the request: 8 after the API time-out, the
// event reset; the kept mapping serves the next call of the same size.
TEST_F(EventDataTest, UnservedRequestTimesOut) {
  ASSERT_NO_FATAL_FAILURE(StartRecorder(kArgs, kFills));
  std::vector<float> profiles(kWindows * kSegments, 0.0f);
  ASSERT_EQ(Generate(profiles, nullptr), QxSuccess);
  const platform::SharedMapping* kept = acquisition::TheNamedObjects().EventData().mapping.get();

  standIn().Must("noreset GenerateSegProfilesFromEventData on");
  // The stand-in never resets the event, so the request times out however
  // long this is; it also bounds the descriptor-mutex wait before the
  // event is set, which a loaded machine needs more than 50 ms for.
  _QxSetTimeout(2000);
  std::vector<float> untouched(kWindows * kSegments, 8.0f);
  DebugCapture capture;
  EXPECT_EQ(Generate(untouched, nullptr), QxTimeout);
  EXPECT_EQ(capture.Count("SorvikDll: Timeout in QxGenerateSegmentProfilesFromEventData function\n"), 1);
  EXPECT_FALSE(EventIsSet(std::string(sim::kGenerateSegProfilesEvent)));
  EXPECT_EQ(untouched, std::vector<float>(kWindows * kSegments, 8.0f));

  standIn().Must("noreset GenerateSegProfilesFromEventData off");
  std::vector<float> again(kWindows * kSegments, 0.0f);
  ASSERT_EQ(Generate(again, nullptr), QxSuccess);
  EXPECT_EQ(acquisition::TheNamedObjects().EventData().mapping.get(), kept);
  EXPECT_EQ(again, profiles);
}

}  // namespace
}  // namespace sorvik::test
