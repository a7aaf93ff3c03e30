// A fixture for the single-ion exports: the processor is removed after each
// test, and spectra and windows are easy to state in codes and samples.
#ifndef SORVIK_TESTS_TOOLS_SINGLE_ION_TEST_SUPPORT_H_
#define SORVIK_TESTS_TOOLS_SINGLE_ION_TEST_SUPPORT_H_

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "QxToolDll.h"

namespace sorvik::test {

struct Window {
  double loMass;
  double hiMass;
  int specType;
};

struct HistogramRead {
  QxRetVal status;
  std::vector<float> bins;
  std::vector<unsigned> counts;
  int nbrSpectra = -7;
  double mean = -7.0;
};

class SingleIonTest : public ::testing::Test {
 protected:
  void TearDown() override { _QxSiCleanup(); }

  static QxRetVal Init(const std::vector<Window>& table) {
    std::vector<double> lo, hi;
    std::vector<int> types;
    for (const Window& w : table) {
      lo.push_back(w.loMass);
      hi.push_back(w.hiMass);
      types.push_back(w.specType);
    }
    return _QxSiInitializeHistograms(static_cast<int>(table.size()), lo.data(), hi.data(), types.data());
  }

  static void Set(const char* key, double value, int specType = -1) {
    ASSERT_EQ(_QxSiSetProcessingOptions(key, value, specType), QxSuccess) << key;
  }

  // Masses are sample indices (i = 1*m^1 + 0) and a code is one signal
  // unit (2^8 * 1 / 256).
  static void UseSamplesAndCodes(int specType = -1) {
    Set("MassCalibMode", 2, specType);
    Set("MassCalibParam1", 1.0, specType);
    Set("MassCalibParam2", 0.0, specType);
    Set("MassCalibParam3", 1.0, specType);
    Set("FullScale", 256.0, specType);
  }

  // n samples at `level` with values[k] placed from sample `at` on.
  static std::vector<float> Spectrum(int n, float level, int at = 0, std::vector<float> values = {}) {
    std::vector<float> s(static_cast<std::size_t>(n), level);
    for (std::size_t k = 0; k < values.size(); ++k) {
      s[at + k] = values[k];
    }
    return s;
  }

  static QxRetVal Process(std::vector<float>& s, int specType = 0, float* baseline = nullptr,
                          float* threshold = nullptr) {
    return _QxSiProcessSpectrum(s.data(), static_cast<int>(s.size()), specType, baseline, threshold);
  }

  // Asks for the bin count, then reads the bins.
  static HistogramRead Read(int index, bool amplitude = false) {
    auto get = amplitude ? _QxSiGetHistogramAmp : _QxSiGetHistogram;
    HistogramRead r;
    unsigned n = 0;
    r.status = get(index, nullptr, nullptr, &n, nullptr, nullptr);
    if (r.status != QxSuccess && r.status != QxValueAdjusted) {
      return r;
    }
    r.bins.resize(n);
    r.counts.resize(n);
    r.status = get(index, r.bins.data(), r.counts.data(), &n, &r.nbrSpectra, &r.mean);
    return r;
  }
};

}  // namespace sorvik::test

#endif  // SORVIK_TESTS_TOOLS_SINGLE_ION_TEST_SUPPORT_H_
