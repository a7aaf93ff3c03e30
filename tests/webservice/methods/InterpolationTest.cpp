// "QxGetInterpSpecData" over HTTP: its argument errors, the binning of many
// samples per point, the plain copy of few samples, and log mode, against
// values worked out here from the stand-in's data and the calibration.
#include <cmath>
#include <string>
#include <vector>

#include "QxToolDll.h"
#include "SpectraService.h"
#include "support/Base64Decode.h"

namespace sorvik::test {
namespace {

constexpr int kSamples = 600;
constexpr int kSegments = 3;
constexpr int kBufs = 4;
constexpr int kPeaks = 10;
constexpr double kNone = 1e100;

struct Plot {
  std::vector<std::vector<double>> triples;
  double yMin = kNone, yMax = -kNone, yMinPos = kNone;
};

// The resampling worked out from its description, with the conversions of
// QxToolDll.
Plot Resample(const std::vector<double>& y, std::vector<double> p, int points, double xMin, double xMax, bool log) {
  const int n = static_cast<int>(y.size());
  auto clampIndex = [n](long long k) { return static_cast<int>(k < 0 ? 0 : (k >= n ? n - 1 : k)); };
  auto note = [](Plot& plot, double lo, double hi, double pos) {
    plot.yMin = std::min(plot.yMin, lo);
    plot.yMax = std::max(plot.yMax, hi);
    plot.yMinPos = std::min(plot.yMinPos, pos);
  };
  auto entry = [log](double x, double hi, double lo, double pos) {
    if (!log) return std::vector<double>{x, hi, lo};
    if (pos < kNone) return std::vector<double>{x, std::log10(hi), std::log10(pos)};
    return std::vector<double>{x, -kNone, -kNone};
  };
  Plot plot;
  const double step = (xMax - xMin) / (points - 1);
  const long long lo = static_cast<long long>(_QxMass2Tof(xMin, 0, p.data()));
  const long long hi = static_cast<long long>(_QxMass2Tof(xMax, 0, p.data()));
  if (points < hi - lo + 1) {
    for (int i = 0; i < points; ++i) {
      const int ia = clampIndex(static_cast<long long>(_QxMass2Tof(xMin + (i - 0.5) * step, 0, p.data()) + 0.5));
      const int ib = clampIndex(static_cast<long long>(_QxMass2Tof(xMin + (i + 0.5) * step, 0, p.data()) + 0.5));
      if (ia >= ib) continue;
      double bMin = kNone, bMax = -kNone, bPos = kNone;
      for (int k = ia; k < ib; ++k) {
        bMin = std::min(bMin, y[k]);
        bMax = std::max(bMax, y[k]);
        if (y[k] > 0) bPos = std::min(bPos, y[k]);
      }
      plot.triples.push_back(entry(xMin + i * step, bMax, bMin, bPos));
      note(plot, bMin, bMax, bPos);
    }
  } else {
    for (int k = clampIndex(lo - 1); k < clampIndex(hi + 1); ++k) {
      plot.triples.push_back(entry(_QxTof2Mass(k, 0, p.data()), y[k], y[k], y[k] > 0 ? y[k] : kNone));
      note(plot, y[k], y[k], y[k] > 0 ? y[k] : kNone);
    }
  }
  return plot;
}

std::vector<std::vector<double>> Triples(const cJSON* array) {
  std::vector<std::vector<double>> triples;
  const cJSON* item = nullptr;
  cJSON_ArrayForEach(item, array) triples.push_back(Numbers(item));
  return triples;
}

class Interpolation : public SpectraService {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(Start({"--NbrSamples=" + std::to_string(kSamples), "--NbrSegments=3", "--NbrBufs=4",
                                   "--NbrPeaks=" + std::to_string(kPeaks), "--rate=0"}));
    Recorder("publish 5");  // the newest buffer is 0, holding fill 4
  }

