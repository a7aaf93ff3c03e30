// Calibration laws with realistic parameters (about 2000 samples per
// sqrt(Th)) and calibration points made from them.
#ifndef SORVIK_TESTS_TOOLS_CALIBRATION_TEST_DATA_H_
#define SORVIK_TESTS_TOOLS_CALIBRATION_TEST_DATA_H_

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "QxToolDll.h"

namespace sorvik::test {

struct LawCase {
  int mode;
  std::vector<double> params;
};

inline std::vector<LawCase> RealisticLaws() {
  return {
      {0, {2000.0, -50.0}},
      {1, {50000.0, 1000.0}},
      {2, {2000.0, -50.0, 0.49}},
      {3, {2000.0, -50.0, -2e-4, 200.0}},
      {4, {2000.0, -50.0, 3e-5, -0.01, 5.0}},
      {5, {2.5e-7, 1e-5, -0.01}},
  };
}

inline std::string ModeName(const ::testing::TestParamInfo<LawCase>& info) {
  return "mode" + std::to_string(info.param.mode);
}

struct Points {
  std::vector<double> mass;
  std::vector<double> index;
};

// n points between 10 and 600 Th; the sample indices carry a fixed,
// repeatable error of up to `noise` samples.
inline Points MakePoints(const LawCase& law, int n, double noise) {
  Points p;
  std::vector<double> params = law.params;
  for (int k = 0; k < n; ++k) {
    const double m = n == 1 ? 100.0 : 10.0 + 590.0 * k / (n - 1);
    p.mass.push_back(m);
    p.index.push_back(_QxMass2Tof(m, law.mode, params.data()) + noise * std::sin(2.3 * k + 0.7));
  }
  return p;
}

}  // namespace sorvik::test

#endif  // SORVIK_TESTS_TOOLS_CALIBRATION_TEST_DATA_H_
