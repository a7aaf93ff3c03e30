// Setting up the single-ion processor and its options.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "SingleIonTestSupport.h"
#include "TestSupport.h"

namespace sorvik::test {
namespace {

// Prefix of every option-setting log line.
const std::string kSetLine = "QxToolDll::CSingleIon::SetProcessingOption: ";

TEST_F(SingleIonTest, InitialisationRefusals) {
  double lo[2] = {1.0, 2.0};
  double hi[2] = {3.0, 4.0};
  int negative[2] = {0, -1};
  EXPECT_EQ(_QxSiInitializeHistograms(2, lo, hi, negative), QxError);
  EXPECT_EQ(_QxSiInitializeHistograms(2, nullptr, hi, nullptr), QxError);
  EXPECT_EQ(_QxSiInitializeHistograms(2, lo, nullptr, nullptr), QxError);
  // None of those made a processor.
  EXPECT_EQ(_QxSiResetHistograms(), QxError);
  EXPECT_EQ(_QxSiInitializeHistograms(2, lo, hi, nullptr), QxSuccess);
  // A second init while a processor exists is refused until cleanup.
  EXPECT_EQ(_QxSiInitializeHistograms(2, lo, hi, nullptr), QxError);
  EXPECT_EQ(_QxSiCleanup(), QxSuccess);
  // A zero-entry table is accepted.
  EXPECT_EQ(_QxSiInitializeHistograms(0, lo, hi, nullptr), QxSuccess);
}

TEST_F(SingleIonTest, InvalidEntriesAreSkippedAndIndicesShift) {
  DebugCapture capture;
  // 10..5 (low above high) and -1..5 (negative low) are dropped with one log line each.
  ASSERT_EQ(Init({{1.0, 2.0, 0}, {10.0, 5.0, 0}, {-1.0, 5.0, 0}, {20.0, 30.0, 0}}), QxSuccess);
  EXPECT_EQ(capture.Count("QxToolDll::CSingleIon::Ctor: invalid entry in histogram property table\n"), 2);
  UseSamplesAndCodes();
  std::vector<float> s = Spectrum(100, 5.0f, 25, {20.0f});
  ASSERT_EQ(Process(s), QxSuccess);
  // The window 20..30 is the second kept entry.
  EXPECT_EQ(Read(1).counts, std::vector<unsigned>{1});
  EXPECT_TRUE(Read(0).counts.empty());
  // Only two entries are kept, so index 2 is out of range and logs once.
  EXPECT_EQ(Read(2).status, QxError);
  EXPECT_EQ(capture.Count("QxToolDll::CSingleIon::GetHistogram: histogram index out of range\n"), 1);
}

// Every option call of the table runs on a processor with windows of
// types 0 and 3 under the default options.
TEST_F(SingleIonTest, OptionCallsTable) {
  struct Call {
    const char* key;
    double value;
    int specType;
    QxRetVal expected;
    std::string line;  // empty: no line
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Rows run in order on one processor: MassCalibParam3 is refused for type 0 until MassCalibMode
  // 2 is set. Type 3 keeps mode 0 and still refuses it. -1 applies to every type; -2 is out of
  // bounds; 7 names no window type.
  const Call calls[] = {
      {"NbrBits", 12.0, -1, QxSuccess, ""},
      {"Foo", 1.0, 0, QxInvalidValue, kSetLine + "unrecognized option: Foo\n"},
      {"NbrBits", 12.0, -2, QxOutOfBounds, ""},
      {"NbrBits", 12.0, 7, QxInvalidValue, kSetLine + "invalid specType\n"},
      {"MassCalibParam3", 1.0, 0, QxInvalidValue, kSetLine + "invalid MassCalibParam index\n"},
      {"MassCalibParam0", 1.0, 0, QxInvalidValue, kSetLine + "invalid MassCalibParam index\n"},
      {"MassCalibParamx", 1.0, 0, QxInvalidValue, kSetLine + "failed to parse MassCalibParamX\n"},
      {"MassCalibMode", 6.0, 0, QxInvalidValue, kSetLine + "invalid MassCalibMode\n"},
      {"MassCalibMode", 2.0, 0, QxSuccess, ""},
      {"MassCalibParam3", 0.5, 0, QxSuccess, ""},
      {"MassCalibParam3", 0.5, 3, QxInvalidValue, kSetLine + "invalid MassCalibParam index\n"},
      {"PreSamples", nan, 0, QxInvalidValue, kSetLine + "invalid value for PreSamples\n"},
      {"NegativeSignal", nan, 0, QxSuccess, ""},
      {"BaselineAndThresholdFromData", 2.0, 3, QxSuccess, ""},
  };
  ASSERT_EQ(Init({{1.0, 2.0, 0}, {1.0, 2.0, 3}}), QxSuccess);
  for (const Call& c : calls) {
    // A fresh capture per call, so each row sees only its own lines.
    DebugCapture capture;
    EXPECT_EQ(_QxSiSetProcessingOptions(c.key, c.value, c.specType), c.expected) << c.key << " " << c.specType;
    if (c.line.empty()) {
      EXPECT_TRUE(capture.Lines().empty()) << c.key;
    } else {
      EXPECT_EQ(capture.Count(c.line), 1) << c.key;
    }
  }
  // A null key is an error.
  EXPECT_EQ(_QxSiSetProcessingOptions(nullptr, 1.0, 0), QxError);
}

// The option lines of the first spectrum show what each call stored.
TEST_F(SingleIonTest, StoredValuesShowInTheOptionDump) {
  ASSERT_EQ(Init({{1.0, 2.0, 0}, {1.0, 2.0, 3}}), QxSuccess);
  Set("NbrBits", 12.0);                  // every type
  Set("PreSamples", -1.5, 0);            // trunc(-1.0)
  Set("PostSamples", 2.5, 0);            // trunc(3.0)
  Set("DynBaselineEndSample", -1.0, 0);  // trunc(-0.5) = 0, not -1
  Set("Baseline", 0.1, 0);
  Set("NegativeSignal", 3.0, 0);
  Set("MassCalibMode", 2.0, 0);
  Set("MassCalibParam3", 0.5, 0);
  DebugCapture capture;
  std::vector<float> s = Spectrum(50, 5.0f);
  ASSERT_EQ(Process(s, 0), QxSuccess);
  ASSERT_EQ(Process(s, 3), QxSuccess);
  // Baseline is stored as a float, so 0.1 prints as its float value; NegativeSignal 3 prints as 1.
  const std::vector<std::string> expected0 = {
      "Single ion processing parameters for spectrum type 0\n",
      "MassCalibMode: 2\n",
      "MassCalibParam1: 1000\n",
      "MassCalibParam2: 0\n",
      "MassCalibParam3: 0.5\n",
      "FullScale: 500\n",
      "SampleInterval: 1\n",
      "NbrBits: 12\n",
      "PreampGain: 1\n",
      "PreSamples: -1\n",
      "PostSamples: 3\n",
      "BaselineAndThresholdFromData: 0\n",
      "NbrStdDevs: 6\n",
      "Baseline: 0.10000000149011612\n",
      "Threshold: 8\n",
      "NegativeSignal: 1\n",
      "BaselineAndThresholdInCodes: 1\n",
      "DynBaselineStartSample: 0\n",
      "DynBaselineEndSample: 0\n",
  };
  const std::vector<std::string> lines = capture.Lines();
  ASSERT_GE(lines.size(), expected0.size());
  // Type 0 is processed first, so its dump leads the log.
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + expected0.size()), expected0);
  EXPECT_EQ(capture.Count("Single ion processing parameters for spectrum type 3\n"), 1);
  EXPECT_EQ(capture.Count("NbrBits: 12\n"), 2);
  // Type 3 kept mode 0, since mode 2 was set for type 0 only.
  EXPECT_EQ(capture.Count("MassCalibMode: 0\n"), 1);
  // Type 3 keeps the default window end: the last sample.
  EXPECT_EQ(capture.Count("DynBaselineEndSample: 49\n"), 1);
}

TEST_F(SingleIonTest, EmptyTableAcceptsAnyKeyForEveryType) {
  double none = 0.0;
  ASSERT_EQ(_QxSiInitializeHistograms(0, &none, &none, nullptr), QxSuccess);
  // With no window types, -1 touches none, so even an unknown key succeeds.
  EXPECT_EQ(_QxSiSetProcessingOptions("NbrBits", 10.0, -1), QxSuccess);
  EXPECT_EQ(_QxSiSetProcessingOptions("NoSuchKey", 10.0, -1), QxSuccess);
  // A specific type that does not exist is still refused.
  EXPECT_EQ(_QxSiSetProcessingOptions("NbrBits", 10.0, 0), QxInvalidValue);
}

TEST_F(SingleIonTest, EveryTypeStopsAtTheFirstRejection) {
  ASSERT_EQ(Init({{1.0, 2.0, 0}, {1.0, 2.0, 1}}), QxSuccess);
  Set("MassCalibMode", 2.0, 0);
  // Type 0 takes a third parameter; type 1 (mode 0) has none.
  EXPECT_EQ(_QxSiSetProcessingOptions("MassCalibParam3", 0.25, -1), QxInvalidValue);
  DebugCapture capture;
  std::vector<float> s = Spectrum(10, 5.0f);
  ASSERT_EQ(Process(s, 0), QxSuccess);
  EXPECT_EQ(capture.Count("MassCalibParam3: 0.25\n"), 1);
}

TEST_F(SingleIonTest, WithoutProcessorEveryExportRefuses) {
  ASSERT_EQ(Init({{1.0, 2.0, 0}}), QxSuccess);
  ASSERT_EQ(_QxSiCleanup(), QxSuccess);
  float s[4] = {};
  float bins[4];
  unsigned counts[4];
  unsigned n = 4;
  EXPECT_EQ(_QxSiSetProcessingOptions("NbrBits", 8.0, 0), QxError);
  EXPECT_EQ(_QxSiProcessSpectrum(s, 4, 0, nullptr, nullptr), QxError);
  EXPECT_EQ(_QxSiGetHistogram(0, bins, counts, &n, nullptr, nullptr), QxError);
  EXPECT_EQ(_QxSiGetHistogramAmp(0, bins, counts, &n, nullptr, nullptr), QxError);
  EXPECT_EQ(_QxSiGetSumHistogram(0, bins, counts, &n, nullptr, nullptr, 0.0, 10.0, -1.0, 10.0), QxError);
  EXPECT_EQ(_QxSiGetSumHistogramAmp(0, bins, counts, &n, nullptr, nullptr, 0.0, 10.0, -1.0, 10.0), QxError);
  EXPECT_EQ(_QxSiResetHistograms(), QxError);
  EXPECT_EQ(_QxSiCleanup(), QxError);
  // n is unchanged, so the failed reads wrote nothing back.
  EXPECT_EQ(n, 4u);
}

TEST(SingleIonLibraryTest, SharedLibraryExportsTheSingleIonFunctions) {
  const std::string path = std::string(SORVIK_LIB_DIR) + "/libQxToolDll.so";
  // RTLD_NOW resolves every symbol at load, so an unresolved one fails here.
  void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  for (const char* name : {"_QxSiInitializeHistograms", "_QxSiSetProcessingOptions", "_QxSiProcessSpectrum",
                           "_QxSiGetHistogram", "_QxSiGetHistogramAmp", "_QxSiGetSumHistogram",
                           "_QxSiGetSumHistogramAmp", "_QxSiResetHistograms", "_QxSiCleanup"}) {
    // Each of the nine exports must be found by name.
    EXPECT_NE(dlsym(lib, name), nullptr) << name;
  }
  dlclose(lib);
}

}  // namespace
}  // namespace sorvik::test