  // The time-of-flight spectrum of segments 0..2 of the newest buffer as
  // the method reads it: normalised by 1 waveform x 3 segments.
  std::vector<double> NewestTofSpectrum() const {
    std::vector<double> y;
    const float factor = static_cast<float>(1.0 / 1.0 / 3.0);
    for (int i = 0; i < kSamples; ++i) {
      float v = 0.0f;
      for (int s = 0; s < kSegments; ++s) v = factor * sim::SyntheticTofValue(setup_, 0, s, i, 4) + v;
      y.push_back(v);
    }
    return y;
  }

  std::vector<double> Params(int which) const {
    std::vector<double> p(16, 0.0);
    p[0] = setup_.calib[which][0];
    p[1] = setup_.calib[which][1];
    return p;
  }

  void ExpectPlot(const cJSON* reply, const Plot& plot, double xMin, double xMax, bool log) {
    EXPECT_EQ(MemberNames(reply),
              (std::vector<std::string>{"method", "parameters", "xMinVal", "xMaxVal", "logarithmic", "yMinVal",
                                        "yMaxVal", "yMinValPos", "yArray", "result", "resultText"}));
    EXPECT_EQ(Result(reply), 4);
    EXPECT_EQ(Member(reply, "xMinVal")->valuedouble, xMin);
    EXPECT_EQ(Member(reply, "xMaxVal")->valuedouble, xMax);
    EXPECT_EQ(cJSON_IsTrue(Member(reply, "logarithmic")), log);
    EXPECT_TRUE(Near(Member(reply, "yMinVal")->valuedouble, plot.yMin));
    EXPECT_TRUE(Near(Member(reply, "yMaxVal")->valuedouble, plot.yMax));
    EXPECT_TRUE(Near(Member(reply, "yMinValPos")->valuedouble, plot.yMinPos));
    EXPECT_TRUE(NearlyEqual(Triples(Member(reply, "yArray")), plot.triples));
  }

