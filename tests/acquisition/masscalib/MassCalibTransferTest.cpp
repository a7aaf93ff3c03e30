// Calibration transfer to and from the stand-in: the hand-shakes in order,
// round trips of law and points, the count rules and the refusals.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "RequestTestSupport.h"
#include "masscalib/MassCalibTransfer.h"
#include "recorder/RecorderStandIn.h"

namespace sorvik::test {
namespace {

constexpr const char* kChange = "SORVIKChangeMassCalibration";
constexpr const char* kGet = "SORVIKGetMassCalibration";

std::string G17(double v) {
  char text[64];
  std::snprintf(text, sizeof text, "%.17g", v);
  return text;
}

// A calibration with three labelled points.
struct Calibration {
  int32_t mode = 1;
  std::vector<double> p = {2.0e-3, 150.5, -0.25};
  std::vector<double> mass = {1.00782503207, 18.0105646863, 39.9623831225};
  std::vector<double> tof = {1000.5, 12000.25, 25000.125};
  std::vector<double> weight = {1.0, 0.5, 2.0};
  std::vector<char> labels = LabelBlock({"H+", "H2O+", "Ar+"});

  static std::vector<char> LabelBlock(const std::vector<std::string>& texts) {
    std::vector<char> block(256 * texts.size(), '\0');
    for (size_t k = 0; k < texts.size(); ++k) std::memcpy(&block[256 * k], texts[k].data(), texts[k].size());
    return block;
  }
  int32_t points() const { return static_cast<int32_t>(mass.size()); }
  int32_t params() const { return static_cast<int32_t>(p.size()); }
};

// What a get delivered.
struct Received {
  int32_t status = -1;
  int32_t mode = -1;
  int32_t nbrParams = 0;
  int32_t nbrPoints = 0;
  std::vector<double> p, mass, tof, weight;
  std::vector<char> labels;
};

Received GetEx(int spectrum, int32_t params, int32_t points) {
  Received r;
  r.nbrParams = params;
  r.nbrPoints = points;
  r.p.assign(16, -1.0);
  r.mass.assign(8, -1.0);
  r.tof.assign(8, -1.0);
  r.weight.assign(8, -1.0);
  r.labels.assign(256 * 8, 'x');
  double* p = params > 0 ? r.p.data() : nullptr;
  double* mass = points > 0 ? r.mass.data() : nullptr;
  double* tof = points > 0 ? r.tof.data() : nullptr;
  double* weight = points > 0 ? r.weight.data() : nullptr;
  char* labels = points > 0 ? r.labels.data() : nullptr;
  r.status = spectrum == 0 ? _QxGetMassCalibEx(&r.mode, &r.nbrParams, p, &r.nbrPoints, mass, tof, weight, labels)
                           : _QxGetMassCalib2Ex(&r.mode, &r.nbrParams, p, &r.nbrPoints, mass, tof, weight, labels);
  return r;
}

std::string LabelAt(const std::vector<char>& block, size_t k) { return std::string(&block[256 * k]); }

class MassCalibTransfer : public StandInTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(standIn_.ready());
    ASSERT_TRUE(_QxSorvikRunning());
  }
  std::string Field(const std::string& name) {
    const std::string rest = standIn_.Do("get " + name).value_or("");
    return rest.substr(rest.find(' ') + 1);
  }
  StandInProcess standIn_;
};

TEST_F(MassCalibTransfer, WithoutPointsOnlyTheLawTravels) {
  const double p[] = {0.5, 1200.0};
  EXPECT_EQ(_QxSetMassCalib(2, 2, p, 0, nullptr, nullptr, nullptr), QxSuccess);
  const auto log = standIn_.LogOf(kChange);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].Field("phase"), "first");
  EXPECT_EQ(log[0].Field("spectrum"), "0");
  EXPECT_EQ(log[0].Field("mode"), "2");
  EXPECT_EQ(log[0].Field("nbrParams"), "2");
  EXPECT_EQ(log[0].Field("p"), "0.5,1200");
  EXPECT_EQ(log[0].Field("nbrPoints"), "0");
  EXPECT_EQ(Field("MassCalibMode"), "2");
  EXPECT_EQ(Field("NbrMassCalibParams"), "2");
  EXPECT_EQ(Field("p[1]"), "1200");
}

