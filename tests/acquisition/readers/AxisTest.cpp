// The x axis of each type against QxToolDll's conversion of the
// descriptor's two calibrations, and the unit labels.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "QxToolDll.h"
#include "ReadersTestSupport.h"
#include "link/Library.h"

namespace sorvik::test {
namespace {

constexpr int kSamples = 300;
constexpr double kUnset = -4242.0;

// First spectrum: mode 2 (i = p1*m^p3 + p2); second: mode 0 with other
// values, so an axis that takes the wrong calibration is caught.
const std::vector<std::string> kArgs = {"--NbrSamples=300", "--MassCalibMode=2", "--p[0]=21.5",
                                        "--p[1]=12",        "--p[2]=0.47",       "--MassCalibMode2=0",
                                        "--p2[0]=18.25",    "--p2[1]=7",         "--SampleInterval=2.5e-10"};

class AxisTest : public ReadersTest {
 protected:
  std::vector<double> Axis(int type, std::string* label = nullptr, double maxMass = 0.0, int32_t* status = nullptr) {
    std::vector<double> axis(kSamples, kUnset);
    char text[64];
    std::memset(text, 'x', sizeof text);
    const int32_t rc = _QxGetSpecXaxisFromShMem(axis.data(), type, text, maxMass);
    if (status != nullptr)
      *status = rc;
    else
      EXPECT_EQ(rc, QxSuccess) << type;
    if (label != nullptr) *label = std::string(text, strnlen(text, sizeof text));
    return axis;
  }
};

TEST_F(AxisTest, EveryTypeMatchesTheCalibration) {
  ASSERT_NO_FATAL_FAILURE(StartRecorder(kArgs, 1));
  double p[16], p2[16];
  std::memcpy(p, descriptor_.p, sizeof p);
  std::memcpy(p2, descriptor_.p2, sizeof p2);
  const double us = static_cast<double>(descriptor_.SampleInterval) * 1e6;

  std::string label;
  const auto index = Axis(0, &label);
  EXPECT_EQ(label, "sample index");
  for (int i = 0; i < kSamples; ++i) EXPECT_EQ(index[i], i);

  const auto mass = Axis(1, &label);
  EXPECT_EQ(label, "m/q (Th)");
  const auto mass2 = Axis(-1, &label);
  EXPECT_EQ(label, "m/q (Th)");
  for (int i = 0; i < kSamples; ++i) {
    EXPECT_EQ(mass[i], _QxTof2Mass(i, 2, p)) << i;
    EXPECT_EQ(mass2[i], _QxTof2Mass(i, 0, p2)) << i;
  }
  // The second calibration is mode 0: m = ((i - p2) / p1)^2 above p2.
  EXPECT_NEAR(mass2[200], std::pow((200 - 7) / 18.25, 2), 1e-9);
  // Mode 2 inverted: sample 150 is where p1*m^0.47 + 12 = 150.
  EXPECT_NEAR(mass[150], std::pow((150 - 12) / 21.5, 1 / 0.47), 1e-4);

  const auto tof = Axis(2, &label);
  EXPECT_EQ(label, "TOF (\xB5s)");
  ASSERT_EQ(label.size(), 8u);
  EXPECT_EQ(static_cast<unsigned char>(label[5]), 0xB5);
  const auto tof2 = Axis(-2, &label);
  EXPECT_EQ(label, "TOF (\xB5s)");
  const double t0 = _QxMass2Tof(0.0, 2, p);
  for (int i = 0; i < kSamples; ++i) {
    EXPECT_EQ(tof[i], (i - t0) * us) << i;
    // Mass 0 lies at sample p2 = 7 under mode 0.
    EXPECT_EQ(tof2[i], (i - 7.0) * us) << i;
  }

  const auto frequency = Axis(3, &label);
  EXPECT_EQ(label, "frequency (kHz)");
  const double step = 0.001 / ((kSamples - 1) * 2.0 * static_cast<double>(descriptor_.SampleInterval));
  for (int i = 0; i < kSamples; ++i) EXPECT_EQ(frequency[i], i * step) << i;
}

TEST_F(AxisTest, MassAxisClippedAtMaxMassOnly) {
  ASSERT_NO_FATAL_FAILURE(StartRecorder(kArgs, 1));
  const auto plain = Axis(1);
  EXPECT_EQ(Axis(1, nullptr, 0.0), plain);
  const double maxMass = plain[kSamples / 2];
  const auto clipped = Axis(1, nullptr, maxMass);
  int clippedCount = 0;
  for (int i = 0; i < kSamples; ++i) {
    if (plain[i] > maxMass) {
      EXPECT_EQ(clipped[i], maxMass) << i;
      ++clippedCount;
    } else {
      EXPECT_EQ(clipped[i], plain[i]) << i;
    }
  }
  EXPECT_GT(clippedCount, 0);
}

// An unknown type is refused before the library even starts.
TEST_F(AxisTest, UnknownTypeRefusedBeforeTheRecorderIsAsked) {
  for (int type : {-3, 4, INT_MIN, INT_MAX}) {
    std::vector<double> axis(kSamples, kUnset);
    EXPECT_EQ(_QxGetSpecXaxisFromShMem(axis.data(), type, nullptr, 0.0), QxOutOfBounds) << type;
    EXPECT_EQ(axis, std::vector<double>(kSamples, kUnset));
  }
  EXPECT_EQ(acquisition::Context(), nullptr);
}

// A frequency step that would divide by zero is refused; the other axes
// still work.
TEST_F(AxisTest, FrequencyAxisWithoutSpan) {
  ASSERT_NO_FATAL_FAILURE(StartRecorder(kArgs, 1));
  int32_t status = 0;
  standIn().Must("set SampleInterval 0");
  auto axis = Axis(3, nullptr, 0.0, &status);
  EXPECT_EQ(status, QxError);
  EXPECT_EQ(axis, std::vector<double>(kSamples, kUnset));
  standIn().Must("set SampleInterval 1e-9");
  standIn().Must("set NbrSamples 1");
  axis = Axis(3, nullptr, 0.0, &status);
  EXPECT_EQ(status, QxError);
  axis = Axis(0, nullptr, 0.0, &status);
  EXPECT_EQ(status, QxSuccess);
  EXPECT_EQ(axis[0], 0.0);
  EXPECT_EQ(axis[1], kUnset);
}

}  // namespace
}  // namespace sorvik::test
