// Conversions and calibrations with different laws from several threads at
// once: each call must see only its own mode and parameters.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include "CalibrationTestData.h"
#include "QxToolDll.h"

namespace sorvik::test {
namespace {

// Each of the six law threads converts 300 masses (20 to 319 Th) to sample indices and back under
// its own mode and parameters. One more thread repeats a mode-3 fit, and another repeats a mode-0
// axis build. Every mismatch from any thread adds to the one shared atomic counter.
TEST(CalibrationThreadsTest, ConcurrentCallersKeepTheirOwnLaw) {
  const std::vector<LawCase> laws = RealisticLaws();
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (const LawCase& law : laws) {
    // The law is captured by value, and p is the thread's own copy of its parameters, so no two
    // threads pass the same parameter array.
    threads.emplace_back([&wrong, law] {
      std::vector<double> p = law.params;
      for (int k = 0; k < 300; ++k) {
        const double m = 20.0 + k;
        const double i = _QxMass2Tof(m, law.mode, p.data());
        const double back = _QxTof2Mass(i, law.mode, p.data());
        // The negated comparison also counts a NaN round trip as wrong. The tolerance is relative:
        // at 100 Th it is 1e-4 Th.
        if (!(std::fabs(back - m) <= 1e-6 * m)) {
          ++wrong;
        }
      }
    });
  }
  threads.emplace_back([&wrong] {
    const LawCase law = RealisticLaws()[3];
    const Points pts = MakePoints(law, 20, 0.02);
    for (int k = 0; k < 20; ++k) {
      std::vector<double> params(4);
      int n = 4;
      std::vector<double> mass = pts.mass;
      std::vector<double> index = pts.index;
      char text[64];
      // Twenty points from the mode-3 law, with up to 0.02 samples of error, must fit back to a p1
      // within 0.1 of 2000. After that, the info query with code 5 must succeed and leave 3 in n.
      if (_QxMassCalibrate(3, 20, mass.data(), index.data(), nullptr, &n, params.data(), nullptr, nullptr) !=
              QxSuccess ||
          std::fabs(params[0] - 2000.0) > 0.1 || _QxGetMassCalibInfo(5, text, &n) != QxSuccess || n != 3) {
        ++wrong;
      }
    }
  });
  threads.emplace_back([&wrong] {
    double p[] = {1000.0, 100.0};
    std::vector<double> axis(2000);
    for (int k = 0; k < 20; ++k) {
      // Under mode 0 with p = {1000, 100}, sample 1100 gives ((1100 - 100) / 1000)^2 = 1, so the
      // axis value there must be 1 to within 1e-12 on every pass.
      if (_QxMakeMqAxis(axis.data(), 2000, 0, p) != QxSuccess || std::fabs(axis[1100] - 1.0) > 1e-12) {
        ++wrong;
      }
    }
  });
  // Every thread is joined before the counter is read, so the final load sees all increments.
  for (std::thread& t : threads) {
    t.join();
  }
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace sorvik::test