TEST_F(MassCalibTransfer, PointsTravelFieldByFieldInOrder) {
  const Calibration c;
  EXPECT_EQ(_QxSetMassCalibEx(c.mode, c.params(), c.p.data(), c.points(), c.mass.data(), c.tof.data(), c.weight.data(),
                              c.labels.data()),
            QxSuccess);
  // The second spectrum without weights and labels: 1.0 and empty labels.
  EXPECT_EQ(_QxSetMassCalib2(0, 0, nullptr, c.points(), c.mass.data(), c.tof.data(), nullptr), QxSuccess);

  const auto log = standIn_.LogOf(kChange);
  ASSERT_EQ(log.size(), 2u * (1 + 4 * c.points()));
  for (int s = 0; s < 2; ++s) {
    const size_t base = s * (1 + 4 * c.points());
    EXPECT_EQ(log[base].Field("phase"), "first");
    EXPECT_EQ(log[base].Field("spectrum"), std::to_string(s));
    EXPECT_EQ(log[base].Field("nbrPoints"), "3");
    for (int k = 0; k < c.points(); ++k) {
      const auto& r = &log[base + 1 + 4 * k];
      const std::string at = "point " + std::to_string(k) + " ";
      EXPECT_EQ(r[0].Field("phase"), at + "mass");
      EXPECT_EQ(r[0].Field("value"), G17(c.mass[k]));
      EXPECT_EQ(r[1].Field("phase"), at + "tof");
      EXPECT_EQ(r[1].Field("value"), G17(c.tof[k]));
      EXPECT_EQ(r[2].Field("phase"), at + "weight");
      EXPECT_EQ(r[2].Field("value"), s == 0 ? G17(c.weight[k]) : "1");
      EXPECT_EQ(r[3].Field("phase"), at + "label");
      EXPECT_EQ(r[3].Field("value"), s == 0 ? LabelAt(c.labels, k) : "");
    }
  }
  EXPECT_EQ(log[0].Field("p"), "0.002,150.5,-0.25");
  EXPECT_EQ(log[13].Field("nbrParams"), "0");
}

TEST_F(MassCalibTransfer, SetThenGetRoundTripsBothSpectra) {
  const Calibration first;
  Calibration second;
  second.mode = 4;
  second.p = {7.0, 8.0};
  second.mass = {100.0, 200.0};
  second.tof = {5000.0, 7071.0};
  second.weight = {3.0, 4.0};
  second.labels = Calibration::LabelBlock({"A", std::string(254, 'L')});
  ASSERT_EQ(_QxSetMassCalibEx(first.mode, first.params(), first.p.data(), first.points(), first.mass.data(),
                              first.tof.data(), first.weight.data(), first.labels.data()),
            QxSuccess);
  ASSERT_EQ(_QxSetMassCalib2Ex(second.mode, second.params(), second.p.data(), second.points(), second.mass.data(),
                               second.tof.data(), second.weight.data(), second.labels.data()),
            QxSuccess);

  for (int s = 0; s < 2; ++s) {
    const Calibration& c = s == 0 ? first : second;
    // Asked with 0: the real counts and 9; asked again with room: 4.
    const Received counts = GetEx(s, 0, 0);
    EXPECT_EQ(counts.status, QxValueAdjusted);
    EXPECT_EQ(counts.nbrParams, c.params());
    EXPECT_EQ(counts.nbrPoints, c.points());
    EXPECT_EQ(counts.mode, c.mode);

    const Received r = GetEx(s, c.params(), c.points());
    EXPECT_EQ(r.status, QxSuccess);
    EXPECT_EQ(r.mode, c.mode);
    EXPECT_EQ(r.nbrParams, c.params());
    EXPECT_EQ(r.nbrPoints, c.points());
    for (int i = 0; i < c.params(); ++i) EXPECT_EQ(r.p[i], c.p[i]);
    for (int k = 0; k < c.points(); ++k) {
      EXPECT_EQ(r.mass[k], c.mass[k]);
      EXPECT_EQ(r.tof[k], c.tof[k]);
      EXPECT_EQ(r.weight[k], c.weight[k]);
      EXPECT_EQ(LabelAt(r.labels, k), LabelAt(c.labels, k));
    }
  }
  // Each get: one first hand-shake and four per point, the points before.
  const auto gets = standIn_.LogOf(kGet);
  ASSERT_EQ(gets.size(), 2u * 13 + 2u * 9);
  EXPECT_EQ(gets[0].Field("phase"), "first");
  EXPECT_EQ(gets[12].Field("phase"), "point 2 label");
  EXPECT_EQ(gets[12].Field("value"), "Ar+");
}