  const sim::SyntheticSetup setup_ = DefaultSetup(kSamples, kSegments, kBufs, 5, kPeaks);
};

TEST_F(Interpolation, ArgumentErrorsAnswerOnlyTheirText) {
  struct Case {
    std::vector<std::string> params;
    std::string error;
  };
  const Case cases[] = {
      {{"1", "1", "0", "2", "1", "10", "150", "false"}, "nbrPoints must be >= 2"},
      {{"7", "9", "0", "2", "-5", "10", "10", "false"}, "nbrPoints must be >= 2"},  // the first check wins
      {{"1", "1", "0", "2", "100", "10", "10", "false"}, "xMin must be smaller than xMax"},
      {{"1", "1", "0", "2", "100", "150", "10", "false"}, "xMin must be smaller than xMax"},
      {{"0", "1", "0", "2", "100", "10", "150", "false"}, "valid specTypes: -2, -1, 1 and 2"},
      {{"3", "1", "0", "2", "100", "10", "150", "false"}, "valid specTypes: -2, -1, 1 and 2"},
      {{"1", "4", "0", "2", "100", "10", "150", "false"}, "valid axisTypes: -2 to 3"},
      {{"-2", "-3", "0", "2", "100", "10", "150", "false"}, "valid axisTypes: -2 to 3"},
  };
  for (const Case& c : cases) {
    ws::JsonPtr r = Call("QxGetInterpSpecData", c.params);
    EXPECT_EQ(MemberNames(r.get()), (std::vector<std::string>{"method", "parameters", "error"})) << c.error;
    EXPECT_STREQ(cJSON_GetStringValue(Member(r.get(), "error")), c.error.c_str());
  }
}

TEST_F(Interpolation, BinsManySamplesPerPoint) {
  const std::vector<double> y = NewestTofSpectrum();
  ws::JsonPtr r = Call("QxGetInterpSpecData", {"1", "1", "0", "2", "100", "10", "150", "false"});
  const Plot plot = Resample(y, Params(0), 100, 10, 150, false);
  ASSERT_GT(plot.triples.size(), 90u);
  ExpectPlot(r.get(), plot, 10, 150, false);
}

TEST_F(Interpolation, CopiesTheSamplesOfANarrowRange) {
  // Masses 30..32 span about 9 samples: fewer than the points asked for.
  const std::vector<double> y = NewestTofSpectrum();
  ws::JsonPtr r = Call("QxGetInterpSpecData", {"1", "2", "0", "2", "20", "30", "32", "false"});
  const Plot plot = Resample(y, Params(0), 20, 30, 32, false);
  ASSERT_GE(plot.triples.size(), 9u);
  ASSERT_LT(plot.triples.size(), 20u);
  ExpectPlot(r.get(), plot, 30, 32, false);
}

TEST_F(Interpolation, LogScaleMarksBinsWithoutPositiveValues) {
  // About one sample per bin: a bin of one sample that holds 0 has no
  // logarithm.
  const std::vector<double> y = NewestTofSpectrum();
  ws::JsonPtr r = Call("QxGetInterpSpecData", {"1", "1", "0", "2", "360", "10", "150", "true"});
  const Plot plot = Resample(y, Params(0), 360, 10, 150, true);
  int unmarked = 0;
  for (const auto& t : plot.triples) unmarked += t[1] == -kNone && t[2] == -kNone;
  ASSERT_GT(unmarked, 0);
  ExpectPlot(r.get(), plot, 10, 150, true);

  const Plot copied = Resample(y, Params(0), 50, 30, 32, true);
  ExpectPlot(Call("QxGetInterpSpecData", {"1", "1", "0", "2", "50", "30", "32", "true"}).get(), copied, 30, 32, true);
}

TEST_F(Interpolation, SumSpectrumWithTheSecondCalibration) {
  // The sum spectrum as the service normalises it, plotted against the
  // second calibration (axis type -1).
  ws::JsonPtr sum = Call("QxGetSumSpectrumFromShMem", {"true", "1"});
  ASSERT_EQ(Result(sum.get()), 4);
  const auto bytes = Base64Decode(cJSON_GetStringValue(Member(sum.get(), "data")));
  ASSERT_TRUE(bytes.has_value());
  const std::vector<double> y = ValuesOf<double>(*bytes);
  ASSERT_EQ(y.size(), static_cast<size_t>(kSamples));
  ws::JsonPtr r = Call("QxGetInterpSpecData", {"2", "-1", "0", "0", "80", "20", "120", "false"});
  ExpectPlot(r.get(), Resample(y, Params(1), 80, 20, 120, false), 20, 120, false);
}

TEST_F(Interpolation, HugePointCountIsCapped) {
  // Over a range of far more samples than points every point is a bin: two
  // billion of them would hold the service for minutes and gigabytes. The
  // capped count answers, with the one bin that covers the spectrum.
  ws::JsonPtr r = Call("QxGetInterpSpecData", {"1", "1", "0", "2", "2000000000", "1", "1e300", "false"});
  EXPECT_EQ(Result(r.get()), 4);
  const int points = cJSON_GetArraySize(Member(r.get(), "yArray"));
  EXPECT_GE(points, 1);
  EXPECT_LE(points, 2);
}

TEST_F(Interpolation, ReadFailureStillPlotsAndReportsIt) {
  // A segment range the buffer does not have: the read fails with 6, the
  // plot of the untouched (zero) spectrum is still written.
  ws::JsonPtr r = Call("QxGetInterpSpecData", {"1", "1", "0", "9", "100", "10", "150", "false"});
  EXPECT_EQ(Result(r.get()), 6);
  const Plot plot = Resample(std::vector<double>(kSamples, 0.0), Params(0), 100, 10, 150, false);
  EXPECT_TRUE(NearlyEqual(Triples(Member(r.get(), "yArray")), plot.triples));
  EXPECT_EQ(Member(r.get(), "yMinValPos")->valuedouble, kNone);
}

}  // namespace
}  // namespace sorvik::test
