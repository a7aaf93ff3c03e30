// "WsGetCounts" and "WsWaitForStickWithLocation" over HTTP: the shapes of
// integrationBorders, count rates against the stand-in's known peaks, and
// the stick spectrum with the "/Location" data source's values.
#include <cstring>
#include <string>
#include <vector>

#include "QxToolDll.h"
#include "SorvikDll.h"
#include "SpectraService.h"
#include "TestSupport.h"

namespace sorvik::test {
namespace {

// The same counts appear as literal options in each Start call and are passed to DefaultSetup
// below; if one side changes without the other, every expected value is computed for a different
// recorder layout.
constexpr int kSamples = 800;
constexpr int kSegments = 3;
constexpr int kBufs = 4;
constexpr int kPeaks = 8;

// Fixture that adds a synthetic setup, the model from which each test works out the values the
// service should report.
class Counts : public SpectraService {
 protected:
  // Built from the same counts as the Start options; the fourth argument, 5, sits where
  // LiveSpectra passes its write count.
  const sim::SyntheticSetup setup_ = DefaultSetup(kSamples, kSegments, kBufs, 5, kPeaks);
};

TEST_F(Counts, BorderShapes) {
  ASSERT_NO_FATAL_FAILURE(Start({"--NbrSamples=800", "--NbrSegments=3", "--NbrBufs=4", "--NbrPeaks=8", "--rate=0"}));
  // Five fills are published first, so a buffer exists and the border argument alone decides the
  // result.
  Recorder("publish 5");
  // Malformed borders: a pair with one value, a triple, a string element, a flat pair, an object
  // and text that is not JSON.
  const std::string bad[] = {"[[10,20],[30]]", "[[10,20,30]]", "[[10,\"20\"]]", "[10,20]", "{\"a\":[1,2]}", "x"};
  for (const std::string& borders : bad) {
    ws::JsonPtr r = Call("WsGetCounts", {"1", borders});
    // A refused border list gets no "data" member, and the members come back in this order.
    EXPECT_EQ(MemberNames(r.get()), (std::vector<std::string>{"method", "parameters", "result", "resultText"}))
        << borders;
    EXPECT_EQ(Result(r.get()), 5) << borders;
  }
  // An empty border list is accepted: the TIC values are still computed, while every stick array
  // comes back empty.
  ws::JsonPtr r = Call("WsGetCounts", {"1", "[]"});
  ASSERT_EQ(Result(r.get()), 4);
  const cJSON* data = Member(r.get(), "data");
  EXPECT_EQ(MemberNames(data), (std::vector<std::string>{"buf index", "write index", "TIC_cpe", "TIC_cps", "TIC_counts",
                                                         "sticks_cpe", "sticks_cps", "sticks_counts"}));
  EXPECT_EQ(cJSON_GetArraySize(Member(data, "sticks_cpe")), 0);
  EXPECT_EQ(cJSON_GetArraySize(Member(data, "sticks_counts")), 0);
  EXPECT_GT(Member(data, "TIC_cpe")->valuedouble, 0.0);

  // Without an acquisition a wait cannot succeed (2); a given buffer still
  // reads.
  Recorder("stop");
  // The stop takes effect asynchronously, so the test polls QxDaqActive over HTTP until it reports
  // false.
  ASSERT_TRUE(WaitFor([&] { return CallText("QxDaqActive").find("\"result\":false") != std::string::npos; }));
  // The negative index -100 asks for a wait for new data rather than naming a buffer, and that
  // wait fails with 2.
  EXPECT_EQ(Result(Call("WsGetCounts", {"-100", "[]"}).get()), 2);
}

TEST_F(Counts, RatesOfTheKnownPeaks) {
  ASSERT_NO_FATAL_FAILURE(Start({"--NbrSamples=800", "--NbrSegments=3", "--NbrBufs=4", "--NbrPeaks=8", "--rate=0"}));
  Recorder("publish 4");  // the last buffer of the first write
  const int buf = 1;      // holds fill 1

  // Windows of +-2.5 samples around each peak's centre.
  std::vector<PeakParameter> windows;
  // The borders reach the service as JSON text, built from the same lo and hi values that fill the
  // local windows.
  std::string borders = "[";
  for (int k = 0; k < kPeaks; ++k) {
    // The centre is a sample position; ±2.5 samples converted through calibration 0 gives a mass
    // window about 5 samples wide.
    const double centre = static_cast<double>(sim::SyntheticPeakCentre(setup_, 0, k));
    PeakParameter w{};
    const double lo = sim::Mode0TofToMass(centre - 2.5, setup_.calib[0][0], setup_.calib[0][1]);
    const double hi = sim::Mode0TofToMass(centre + 2.5, setup_.calib[0][0], setup_.calib[0][1]);
    w.loMass = static_cast<float>(lo);
    w.hiMass = static_cast<float>(hi);
    windows.push_back(w);
    char pair[80];
    // %.17g prints each double with enough digits to parse back unchanged; the comma is left out
    // for k = 0, so two peaks give [[a,b],[c,d]].
    std::snprintf(pair, sizeof pair, "%s[%.17g,%.17g]", k == 0 ? "" : ",", lo, hi);
    borders += pair;
  }
  borders += "]";

  ws::JsonPtr r = Call("WsGetCounts", {std::to_string(buf), borders});
  ASSERT_EQ(Result(r.get()), 4);
  const cJSON* data = Member(r.get(), "data");
  EXPECT_EQ(Member(data, "buf index")->valuedouble, buf);
  EXPECT_EQ(Member(data, "write index")->valuedouble, 1);  // TotalBufsProcessed div NbrBufs

  // The whole buffer summed over its segments, unnormalised.
  std::vector<float> spectrum(kSamples, 0.0f);
  double sum = 0.0;
  for (int i = 0; i < kSamples; ++i) {
    // The sum is built in float, in the same order of segments, and from fill 1, the fill that
    // buffer 1 holds, so it can match the service closely.
    for (int s = 0; s < kSegments; ++s) spectrum[i] = 1.0f * sim::SyntheticTofValue(setup_, 0, s, i, 1) + spectrum[i];
    sum += spectrum[i];
  }
  // One extraction per buffer: SampleInterval 1 ns, single-ion signal 2.5.
  const double cpe = static_cast<double>(1e-9f) * 1e9 / static_cast<double>(1.0f * 2.5f);
  // 1 / (20000 × 1e-9 s) = 50000, the factor that turns per-extraction values into per-second
  // values.
  const double rate = 1.0 / (20000 * 1e-9);
  std::vector<float> sticks(kPeaks);
  std::vector<double> p(16, 0.0);
  p[0] = setup_.calib[0][0];
  p[1] = setup_.calib[0][1];
  float* spectra[] = {spectrum.data()};
  float* results[] = {sticks.data()};
  // The library integrates the summed spectrum over each window, giving the sticks_cpe values the
  // service should report.
  ASSERT_EQ(_QxIntegrateTofSpectra(spectra, kSamples, 1, static_cast<float>(cpe), 0, p.data(), kPeaks, windows.data(),
                                   results, 1, nullptr),
            QxSuccess);

  EXPECT_TRUE(Near(Member(data, "TIC_cpe")->valuedouble, sum * cpe));
  EXPECT_TRUE(Near(Member(data, "TIC_cps")->valuedouble, sum * cpe * rate));
  // With one extraction per buffer, the count equals cpe times 1.
  EXPECT_TRUE(Near(Member(data, "TIC_counts")->valuedouble, sum * cpe * 1.0));
  const std::vector<double> cpeValues = Numbers(Member(data, "sticks_cpe"));
  const std::vector<double> cpsValues = Numbers(Member(data, "sticks_cps"));
  ASSERT_EQ(cpeValues.size(), static_cast<size_t>(kPeaks));
  ASSERT_EQ(cpsValues.size(), static_cast<size_t>(kPeaks));
  for (int k = 0; k < kPeaks; ++k) {
    EXPECT_TRUE(Near(cpeValues[k], sticks[k])) << k;
    EXPECT_TRUE(Near(cpsValues[k], sticks[k] * rate)) << k;
    // Each window holds its peak (area 9 x amplitude per segment) on a
    // baseline of at most 4 per sample.
    double area = 0.0;
    for (int s = 0; s < kSegments; ++s) area += sim::kPeakArea * sim::SyntheticPeakAmplitude(0, k, s, 1);
    // The tolerance of 84 is 4 per sample over 7 samples and 3 segments.
    EXPECT_NEAR(cpeValues[k] / cpe, area, 4.0 * 7 * kSegments) << k;
  }
  // One extraction per buffer makes the counts equal the cpe values exactly.
  EXPECT_EQ(Numbers(Member(data, "sticks_counts")), cpeValues);

  // One buffer more starts the second write at buffer 0.
  Recorder("publish 1");
  // Five buffers have now been processed, and 5 div 4 is still 1; the borders here are arbitrary.
  r = Call("WsGetCounts", {"0", "[[19,20]]"});
  EXPECT_EQ(Member(Member(r.get(), "data"), "write index")->valuedouble, 1);
}

TEST_F(Counts, StickSpectrumWithLocation) {
  // Sources are registered before the acquisition starts.
  ASSERT_NO_FATAL_FAILURE(Start({"--NbrSamples=300", "--NbrSegments=2", "--NbrPeaks=5", "--rate=25"}, false));
  Recorder("start");
  ASSERT_TRUE(WaitFor([&] { return CallText("QxDaqActive").find("\"result\":true") != std::string::npos; }));
  // No "/Location" source has been registered yet, so the method answers 3 without waiting out the
  // 5000.
  EXPECT_EQ(Result(Call("WsWaitForStickWithLocation", {"5000"}).get()), 3);  // no such source yet
  Recorder("stop");
  // The wait checks the library's own flag directly, so the registration below happens only once
  // the acquisition has stopped.
  ASSERT_TRUE(WaitFor([&] { return !_QxDaqActive(); }));

  // Three descriptions of 256 characters each, passed to the library as one flat block through its
  // first character.
  char descriptions[3][256] = {"latitude", "longitude", "altitude"};
  ASSERT_EQ(_QxRegisterUserDataNoStore("/Location", 3, &descriptions[0][0]), QxSuccess);
  const double location[] = {47.375, 8.5, 430.25};
  ASSERT_EQ(_QxUpdateUserData("/Location", 3, location), QxSuccess);
  Recorder("start");
  ASSERT_TRUE(WaitFor([&] { return CallText("QxDaqActive").find("\"result\":true") != std::string::npos; }));

  ws::JsonPtr r = Call("WsWaitForStickWithLocation", {"5000"});
  ASSERT_EQ(Result(r.get()), 4);
  EXPECT_EQ(MemberNames(r.get()), (std::vector<std::string>{"method", "parameters", "data", "result", "resultText"}));
  const cJSON* data = Member(r.get(), "data");
  EXPECT_EQ(MemberNames(data), (std::vector<std::string>{"location", "stickSpectrum"}));
  EXPECT_EQ(Numbers(Member(data, "location")), std::vector<double>(location, location + 3));
  // Segment 0 of one fill: peak k holds 9 x (10 (k + 1) + 3 (fill mod 8)).
  const std::vector<double> sticks = Numbers(Member(data, "stickSpectrum"));
  ASSERT_EQ(sticks.size(), 5u);
  // Neighbouring peaks differ by 9 × 10 = 90, so the fill term cancels and the test need not know
  // which fill arrived.
  for (int k = 1; k < 5; ++k) EXPECT_EQ(sticks[k] - sticks[0], 90.0 * k);
  // A negative timeout is refused with 5.
  EXPECT_EQ(Result(Call("WsWaitForStickWithLocation", {"-1"}).get()), 5);
}

}  // namespace
}  // namespace sorvik::test