TEST_F(MassCalibTransfer, CallerCountsAreCorrected) {
  const Calibration c;
  ASSERT_EQ(_QxSetMassCalibEx(c.mode, c.params(), c.p.data(), c.points(), c.mass.data(), c.tof.data(), c.weight.data(),
                              c.labels.data()),
            QxSuccess);
  // Fewer points than the recorder has: the first ones and the real count.
  Received r = GetEx(0, 3, 2);
  EXPECT_EQ(r.status, QxValueAdjusted);
  EXPECT_EQ(r.nbrPoints, 3);
  EXPECT_EQ(r.mass[1], c.mass[1]);
  EXPECT_EQ(r.mass[2], -1.0);
  EXPECT_EQ(LabelAt(r.labels, 1), "H2O+");
  EXPECT_EQ(r.labels[256 * 2], 'x');
  // Fewer parameters: the first ones and the real count.
  r = GetEx(0, 2, 3);
  EXPECT_EQ(r.status, QxValueAdjusted);
  EXPECT_EQ(r.nbrParams, 3);
  EXPECT_EQ(r.p[1], c.p[1]);
  EXPECT_EQ(r.p[2], -1.0);
  // More room than needed is no correction on this path.
  r = GetEx(0, 16, 8);
  EXPECT_EQ(r.status, QxSuccess);
  EXPECT_EQ(r.nbrParams, 3);
  EXPECT_EQ(r.nbrPoints, 3);
}

TEST_F(MassCalibTransfer, LawOnlyGetReadsTheDescriptor) {
  const Calibration c;
  ASSERT_EQ(_QxSetMassCalib(c.mode, c.params(), c.p.data(), c.points(), c.mass.data(), c.tof.data(), nullptr),
            QxSuccess);
  int32_t mode = -1;
  int32_t nbrParams = 16;
  int32_t nbrPoints = 0;
  double p[16] = {};
  EXPECT_EQ(_QxGetMassCalib(&mode, &nbrParams, p, &nbrPoints, nullptr, nullptr, nullptr), QxValueAdjusted);
  EXPECT_EQ(mode, c.mode);
  EXPECT_EQ(nbrParams, 3);
  EXPECT_EQ(nbrPoints, 0);
  EXPECT_EQ(p[2], c.p[2]);
  EXPECT_EQ(_QxGetMassCalib(&mode, &nbrParams, p, &nbrPoints, nullptr, nullptr, nullptr), QxSuccess);
  EXPECT_TRUE(standIn_.LogOf(kGet).empty());
}

TEST_F(MassCalibTransfer, BadCountsAndArraysAreRefusedBeforeSending) {
  const Calibration c;
  const std::vector<double> p17(17, 1.0);
  EXPECT_EQ(_QxSetMassCalib(0, 17, p17.data(), 0, nullptr, nullptr, nullptr), QxError);
  EXPECT_EQ(_QxSetMassCalib(0, -1, nullptr, 0, nullptr, nullptr, nullptr), QxError);
  EXPECT_EQ(_QxSetMassCalib(0, 0, nullptr, -1, nullptr, nullptr, nullptr), QxError);
  EXPECT_EQ(_QxSetMassCalib(0, 1, nullptr, 0, nullptr, nullptr, nullptr), QxError);
  EXPECT_EQ(_QxSetMassCalib2(0, 0, nullptr, 1, nullptr, c.tof.data(), nullptr), QxError);
  int32_t mode = 0;
  int32_t n = 0;
  int32_t one = 1;
  double v[1];
  EXPECT_EQ(_QxGetMassCalib(&mode, nullptr, nullptr, &n, nullptr, nullptr, nullptr), QxError);
  EXPECT_EQ(_QxGetMassCalib(&mode, &n, nullptr, nullptr, nullptr, nullptr, nullptr), QxError);
  EXPECT_EQ(_QxGetMassCalib(&mode, &n, nullptr, &one, v, v, nullptr), QxError);
  EXPECT_EQ(_QxGetMassCalib(&mode, &one, nullptr, &n, nullptr, nullptr, nullptr), QxError);
  EXPECT_TRUE(standIn_.Log().empty());
  EXPECT_EQ(Field("NbrMassCalibParams"), "2");
  // Sixteen parameters are the most the descriptor holds.
  const std::vector<double> p16(16, 3.0);
  EXPECT_EQ(_QxSetMassCalib(0, 16, p16.data(), 0, nullptr, nullptr, nullptr), QxSuccess);
  EXPECT_EQ(Field("NbrMassCalibParams"), "16");
  EXPECT_EQ(Field("p[15]"), "3");
}

