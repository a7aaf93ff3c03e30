// The answers of the mass decomposition, recorded from the decomposer that
// kept every result's mass and error beside its counts, so that a
// decomposer storing its results another way is held to exactly the same
// compositions, masses, errors, order and codes.
#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "QxDecomposition.h"
#include "QxToolDll.h"

namespace sorvik::test {
namespace {

constexpr int kNoCap = INT_MAX;
const std::vector<std::pair<std::string, double>> kChnops = {{"C", 12.0}, {"H", 1.00782503223}, {"N", 14.0030740044},
                                                             {"O", 15.9949146196}, {"P", 30.97376163}, {"S", 31.97207100}};

// Every result of one decomposition, in order: formula, mass and error to
// the last bit, as one hash, with the status and the count.
struct Decomposition {
  double target;
  double tolerance;
  std::vector<std::pair<std::string, double>> atoms;
  std::vector<std::array<double, 4>> filters;  // index 1, index 2, min, max
  int maxResults;
  int maxSearchSteps;
};

std::string RunDigest(const Decomposition& run) {
  std::vector<double> masses;
  std::string labels;
  for (const auto& [label, mass] : run.atoms) {
    masses.push_back(mass);
    labels += label;
    labels += '\0';
  }
  std::vector<int> index1, index2;
  std::vector<double> lo, hi;
  for (const auto& f : run.filters) {
    index1.push_back(static_cast<int>(f[0]));
    index2.push_back(static_cast<int>(f[1]));
    lo.push_back(f[2]);
    hi.push_back(f[3]);
  }
  int count = -1;
  const QxRetVal rc = _QxDecomposeMass2(run.target, run.tolerance, static_cast<int>(masses.size()), masses.data(),
                                        labels.data(), static_cast<int>(run.filters.size()), index1.data(),
                                        index2.data(), lo.data(), hi.data(), &count, run.maxResults, run.maxSearchSteps);
  uint64_t h = 1469598103934665603ull;
  const auto mix = [&h](const std::string& text) {
    for (const char c : text) {
      h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    }
  };
  std::string first;
  for (int k = 0; k < count; ++k) {
    char formula[256];
    int length = sizeof formula;
    double mass = 0.0;
    double error = 0.0;
    if (_QxGetComposition(k, formula, &length, &mass, &error) != QxSuccess) {
      return "unreadable result " + std::to_string(k);
    }
    char line[512];
    std::snprintf(line, sizeof line, "%s %a %a;", formula, mass, error);
    mix(line);
    if (k == 0) {
      first = line;
    }
  }
  char out[640];
  std::snprintf(out, sizeof out, "rc=%d n=%d first=%s hash=%016llx", static_cast<int>(rc), count, first.c_str(),
                static_cast<unsigned long long>(h));
  return out;
}

TEST(DecompositionAnswersTest, AnswersAsRecorded) {
  const Decomposition runs[] = {
    // CHNOPS at 5 ppm and wider.
    {150.0, 0.02, kChnops, {}, kNoCap, kNoCap},
    {500.0, 0.0025, kChnops, {}, kNoCap, kNoCap},
    {1000.0, 0.005, kChnops, {}, kNoCap, kNoCap},
    {321.1234, 0.05, kChnops, {}, kNoCap, kNoCap},
    {180.0633881, 0.002, {{"C", 12.0}, {"H", 1.00782503223}, {"O", 15.9949146196}, {"N", 14.0030740044}}, {}, kNoCap, kNoCap},
    // Atoms of equal mass: many results share an error, so their order is
    // the order in which they were found.
    {120.0, 0.001, {{"C", 12.0}, {"X", 12.0}, {"Y", 24.0}, {"H", 1.00782503223}}, {}, kNoCap, kNoCap},
    {240.1, 0.2, {{"C", 12.0}, {"X", 12.0}, {"H", 1.00782503223}, {"O", 15.9949146196}}, {}, kNoCap, kNoCap},
    // Without an atom of nominal mass 1, over several nominal masses.
    {400.0, 0.6, {{"C", 12.0}, {"N", 14.0030740044}, {"O", 15.9949146196}, {"S", 31.97207100}}, {}, kNoCap, kNoCap},
    // Filters: a count and a ratio.
    {400.0, 0.01, kChnops, {{1, -1, 10, 20}, {0, 1, 1.0, 2.2}}, kNoCap, kNoCap},
    // Caps.
    {800.0, 0.004, kChnops, {}, 50, kNoCap},
    {800.0, 0.004, kChnops, {}, kNoCap, 5000},
    {800.0, 0.004, kChnops, {}, 1, kNoCap},
    // Fragments heavier than single atoms.
    {612.3, 0.01, {{"CH2", 14.01565006446}, {"H2O", 18.01056468636}, {"Na", 22.989769282}, {"CO2", 43.98982923922}}, {}, kNoCap, kNoCap},
  };
  // clang-format off
  const char* const recorded[] = {
    "rc=4 n=102 first=C5H2N4S 0x1.2c00023d2dc73p+7 -0x1.1e96e398p-16; hash=7d2d04fce9896628",
    "rc=4 n=998 first=C16H11N10O2P3S 0x1.f4000008da955p+8 -0x1.1b52aap-21; hash=1ff48be3d10e42d9",
    "rc=4 n=31128 first=H30N39OP8S5 0x1.f3fffffe4e6c6p+9 0x1.b193ap-23; hash=a3833328beb7bf9e",
    "rc=4 n=2705 first=H26N4O13P 0x1.411f970bf74e6p+8 0x1.87d053p-20; hash=49b2f2c48133f33d",
    "rc=4 n=5 first=C6H12O6 0x1.68207467d65dp+7 -0x1.2b9ep-28; hash=c9a2f691efdabce8",
    "rc=4 n=36 first=C10 0x1.ep+6 0x0p+0; hash=734e67f8206fde24",
    "rc=4 n=541 first=C12H16O5 0x1.e0331586ef84dp+7 0x1.dac43ae6p-13; hash=87f5b6ad26c4bc70",
    "rc=4 n=339 first=C7N18S2 0x1.8fffdd88835d2p+8 0x1.13bbe517p-11; hash=2bb9a76d8dd722bd",
    "rc=4 n=87 first=C10H10NO16 0x1.8ffffd4363744p+8 0x1.5e4e45ep-15; hash=bfb2ccd38bb9f52a",
    "rc=12 n=50 first=C33H121N19O 0x1.900004e6f60f8p+9 -0x1.39bd83ep-13; hash=e55d8025d940998c",
    "rc=12 n=9 first=C33H121N19O 0x1.900004e6f60f8p+9 -0x1.39bd83ep-13; hash=77796f62449227ff",
    "rc=12 n=1 first=C48H125N7 0x1.8ffff46f5227bp+9 0x1.7215bb0ap-12; hash=69cebf442723b82e",
    "rc=4 n=6 first=CH213CO23H2O14Na2 0x1.322672f0f5fb6p+9 -0x1.9151f2ap-12; hash=6717462082944a31",
  };
  // clang-format on
  static_assert(sizeof runs / sizeof runs[0] == sizeof recorded / sizeof recorded[0]);
  for (size_t k = 0; k < sizeof runs / sizeof runs[0]; ++k) {
    EXPECT_EQ(RunDigest(runs[k]), recorded[k]) << "run " << k;
  }
}

}  // namespace
}  // namespace sorvik::test
