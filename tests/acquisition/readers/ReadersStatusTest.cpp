// The readers' refusals: each returns its status, logs its one line and
// leaves the caller's array as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "ReadersTestSupport.h"

namespace sorvik::test {
namespace {

// Every caller array is filled with this value before each call, so any element that differs
// afterwards shows the reader wrote even though it refused.
constexpr float kSentinel = -777.0f;
// Element count of both caller arrays. It exceeds every span the cases use, e.g. the second
// outputs at f + 100 and f + 2048 still lie inside the 4096 elements.
constexpr size_t kRoom = 4096;

// 200 samples, 6 segments, 4 buffers, 3 writes, 9 peaks, no second spectrum.
const std::vector<std::string> kArgs = {"--NbrSamples=200", "--NbrSegments=6", "--NbrBufs=4", "--NbrWrites=3",
                                        "--NbrPeaks=9"};

// One reader call together with the status it must return and the single debug line it must log.
// The call receives both sentinel-filled arrays and uses whichever one its reader fills.
struct Case {
  const char* name;  // export name without '_'
  // Takes the float array and the double array; each lambda ignores the one its reader does not
  // take.
  std::function<int32_t(float*, double*)> call;
  // Expected return value of call, compared exactly.
  int32_t status;
  const char* text;  // logged after "SorvikDll::<name>: "; null: no line
};

// Runs every case and checks status, line and untouched arrays.
void RunCases(const std::vector<Case>& cases) {
  std::vector<float> floats(kRoom);
  std::vector<double> doubles(kRoom);
  for (const Case& c : cases) {
    // Tags every failure in this iteration with the case's name, status and text, so a failing row
    // in a long table can be found.
    SCOPED_TRACE(std::string(c.name) + " -> " + std::to_string(c.status) + " " + (c.text ? c.text : ""));
    // Refilling per case keeps each case's untouched-array check independent of the cases before
    // it.
    std::fill(floats.begin(), floats.end(), kSentinel);
    std::fill(doubles.begin(), doubles.end(), kSentinel);
    // A fresh capture per case, made after the refill and before the call, so the count below
    // concerns this call's output.
    DebugCapture capture;
    // EXPECT rather than ASSERT, so the line and array checks still run when the status is wrong.
    EXPECT_EQ(c.call(floats.data(), doubles.data()), c.status);
    // A null text skips the line check; only the x-axis and peak-parameter readers use it here.
    if (c.text != nullptr) {
      // Requires exactly one copy of the full line, e.g. "SorvikDll::QxGetBufTimeFromShMem:
      // BufIndex out of range\n". A count of 1 rejects both a missing line and a repeated one.
      EXPECT_EQ(capture.Count("SorvikDll::" + std::string(c.name) + ": " + c.text + "\n"), 1);
    }
    // All kRoom elements are checked, not just the span the reader would have filled.
    EXPECT_TRUE(std::all_of(floats.begin(), floats.end(), [](float v) { return v == kSentinel; }));
    EXPECT_TRUE(std::all_of(doubles.begin(), doubles.end(), [](double v) { return v == kSentinel; }));
  }
}

// One call of every logging reader with valid indices.
std::vector<Case> EveryReader(int32_t status, const char* text) {
  // Nine cases, one per logging reader, all expecting the same status and text. Segments 0 to 1,
  // buffer 0, peak 0 and write 0 are valid for kArgs, so a refusal comes from the recorder's state
  // and not from a bounds check. The stick readers get f and f + 100 as their two outputs.
  return {
      {"QxGetSumSpectrumFromShMem", [](float*, double* d) { return _QxGetSumSpectrumFromShMem(d, true); }, status,
       text},
      {"QxGetSumSpectrumFromShMem2", [](float*, double* d) { return _QxGetSumSpectrumFromShMem2(d, true); }, status,
       text},
      {"QxGetTofSpectrumFromShMem", [](float* f, double*) { return _QxGetTofSpectrumFromShMem(f, 0, 1, 0, true); },
       status, text},
      {"QxGetTofSpectrumFromShMem2", [](float* f, double*) { return _QxGetTofSpectrumFromShMem2(f, 0, 1, 0, true); },
       status, text},
      {"QxGetStickSpectrumFromShMem",
       [](float* f, double*) { return _QxGetStickSpectrumFromShMem(f, f + 100, 0, 1, 0); }, status, text},
      {"QxGetStickSpectrumFromShMem2",
       [](float* f, double*) { return _QxGetStickSpectrumFromShMem2(f, f + 100, 0, 1, 0); }, status, text},
      {"QxGetSegmentProfileFromShMem", [](float* f, double*) { return _QxGetSegmentProfileFromShMem(f, 0, 0); }, status,
       text},
      {"QxGetSegmentProfileFromShMem2", [](float* f, double*) { return _QxGetSegmentProfileFromShMem2(f, 0, 0); },
       status, text},
      {"QxGetBufTimeFromShMem", [](float*, double* d) { return _QxGetBufTimeFromShMem(d, 0, 0); }, status, text},
  };
}

// Uses the ReadersTest fixture unchanged; its StartRecorder and standIn() drive every test below.
class ReadersStatusTest : public ReadersTest {};

TEST_F(ReadersStatusTest, WithoutRecorderEveryReaderGivesZero) {
  RunCases(EveryReader(QxRecorderNotRunning, "no running Sorvik recorder present"));
  // The x-axis and peak-parameter readers log no checked line, so they run as a separate
  // status-only table.
  RunCases({{"QxGetSpecXaxisFromShMem", [](float*, double* d) { return _QxGetSpecXaxisFromShMem(d, 1, nullptr, 0.0); },
             QxRecorderNotRunning, nullptr},
            {"QxGetPeakParameters",
             [](float* f, double*) { return _QxGetPeakParameters(reinterpret_cast<PeakParameter*>(f), 0); },
             QxRecorderNotRunning, nullptr}});
}

// A recorder runs but no acquisition is started, so each reader returns QxAcquisitionInactive.
// StandInProcess is built directly because StartRecorder would also start an acquisition.
TEST_F(ReadersStatusTest, WithoutAcquisitionEveryReaderGivesTwo) {
  StandInProcess standIn(kArgs);
  ASSERT_TRUE(standIn.ready());
  // Waits until the library reports the recorder running; before that, the readers could still
  // answer with the not-running status.
  ASSERT_TRUE(WaitFor([] { return _QxSorvikRunning(); }));
  RunCases(EveryReader(QxAcquisitionInactive, "MapBuffers() failed (no active acquisition)"));
  RunCases({{"QxGetSpecXaxisFromShMem", [](float*, double* d) { return _QxGetSpecXaxisFromShMem(d, 0, nullptr, 0.0); },
             QxAcquisitionInactive, nullptr}});
}

// With a live acquisition and 2 filled buffers, a null output array gives QxError. Each logging
// reader names the null argument, and the buffer-time reader calls it BufTime.
TEST_F(ReadersStatusTest, NullArrays) {
  // ASSERT_NO_FATAL_FAILURE ends the test when an ASSERT inside StartRecorder fails; otherwise
  // that ASSERT only returns from the helper.
  ASSERT_NO_FATAL_FAILURE(StartRecorder(kArgs, 2));
  RunCases({
      {"QxGetSumSpectrumFromShMem", [](float*, double*) { return _QxGetSumSpectrumFromShMem(nullptr, false); }, QxError,
       "data array is NULL"},
      {"QxGetTofSpectrumFromShMem", [](float*, double*) { return _QxGetTofSpectrumFromShMem(nullptr, 0, 0, 0, false); },
       QxError, "data array is NULL"},
      {"QxGetStickSpectrumFromShMem",
       [](float*, double*) { return _QxGetStickSpectrumFromShMem(nullptr, nullptr, 0, 0, 0); }, QxError,
       "data array is NULL"},
      {"QxGetSegmentProfileFromShMem", [](float*, double*) { return _QxGetSegmentProfileFromShMem(nullptr, 0, 0); },
       QxError, "data array is NULL"},
      {"QxGetBufTimeFromShMem", [](float*, double*) { return _QxGetBufTimeFromShMem(nullptr, 0, 0); }, QxError,
       "BufTime is NULL"},
      {"QxGetSpecXaxisFromShMem", [](float*, double*) { return _QxGetSpecXaxisFromShMem(nullptr, 0, nullptr, 0.0); },
       QxError, nullptr},
      {"QxGetPeakParameters", [](float*, double*) { return _QxGetPeakParameters(nullptr, 0); }, QxError, nullptr},
  });
}

// kArgs gives 6 segments, 4 buffers, 3 writes and 9 peaks, with 5 buffers filled. Valid segments
// are 0..5 and the end must not precede the start, so (2, 1) and (0, 6) fail on the end. The pair
// (-1, -1) passes for the first TOF reader, so (-1, -1, -1) is refused for its buffer, while the
// second TOF reader rejects -1. Peak -1 is not refused here, but -2 and 9 are; writes run 0..2.
TEST_F(ReadersStatusTest, IndicesOutOfRangeAndAbsentSecondSpectrum) {
  ASSERT_NO_FATAL_FAILURE(StartRecorder(kArgs, 5));
  const char* seg = "SegmentIndex out of range";
  const char* segEnd = "SegmentEndIndex out of range";
  const char* buf = "BufIndex out of range";
  const char* peak = "PeakIndex out of range";
  // For the absent second spectrum the readers log the same text they use when the map-buffer
  // mutex cannot be taken.
  const char* noView = "failed to acquire map buf mutex.";
  // Each factory binds indices into a Case call, so the table rows below read as plain argument
  // lists.
  auto tof = [](int a, int b, int buffer) {
    return [=](float* f, double*) { return _QxGetTofSpectrumFromShMem(f, a, b, buffer, true); };
  };
  auto tof2 = [](int a, int b, int buffer) {
    return [=](float* f, double*) { return _QxGetTofSpectrumFromShMem2(f, a, b, buffer, true); };
  };
  auto stick = [](int a, int b, int buffer) {
    return [=](float* f, double*) { return _QxGetStickSpectrumFromShMem(f, f + 100, a, b, buffer); };
  };
  auto profile = [](int p, int buffer) {
    return [=](float* f, double*) { return _QxGetSegmentProfileFromShMem(f, p, buffer); };
  };
  auto bufTime = [](int buffer, int write) {
    return [=](float*, double* d) { return _QxGetBufTimeFromShMem(d, buffer, write); };
  };
  auto peakRecord = [](int p) {
    return [=](float* f, double*) { return _QxGetPeakParameters(reinterpret_cast<PeakParameter*>(f), p); };
  };
  // The table ends with the second-spectrum readers: the sum, TOF and stick variants give QxError
  // with the mutex text, while the profile variant gives QxNoData with its own text.
  RunCases({
      {"QxGetTofSpectrumFromShMem", tof(-1, 0, 0), QxOutOfBounds, seg},
      {"QxGetTofSpectrumFromShMem", tof(-2, 0, 0), QxOutOfBounds, seg},
      {"QxGetTofSpectrumFromShMem", tof(6, 6, 0), QxOutOfBounds, seg},
      {"QxGetTofSpectrumFromShMem", tof(2, 1, 0), QxOutOfBounds, segEnd},
      {"QxGetTofSpectrumFromShMem", tof(0, 6, 0), QxOutOfBounds, segEnd},
      {"QxGetTofSpectrumFromShMem", tof(0, 0, 4), QxOutOfBounds, buf},
      {"QxGetTofSpectrumFromShMem", tof(-1, -1, -1), QxOutOfBounds, buf},
      {"QxGetTofSpectrumFromShMem2", tof2(-1, -1, 0), QxOutOfBounds, seg},
      {"QxGetStickSpectrumFromShMem", stick(-1, 0, 0), QxOutOfBounds, seg},
      {"QxGetStickSpectrumFromShMem", stick(3, 2, 0), QxOutOfBounds, segEnd},
      {"QxGetStickSpectrumFromShMem", stick(0, 6, 0), QxOutOfBounds, segEnd},
      {"QxGetStickSpectrumFromShMem", stick(0, 0, 4), QxOutOfBounds, buf},
      {"QxGetSegmentProfileFromShMem", profile(9, 0), QxOutOfBounds, peak},
      {"QxGetSegmentProfileFromShMem", profile(-2, 0), QxOutOfBounds, peak},
      {"QxGetSegmentProfileFromShMem", profile(0, 4), QxOutOfBounds, buf},
      {"QxGetBufTimeFromShMem", bufTime(4, 0), QxOutOfBounds, buf},
      {"QxGetBufTimeFromShMem", bufTime(-1, 0), QxOutOfBounds, buf},
      {"QxGetBufTimeFromShMem", bufTime(0, 3), QxOutOfBounds, "WriteIndex out of range"},
      {"QxGetPeakParameters", peakRecord(9), QxOutOfBounds, nullptr},
      {"QxGetPeakParameters", peakRecord(-1), QxOutOfBounds, nullptr},
      // The second spectrum is not published.
      {"QxGetSumSpectrumFromShMem2", [](float*, double* d) { return _QxGetSumSpectrumFromShMem2(d, false); }, QxError,
       noView},
      {"QxGetTofSpectrumFromShMem2", tof2(0, 0, 0), QxError, noView},
      {"QxGetStickSpectrumFromShMem2",
       [](float* f, double*) { return _QxGetStickSpectrumFromShMem2(f, nullptr, 0, 0, 0); }, QxError, noView},
      {"QxGetSegmentProfileFromShMem2", [](float* f, double*) { return _QxGetSegmentProfileFromShMem2(f, 0, 0); },
       QxNoData, "profile not available (no second TOF)"},
  });
}

// The processing level in the descriptor decides which readers may read.
TEST_F(ReadersStatusTest, ProcessingLevels) {
  // Each reader is first refused at one level below the level it needs, then read at exactly that
  // level. TOF needs 4, stick and profile need 3, sum needs 2, and buffer times need 1.
  ASSERT_NO_FATAL_FAILURE(StartRecorder(kArgs, 2));
  // Valid-index calls reused in both halves of this test: wrapped in Cases for the refusals and
  // called directly for the successes.
  auto sum = [](float*, double* d) { return _QxGetSumSpectrumFromShMem(d, false); };
  auto tof = [](float* f, double*) { return _QxGetTofSpectrumFromShMem(f, 0, 0, 0, false); };
  auto stick = [](float* f, double*) { return _QxGetStickSpectrumFromShMem(f, nullptr, 0, 0, 0); };
  auto profile = [](float* f, double*) { return _QxGetSegmentProfileFromShMem(f, 0, 0); };
  auto bufTime = [](float*, double* d) { return _QxGetBufTimeFromShMem(d, 0, 0); };
  // Shared by the TOF and stick refusals; the profile, sum and buffer-time readers log their own
  // texts.
  const char* spectrumText = "spectrum not available (processing level)";
  const char* profileText = "profile not available (processing level)";

  standIn().Must("set ProcessingLevel 3");
  RunCases({{"QxGetTofSpectrumFromShMem", tof, QxNoData, spectrumText}});
  standIn().Must("set ProcessingLevel 2");
  RunCases({{"QxGetStickSpectrumFromShMem", stick, QxNoData, spectrumText},
            {"QxGetSegmentProfileFromShMem", profile, QxNoData, profileText}});
  standIn().Must("set ProcessingLevel 1");
  RunCases({{"QxGetSumSpectrumFromShMem", sum, QxNoData, "sum spectrum not available (processing level)"}});
  standIn().Must("set ProcessingLevel 0");
  RunCases({{"QxGetBufTimeFromShMem", bufTime, QxNoData, "timestamps not available (processing level)"}});

  // Each reader reads again at the level it needs.
  std::vector<float> f(kRoom);
  // These success calls check only the status, so the arrays are not refilled.
  std::vector<double> d(kRoom);
  // Each level here is the lowest that refuses nothing listed: 1 for buffer times, 2 for sum, 3
  // for stick and profile, 4 for TOF.
  standIn().Must("set ProcessingLevel 1");
  EXPECT_EQ(bufTime(f.data(), d.data()), QxSuccess);
  standIn().Must("set ProcessingLevel 2");
  EXPECT_EQ(sum(f.data(), d.data()), QxSuccess);
  standIn().Must("set ProcessingLevel 3");
  EXPECT_EQ(stick(f.data(), d.data()), QxSuccess);
  EXPECT_EQ(profile(f.data(), d.data()), QxSuccess);
  standIn().Must("set ProcessingLevel 4");
  EXPECT_EQ(tof(f.data(), d.data()), QxSuccess);
}

// Counts in the descriptor that the mapped buffers cannot hold are refused;
// nothing is read beyond a view.
TEST_F(ReadersStatusTest, DescriptorBeyondMappedBuffers) {
  // The mappings were sized for 200 samples, 4 buffers and 9 peaks. Each block below enlarges one
  // count in the descriptor, checks the refusals and restores the count before the next block.
  ASSERT_NO_FATAL_FAILURE(StartRecorder(kArgs, 5));
  const char* beyond = "requested data exceed the mapped buffer";
  // More samples than each mapping holds.
  standIn().Must("set NbrSamples 201");
  // 201 samples exceed the mapping by one. Even the whole-range TOF form (-1, -1) on buffer 3 is
  // refused.
  RunCases({
      {"QxGetSumSpectrumFromShMem", [](float*, double* d) { return _QxGetSumSpectrumFromShMem(d, false); }, QxError,
       beyond},
      {"QxGetTofSpectrumFromShMem", [](float* f, double*) { return _QxGetTofSpectrumFromShMem(f, 5, 5, 3, false); },
       QxError, beyond},
      {"QxGetTofSpectrumFromShMem", [](float* f, double*) { return _QxGetTofSpectrumFromShMem(f, -1, -1, 3, false); },
       QxError, beyond},
  });
  // A negative sample count is refused with the same text as an oversized one.
  standIn().Must("set NbrSamples -5");
  RunCases({{"QxGetSumSpectrumFromShMem", [](float*, double* d) { return _QxGetSumSpectrumFromShMem(d, false); },
             QxError, beyond}});
  // Restoring 200 lets the next block test only the buffer count.
  standIn().Must("set NbrSamples 200");

  // More buffers than index mappings: buffer 4 has no view at all.
  standIn().Must("set NbrBufs 5");
  // With NbrBufs at 5, buffer 4 passes the index check but has no mapping. TOF then fails on the
  // mutex text, while stick, profile and buffer time report the excess.
  RunCases({
      {"QxGetTofSpectrumFromShMem", [](float* f, double*) { return _QxGetTofSpectrumFromShMem(f, 0, 0, 4, false); },
       QxError, "failed to acquire map buf mutex."},
      {"QxGetStickSpectrumFromShMem",
       [](float* f, double*) { return _QxGetStickSpectrumFromShMem(f, nullptr, 0, 0, 4); }, QxError, beyond},
      {"QxGetSegmentProfileFromShMem", [](float* f, double*) { return _QxGetSegmentProfileFromShMem(f, -1, 4); },
       QxError, beyond},
      {"QxGetBufTimeFromShMem", [](float*, double* d) { return _QxGetBufTimeFromShMem(d, 4, 2); }, QxError, beyond},
  });
  // Restored before the peak block so buffer 3 stays readable there.
  standIn().Must("set NbrBufs 4");

  // More peaks than the peak data and the table hold.
  standIn().Must("set NbrPeaks 10");
  // With 10 peaks, peak index 9 passes the range check, but the peak data holds only 9 entries;
  // the peak-parameter reader refuses it without a checked line.
  RunCases({
      {"QxGetSegmentProfileFromShMem", [](float* f, double*) { return _QxGetSegmentProfileFromShMem(f, 9, 3); },
       QxError, beyond},
      {"QxGetPeakParameters",
       [](float* f, double*) { return _QxGetPeakParameters(reinterpret_cast<PeakParameter*>(f), 9); }, QxError,
       nullptr},
  });
  standIn().Must("set NbrPeaks 9");
  std::vector<float> f(kRoom);
  // Once the peak count is restored, index 8 on buffer 3 reads, showing the refusals depended only
  // on the enlarged counts.
  EXPECT_EQ(_QxGetSegmentProfileFromShMem(f.data(), 8, 3), QxSuccess);
}

// The caller sizes its arrays by the descriptor it was handed; a recorder
// that grows before the reader runs must not make the reader write past
// them. A fresh descriptor (the caller resizing) lets the readers read
// again; a thread that never took a descriptor is not checked.
class GrownRecorderTest : public ReadersTest {
 protected:
  // The recorder restarts with other dimensions and fills 3 buffers; the
  // library maps the new buffers afresh. No descriptor is read here.
  void Restart(const std::string& dims) {
    // Ends the current acquisition so the new dimensions apply to a fresh one.
    standIn().Must("stop");
    ASSERT_TRUE(WaitFor([] { return !_QxDaqActive(); }));  // unmaps the old buffers
    // The dimensions change only after the library no longer reports an active acquisition.
    standIn().Must(dims);
    // A failed ASSERT inside StartAcquisition ends Restart; callers wrap Restart in
    // ASSERT_NO_FATAL_FAILURE so the test stops as well.
    ASSERT_NO_FATAL_FAILURE(StartAcquisition(standIn()));
    // Fills 3 buffers, so buffers 0 to 2 used by the sized cases hold data.
    standIn().Must("publish 3");
  }
};

// The first descriptor is taken at 200 samples, 3 segments, 4 buffers and 5 peaks, with a second
// TOF and 3 fills. The indices in the table stay valid in every later set of dimensions, e.g.
// segment 1 still exists at 2 segments.
TEST_F(GrownRecorderTest, ReadersRefuseUntilTheCallerTakesAFreshDescriptor) {
  ASSERT_NO_FATAL_FAILURE(
      StartRecorder({"--NbrSamples=200", "--NbrSegments=3", "--NbrBufs=4", "--NbrPeaks=5", "--SecondTof=1"}, 3));
  // Static storage lets the capture-less lambda below use these two ranges, 10 to 40 and 50 to
  // 150, without capturing them.
  static const double kStarts[] = {10.0, 50.0};
  static const double kEnds[] = {40.0, 150.0};
  // Every export that fills a caller array sized by the descriptor (the
  // arrays have room for every size used here). Indices valid in every
  // set of dimensions below.
  const std::vector<Case> sized = {
      {"QxGetSumSpectrumFromShMem", [](float*, double* d) { return _QxGetSumSpectrumFromShMem(d, true); }, 0, nullptr},
      {"QxGetSumSpectrumFromShMem2", [](float*, double* d) { return _QxGetSumSpectrumFromShMem2(d, false); }, 0,
       nullptr},
      {"QxGetTofSpectrumFromShMem", [](float* f, double*) { return _QxGetTofSpectrumFromShMem(f, 0, 1, 1, true); }, 0,
       nullptr},
      {"QxGetTofSpectrumFromShMem", [](float* f, double*) { return _QxGetTofSpectrumFromShMem(f, -1, -1, 1, false); },
       0, nullptr},
      {"QxGetTofSpectrumFromShMem2", [](float* f, double*) { return _QxGetTofSpectrumFromShMem2(f, 1, 1, 0, false); },
       0, nullptr},
      {"QxGetSegmentProfileFromShMem", [](float* f, double*) { return _QxGetSegmentProfileFromShMem(f, 2, 1); }, 0,
       nullptr},
      {"QxGetSegmentProfileFromShMem2", [](float* f, double*) { return _QxGetSegmentProfileFromShMem2(f, 0, 2); }, 0,
       nullptr},
      {"QxGetSpecXaxisFromShMem", [](float*, double* d) { return _QxGetSpecXaxisFromShMem(d, 1, nullptr, 0.0); }, 0,
       nullptr},
      {"QxGenerateSegmentProfilesFromEventData",
       [](float* f, double*) {
         // The profile generator writes into f and a second output at f + 2048, both inside kRoom.
         return _QxGenerateSegmentProfilesFromEventData(2, kStarts, kEnds, 1, f, false, f + 2048);
       },
       0, nullptr},
      // Sized by the peak count.
      {"QxGetStickSpectrumFromShMem",
       [](float* f, double*) { return _QxGetStickSpectrumFromShMem(f, f + 2048, 0, 1, 1); }, 0, nullptr},
      {"QxGetStickSpectrumFromShMem2",
       [](float* f, double*) { return _QxGetStickSpectrumFromShMem2(f, nullptr, 1, 1, 0); }, 0, nullptr},
      {"QxGetSegmentProfileFromShMem", [](float* f, double*) { return _QxGetSegmentProfileFromShMem(f, -1, 1); }, 0,
       nullptr},
  };
  // Points at the last three cases, the outputs sized by the peak count; they must stay at the end
  // of the table for this split to hold.
  const auto byPeaks = sized.end() - 3;
  // Takes a copy and rewrites each case's placeholder 0 status and null text into the expected
  // refusal, leaving the table itself for expectRead.
  auto refused = [](std::vector<Case> cases) {
    for (Case& c : cases) {
      c.status = QxError;
      // The x axis logs none of its refusals.
      c.text = std::string(c.name) == "QxGetSpecXaxisFromShMem"
                   ? nullptr
                   : "recorder dimensions changed since the caller's descriptor";
    }
    return cases;
  };
  // These arrays are never refilled; expectRead checks the status only.
  std::vector<float> f(kRoom);
  std::vector<double> d(kRoom);
  // Calls each case in [from, to) and requires QxSuccess, naming the failing export.
  auto expectRead = [&](std::vector<Case>::const_iterator from, std::vector<Case>::const_iterator to) {
    for (auto c = from; c != to; ++c) EXPECT_EQ(c->call(f.data(), d.data()), QxSuccess) << c->name;
  };

  // Grown in every dimension after this thread's descriptor was taken.
  ASSERT_NO_FATAL_FAILURE(Restart("dims NbrSamples=300 NbrSegments=4 NbrPeaks=7"));
  // After growing to 300 samples, 4 segments and 7 peaks, every sized case is refused with one
  // line and untouched arrays.
  RunCases(refused(sized));
  // A thread that never took a descriptor reads as before.
  int32_t unchecked = QxError;
  // This new thread never took a descriptor, so its whole-range TOF read on buffer 1 is not
  // checked against the dimensions.
  std::thread([&] {
    std::vector<float> whole(kRoom);
    unchecked = _QxGetTofSpectrumFromShMem(whole.data(), -1, -1, 1, false);
  }).join();
  // join() ran first, so unchecked holds the thread's result; its initial QxError would fail this
  // check if the thread had not set it.
  EXPECT_EQ(unchecked, QxSuccess);

  // The caller takes the new descriptor (and would resize): all read again.
  ASSERT_NO_FATAL_FAILURE(RefreshDescriptor());
  // RefreshDescriptor takes the 300/4/7 descriptor, after which every sized case reads again.
  expectRead(sized.begin(), sized.end());

  // Smaller than the caller's descriptor: read as before.
  ASSERT_NO_FATAL_FAILURE(Restart("dims NbrSamples=250 NbrSegments=2 NbrPeaks=7"));
  // From the 300/4/7 descriptor to 250/2/7, no dimension exceeds what the caller sized for, so all
  // cases read without a refresh.
  expectRead(sized.begin(), sized.end());

  // Only the peaks grow: the arrays sized by them are refused, the others
  // still read.
  ASSERT_NO_FATAL_FAILURE(RefreshDescriptor());
  // After refreshing to 250/2/7, only the peaks grow, from 7 to 9.
  ASSERT_NO_FATAL_FAILURE(Restart("dims NbrSamples=250 NbrSegments=2 NbrPeaks=9"));
  // Samples and segments match the descriptor, so every case before byPeaks still reads.
  expectRead(sized.begin(), byPeaks);
  // The three cases sized by peaks are refused, because 9 exceeds the descriptor's 7.
  RunCases(refused(std::vector<Case>(byPeaks, sized.end())));
}

}  // namespace
}  // namespace sorvik::test