TEST_F(MassCalibTransfer, SetWaitsForTheEndOfAnAcquisitionGetDoesNot) {
  const Calibration c;
  ASSERT_EQ(_QxSetMassCalib(c.mode, c.params(), c.p.data(), c.points(), c.mass.data(), c.tof.data(), nullptr),
            QxSuccess);
  StartAcquisition(standIn_);
  EXPECT_EQ(_QxSetMassCalib(0, 0, nullptr, 0, nullptr, nullptr, nullptr), QxAcquisitionActive);
  EXPECT_EQ(GetEx(0, 3, 3).status, QxSuccess);
}

// A client that gave up in the middle of an exchange does not leave the
// recorder counting the next client's hand-shakes as its points. The event
// of the hand-shake that timed out stays set: an answer that may still come
// must not clear a later request's set (the next request waits for it).
TEST_F(MassCalibTransfer, TimedOutExchangesLeaveTheirEventAndTheRecorderResynchronises) {
  const Calibration c;
  _QxSetTimeout(20);
  DebugCapture capture;
  standIn_.Must("noreset ChangeMassCalibration on");
  PollSleepCounter sleeps;
  EXPECT_EQ(_QxSetMassCalib(c.mode, c.params(), c.p.data(), c.points(), c.mass.data(), c.tof.data(), nullptr),
            QxTimeout);
  // 1 ms polls; the first hand-shake gives up when the count reaches the limit.
  EXPECT_EQ(sleeps.Count(1), 20);
  EXPECT_EQ(capture.Count("SorvikDll: Timeout in QxSetMassCalib function\n"), 1);
  EXPECT_TRUE(EventIsSet(kChange));
  standIn_.Must("noreset ChangeMassCalibration off");

  const std::vector<double> mass = {10.0, 20.0};
  const std::vector<double> tof = {1.5, 2.5};
  const std::vector<double> weight = {1.0, 1.0};
  _QxSetTimeout(kPeerBudgetMs);
  ASSERT_EQ(_QxSetMassCalib(5, 1, c.p.data(), 2, mass.data(), tof.data(), weight.data()), QxSuccess);

  _QxSetTimeout(20);
  standIn_.Must("noreset GetMassCalibration on");
  sleeps.Clear();
  Received r = GetEx(0, 0, 0);
  EXPECT_EQ(r.status, QxTimeout);
  EXPECT_EQ(sleeps.Count(1), 20);
  EXPECT_EQ(r.nbrParams, 0);
  EXPECT_EQ(r.nbrPoints, 0);
  EXPECT_EQ(r.mode, -1);
  EXPECT_TRUE(EventIsSet(kGet));
  EXPECT_EQ(capture.CountContaining("Timeout"), 1);
  standIn_.Must("noreset GetMassCalibration off");

  _QxSetTimeout(kPeerBudgetMs);
  r = GetEx(0, 16, 8);
  EXPECT_EQ(r.status, QxSuccess);
  EXPECT_EQ(r.mode, 5);
  EXPECT_EQ(r.nbrPoints, 2);
  EXPECT_EQ(r.mass[1], 20.0);
  EXPECT_EQ(r.tof[1], 2.5);
}

// A read or a set that spans a recorder's death and a new recorder's start
// at once (the new one clears every event, so the hand-shake in flight
// looks answered, and writes its own descriptor) answers that the recorder
// is not running, never points neither recorder has. The new recorder,
// given the calibration again, reads it back exactly.
TEST_F(MassCalibTransfer, ExchangeSpanningARestartAnswersNotRunning) {
  const Calibration c;
  auto set = [&] {
    return _QxSetMassCalibEx(c.mode, c.params(), c.p.data(), c.points(), c.mass.data(), c.tof.data(), c.weight.data(),
                             c.labels.data());
  };
  struct Case {
    const char* event;
    // The set of the event at which the recorder restarts: the first
    // hand-shake, the first point's mass, the last point's label.
    uint32_t atSet;
  };
  for (const Case& r : {Case{kGet, 1}, Case{kGet, 2}, Case{kGet, 13}, Case{kChange, 1}, Case{kChange, 7}}) {
    SCOPED_TRACE(std::string(r.event) + " " + std::to_string(r.atSet));
    ASSERT_EQ(set(), QxSuccess);
    standIn_.Must("restart " + std::string(r.event) + " " + std::to_string(r.atSet));
    if (std::string(r.event) == kGet) {
      const Received spanning = GetEx(0, 16, 8);
      EXPECT_EQ(spanning.status, QxRecorderNotRunning);
      EXPECT_EQ(spanning.nbrPoints, 8) << "counts left as they were";
      EXPECT_EQ(spanning.mass[0], -1.0) << "points left as they were";
    } else {
      EXPECT_EQ(set(), QxRecorderNotRunning);
    }
    ASSERT_TRUE(standIn_.AwaitRestart());

    ASSERT_EQ(set(), QxSuccess);
    const Received again = GetEx(0, 16, 8);
    ASSERT_EQ(again.status, QxSuccess);
    EXPECT_EQ(again.mode, c.mode);
    ASSERT_EQ(again.nbrPoints, 3);
    for (size_t k = 0; k < 3; ++k) {
      EXPECT_EQ(again.mass[k], c.mass[k]);
      EXPECT_EQ(again.tof[k], c.tof[k]);
      EXPECT_EQ(again.weight[k], c.weight[k]);
      EXPECT_EQ(LabelAt(again.labels, k), LabelAt(c.labels, k));
    }
  }
}

// A recorder that announces more points than any calibration has is not
// followed point by point (four round trips each): the read answers 5 at
// once, however long the API time-out, and says why. A set of more points
// than could be read back is refused before anything is sent.
TEST(MassCalibCounts, PointCountsBeyondTheCapAreRefused) {
  // Before the stand-in, so that it outlives the stand-in's threads.
  std::atomic<int> served{0};
  sim::RecorderStandIn recorder{sim::RecorderConfig{}};
  for (const char* event : {kGet, kChange}) {
    recorder.SetHandler(event, [&](sim::RequestContext& ctx) {
      ++served;
      ctx.WithDescriptor([](SharedMemoryDescriptor& d) {
        d.AttributeInt = acquisition::kMaxMassCalibPoints + 1;
        d.AttributeType = -1;
      });
    });
  }
  ASSERT_TRUE(recorder.Open());
  _QxSetTimeout(600000);
  DebugCapture capture;
  int32_t mode = 0;
  int32_t params = 0;
  int32_t points = 0;
  EXPECT_EQ(_QxGetMassCalib(&mode, &params, nullptr, &points, nullptr, nullptr, nullptr), QxError);
  EXPECT_EQ(served.exchange(0), 1);
  EXPECT_EQ(capture.Count("SorvikDll: QxGetMassCalib: recorder announced 65536 points\n"), 1);
  EXPECT_EQ(points, 0) << "counts left as they were";

  const std::vector<double> many(acquisition::kMaxMassCalibPoints + 1, 1.0);
  EXPECT_EQ(_QxSetMassCalib(0, 0, nullptr, acquisition::kMaxMassCalibPoints + 1, many.data(), many.data(), nullptr),
            QxError);
  EXPECT_EQ(served.load(), 0);
  _QxCleanupDll();
}

TEST(MassCalibWithoutRecorder, ReportsRecorderNotRunning) {
  const double p[] = {1.0};
  EXPECT_EQ(_QxSetMassCalib(0, 1, p, 0, nullptr, nullptr, nullptr), QxRecorderNotRunning);
  int32_t mode = 0;
  int32_t n = 0;
  int32_t points = 0;
  EXPECT_EQ(_QxGetMassCalib2(&mode, &n, nullptr, &points, nullptr, nullptr, nullptr), QxRecorderNotRunning);
  int32_t bits = 0;
  bool negative = false;
  EXPECT_EQ(_QxConfigureForSingleIonMeasurement(&bits, &negative), QxRecorderNotRunning);
  _QxCleanupDll();
}

}  // namespace
}  // namespace sorvik::test
