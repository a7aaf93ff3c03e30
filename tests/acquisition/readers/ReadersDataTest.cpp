// The readers return exactly what the stand-in recorder published, for
// chosen buffers, segments and peaks, in both spectra; normalised spectra
// are divided by the count of waveforms the loop indices give.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "ChildProcess.h"
#include "ReadersTestSupport.h"
#include "link/Library.h"
#include "readers/PeakTable.h"
#include "recorder/SyntheticData.h"

namespace sorvik::test {
namespace {

using sim::SyntheticPeakValue;
using sim::SyntheticTofValue;

// Fills each output array before a read, so entries a reader never wrote, or arrays a refused call
// left alone, still hold this value.
constexpr float kSentinel = -12345.0f;

// Samples, segments, buffers, writes, peaks; 6 fills: buffers 0 and 1 hold
// their second fill (4, 5), buffers 2 and 3 their first.
const std::vector<std::string> kArgs = {"--NbrSamples=500", "--NbrSegments=6", "--NbrBufs=4",
                                        "--NbrWrites=3",    "--NbrPeaks=9",    "--SecondTof=1"};
constexpr int kFills = 6;

class ReadersDataTest : public ReadersTest {
 protected:
  // Every test starts after the six fills have been published; ASSERT_NO_FATAL_FAILURE ends the
  // test here if the recorder fails to start.
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(StartRecorder(kArgs, kFills)); }

  // The dimensions come from the descriptor copy rather than from kArgs, so array sizes follow
  // what the recorder published.
  int32_t N() const { return descriptor_.NbrSamples; }
  int32_t S() const { return descriptor_.NbrSegments; }
  int32_t P() const { return descriptor_.NbrPeaks; }

  void SetFields(const std::vector<std::pair<std::string, int>>& fields) {
    for (const auto& [name, value] : fields) standIn().Must("set " + name + " " + std::to_string(value));
  }
};

TEST_F(ReadersDataTest, TofSpectrumWholeBufferAndSegmentRanges) {
  for (int spectrum = 0; spectrum < 2; ++spectrum) {
    // Both spectra's readers share one signature, so one loop body checks each through a function
    // pointer.
    auto read = spectrum == 0 ? _QxGetTofSpectrumFromShMem : _QxGetTofSpectrumFromShMem2;
    for (int32_t buffer : {0, 3}) {
      SCOPED_TRACE("spectrum " + std::to_string(spectrum) + " buffer " + std::to_string(buffer));
      const int64_t fill = FillOf(buffer);
      ASSERT_GE(fill, 0);

      if (spectrum == 0) {
        // As stored, segment after segment; normalize has no effect.
        std::vector<float> whole(static_cast<size_t>(S() * N()), kSentinel);
        ASSERT_EQ(read(whole.data(), -1, -1, buffer, true), QxSuccess);
        for (int s = 0; s < S(); ++s) {
          for (int i = 0; i < N(); ++i) {
            // The whole buffer is segment-major: with N = 500, segment 2 sample 10 is at 2*500 +
            // 10 = 1010.
            ASSERT_EQ(whole[static_cast<size_t>(s * N() + i)], SyntheticTofValue(setup_, 0, s, i, fill))
                << "segment " << s << " sample " << i;
          }
        }
      }

      std::vector<float> range(static_cast<size_t>(N()), kSentinel);
      // Segments 2 to 4 are inclusive, so each sample is the sum of three segments, unnormalised.
      ASSERT_EQ(read(range.data(), 2, 4, buffer, false), QxSuccess);
      for (int i = 0; i < N(); ++i) {
        float expected = 0.0f;
        // The sum is built in rising segment order because the result is compared for exact float
        // equality.
        for (int s = 2; s <= 4; ++s) expected += SyntheticTofValue(setup_, spectrum, s, i, fill);
        ASSERT_EQ(range[static_cast<size_t>(i)], expected) << "sample " << i;
      }
    }
  }
}

TEST_F(ReadersDataTest, SumSpectraRawAndNormalised) {
  // After fill 5: iBuf 1, iWrite 1, iSegment 5, every other index 0 and
  // every other loop count 1: 6 fills of 6 segments.
  constexpr int kCount = 36;
  for (int spectrum = 0; spectrum < 2; ++spectrum) {
    SCOPED_TRACE(spectrum);
    auto read = spectrum == 0 ? _QxGetSumSpectrumFromShMem : _QxGetSumSpectrumFromShMem2;
    std::vector<double> raw(static_cast<size_t>(N())), normalised(static_cast<size_t>(N()));
    ASSERT_EQ(read(raw.data(), false), QxSuccess);
    ASSERT_EQ(read(normalised.data(), true), QxSuccess);
    for (int i = 0; i < N(); ++i) {
      const double sum = sim::SyntheticSumValue(setup_, spectrum, i, fills_);
      ASSERT_EQ(raw[static_cast<size_t>(i)], sum) << i;
      // The expected value multiplies by the reciprocal of 36 rather than dividing, so it matches
      // the reader bit for bit.
      ASSERT_EQ(normalised[static_cast<size_t>(i)], sum * (1.0 / kCount)) << i;
    }
  }
}

TEST_F(ReadersDataTest, StickSpectrumSumsSegmentsAndReadsMasses) {
  for (int spectrum = 0; spectrum < 2; ++spectrum) {
    auto read = spectrum == 0 ? _QxGetStickSpectrumFromShMem : _QxGetStickSpectrumFromShMem2;
    for (int32_t buffer : {1, 2}) {
      SCOPED_TRACE("spectrum " + std::to_string(spectrum) + " buffer " + std::to_string(buffer));
      std::vector<float> sticks(static_cast<size_t>(P()), kSentinel), masses(static_cast<size_t>(P()), kSentinel);
      ASSERT_EQ(read(sticks.data(), masses.data(), 2, 4, buffer), QxSuccess);
      // The peak table is mapped only for the call, even when masses are read from it.
      EXPECT_FALSE(acquisition::PeaksMapped());
      std::vector<float> withoutMasses(static_cast<size_t>(P()), kSentinel);
      // A null mass array is accepted, and the sticks come out the same as with masses.
      ASSERT_EQ(read(withoutMasses.data(), nullptr, 2, 4, buffer), QxSuccess);
      for (int p = 0; p < P(); ++p) {
        float expected = 0.0f;
        for (int s = 2; s <= 4; ++s) expected += SyntheticPeakValue(spectrum, p, s, FillOf(buffer));
        EXPECT_EQ(sticks[static_cast<size_t>(p)], expected) << p;
        EXPECT_EQ(withoutMasses[static_cast<size_t>(p)], expected) << p;
        EXPECT_EQ(masses[static_cast<size_t>(p)], sim::SyntheticPeak(p).mass) << p;
      }
    }
  }
}

TEST_F(ReadersDataTest, SegmentProfilesOfOnePeakAndWholeBlock) {
  for (int spectrum = 0; spectrum < 2; ++spectrum) {
    auto read = spectrum == 0 ? _QxGetSegmentProfileFromShMem : _QxGetSegmentProfileFromShMem2;
    const int32_t buffer = 2;
    SCOPED_TRACE(spectrum);
    // Peak 7 is read across all S = 6 segments of buffer 2.
    std::vector<float> profile(static_cast<size_t>(S()), kSentinel);
    ASSERT_EQ(read(profile.data(), 7, buffer), QxSuccess);
    for (int s = 0; s < S(); ++s) {
      EXPECT_EQ(profile[static_cast<size_t>(s)], SyntheticPeakValue(spectrum, 7, s, FillOf(buffer))) << s;
    }
    std::vector<float> block(static_cast<size_t>(S() * P()), kSentinel);
    // Peak -1 gives the whole S*P block, segment-major: with P = 9, segment 3 peak 2 sits at 3*9 +
    // 2 = 29.
    ASSERT_EQ(read(block.data(), -1, buffer), QxSuccess);
    for (int s = 0; s < S(); ++s) {
      for (int p = 0; p < P(); ++p) {
        EXPECT_EQ(block[static_cast<size_t>(s * P() + p)], SyntheticPeakValue(spectrum, p, s, FillOf(buffer)));
      }
    }
  }
}

TEST_F(ReadersDataTest, BufferTimesByBufferAndWrite) {
  struct Case {
    int32_t buffer, write;
    double expected;
  };
  // Fill f lands in buffer f % 4 of write f / 4; buffer 3 of write 2 is
  // still empty.
  const Case cases[] = {{0, 0, sim::SyntheticBufTime(0)},
                        {1, 1, sim::SyntheticBufTime(5)},
                        {3, 0, sim::SyntheticBufTime(3)},
                        {3, 2, 0.0}};
  for (const Case& c : cases) {
    // Starting at -1 shows that the 0.0 expected for the empty buffer 3 of write 2 was written by
    // the reader.
    double t = -1.0;
    ASSERT_EQ(_QxGetBufTimeFromShMem(&t, c.buffer, c.write), QxSuccess);
    EXPECT_EQ(t, c.expected) << c.buffer << "/" << c.write;
  }
}

TEST_F(ReadersDataTest, PeakParametersAreTheTableRecords) {
  for (int p = 0; p < P(); ++p) {
    PeakParameter peak;
    // memcmp below also compares padding, so every byte is first set to 0x5a; any byte the reader
    // does not copy then differs from the expected record.
    std::memset(&peak, 0x5a, sizeof peak);
    ASSERT_EQ(_QxGetPeakParameters(&peak, p), QxSuccess);
    const PeakParameter expected = sim::SyntheticPeak(p);
    EXPECT_EQ(std::memcmp(&peak, &expected, sizeof peak), 0) << p;
    // Mapped for the call only.
    EXPECT_FALSE(acquisition::PeaksMapped());
  }
}

// One table of normalisation cases: the loop counts and indices set in the
// descriptor, and the count of waveforms each must give.
TEST_F(ReadersDataTest, NormalisationFactors) {
  using Fields = std::vector<std::pair<std::string, int>>;
  // Builds the four loop counts and the five indices as descriptor fields, in the order SetFields
  // sends them.
  auto loops = [](int cubes, int memories, int blocks, int waveforms, int iCube, int iMemory, int iBlock, int iWaveform,
                  int iBuf) {
    return Fields{{"NbrCubes", cubes},         {"NbrMemories", memories}, {"NbrBlocks", blocks},
                  {"NbrWaveforms", waveforms}, {"iCube", iCube},          {"iMemory", iMemory},
                  {"iBlock", iBlock},          {"iWaveform", iWaveform},  {"iBuf", iBuf}};
  };
  struct TofCase {
    const char* what;
    Fields fields;
    int32_t buffer, segStart, segEnd;
    int count;  // 0: refused with 5
  };
  // The counts are the test's expectations: 2*3*4*5 = 120 for a buffer other than iBuf. For buffer
  // 3 while iBuf is 3, they equal (iMemory*4 + iBlock)*5 + iWaveform + 1 = (1*4 + 2)*5 + 3 + 1 =
  // 34. 70000*70000 = 4.9e9 exceeds a 32-bit int, so that case is refused.
  const TofCase tofCases[] = {
      {"other buffer, unit loops", loops(1, 1, 1, 1, 0, 0, 0, 0, 1), 3, 0, 5, 1},
      {"other buffer, full loops", loops(2, 3, 4, 5, 1, 2, 3, 4, 1), 3, 1, 2, 120},
      {"one segment, full loops", loops(2, 3, 4, 5, 1, 2, 3, 4, 1), 3, 2, 2, 120},
      {"buffer being filled", loops(2, 3, 4, 5, 0, 1, 2, 3, 3), 3, 1, 2, 34},
      {"first waveform of the buffer being filled", loops(2, 3, 4, 5, 0, 0, 0, 0, 3), 3, 4, 4, 1},
      {"no waveforms per buffer", loops(1, 1, 1, 0, 0, 0, 0, 0, 1), 3, 0, 5, 0},
      {"count overflows", loops(70000, 70000, 1, 1, 0, 0, 0, 0, 1), 3, 0, 5, 0},
  };
  for (const TofCase& c : tofCases) {
    SCOPED_TRACE(c.what);
    SetFields(c.fields);
    std::vector<float> out(static_cast<size_t>(N()), kSentinel);
    // Only the first spectrum's reader is checked for normalisation here.
    const int32_t status = _QxGetTofSpectrumFromShMem(out.data(), c.segStart, c.segEnd, c.buffer, true);
    if (c.count == 0) {
      EXPECT_EQ(status, QxError);
      EXPECT_EQ(out, std::vector<float>(static_cast<size_t>(N()), kSentinel));
      continue;
    }
    ASSERT_EQ(status, QxSuccess);
    // The factor also divides by the number of segments read: 120 waveforms over segments 1 to 2
    // gives 1/240.
    const float factor = static_cast<float>(1.0 / c.count / (c.segEnd - c.segStart + 1));
    for (int i = 0; i < N(); ++i) {
      float expected = 0.0f;
      for (int s = c.segStart; s <= c.segEnd; ++s) {
        // The expected value is accumulated as factor*value + sum, in rising segment order, so the
        // exact float comparison matches the reader.
        expected = factor * SyntheticTofValue(setup_, 0, s, i, FillOf(c.buffer)) + expected;
      }
      ASSERT_EQ(out[static_cast<size_t>(i)], expected) << i;
    }
  }

  struct SumCase {
    const char* what;
    Fields fields;
    int count;  // 0: refused with 5
  };
  // Takes a by value and appends b, so each case can add iWrite and iSegment to the shared loop
  // fields.
  auto with = [](Fields a, const Fields& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  // In the last case the product 2*3*4*2000000000 cannot be held in 32 bits, so the call must be
  // refused and the array left untouched.
  const SumCase sumCases[] = {
      {"every index 0", with({{"iWrite", 0}, {"iSegment", 0}}, loops(2, 3, 4, 5, 0, 0, 0, 0, 0)), 1},
      {"every level counted", with({{"iWrite", 1}, {"iSegment", 5}}, loops(2, 3, 4, 5, 1, 2, 3, 4, 2)), 5400},
      {"count overflows", with({{"iWrite", 1}, {"iSegment", 5}}, loops(2, 3, 4, 2000000000, 1, 2, 3, 4, 2)), 0},
  };
  for (const SumCase& c : sumCases) {
    SCOPED_TRACE(c.what);
    SetFields(c.fields);
    // The float sentinel is widened to double; a refused call must leave every entry equal to it.
    std::vector<double> out(static_cast<size_t>(N()), kSentinel);
    const int32_t status = _QxGetSumSpectrumFromShMem(out.data(), true);
    if (c.count == 0) {
      EXPECT_EQ(status, QxError);
      EXPECT_EQ(out, std::vector<double>(static_cast<size_t>(N()), kSentinel));
      continue;
    }
    ASSERT_EQ(status, QxSuccess);
    for (int i = 0; i < N(); ++i) {
      ASSERT_EQ(out[static_cast<size_t>(i)], sim::SyntheticSumValue(setup_, 0, i, fills_) * (1.0 / c.count)) << i;
    }
  }
}

// The readers hold the buffers for their copy only: a keep request made
// through _QxGetSharedMemory stays in force after them, and without one the
// buffers are unmapped when the acquisition ends.
TEST_F(ReadersDataTest, KeepRequestSurvivesReaders) {
  SharedMemoryPointers pointers;
  // The true argument is the keep request; the pointers themselves are not used again here.
  ASSERT_EQ(_QxGetSharedMemory(&pointers, true), QxSuccess);
  std::vector<float> out(static_cast<size_t>(N()));
  ASSERT_EQ(_QxGetTofSpectrumFromShMem(out.data(), 0, 0, 0, false), QxSuccess);
  ASSERT_EQ(_QxGetSegmentProfileFromShMem(out.data(), 0, 0), QxSuccess);
  acquisition::UpdateThread* context = acquisition::Context();
  ASSERT_NE(context, nullptr);
  // The reads above took and released the buffers for their copies, yet the keep flag is still
  // set.
  EXPECT_TRUE(context->KeepMapped());
  standIn().Must("stop");
  ASSERT_TRUE(WaitFor([] { return !_QxDaqActive(); }));
  // With the keep in force, the buffers stay mapped after the acquisition stops.
  EXPECT_TRUE(context->BuffersMapped());

  // Releasing drops the keep, so the next acquisition's reads hold the buffers only while they
  // copy.
  ASSERT_EQ(_QxReleaseSharedMemory(), QxSuccess);
  StartAcquisition(standIn());
  ASSERT_EQ(_QxGetTofSpectrumFromShMem(out.data(), 0, 0, 0, false), QxSuccess);
  EXPECT_FALSE(context->KeepMapped());
  standIn().Must("stop");
  // Polled rather than checked once, since the unmapping follows the stop and is not done by the
  // stop command itself.
  EXPECT_TRUE(WaitFor([&] { return !context->BuffersMapped(); }));
}

// The client program prints a spectrum's first values through the readers.
TEST_F(ReadersDataTest, ClientProgramPrintsFirstSpectrumValues) {
  // Runs the client binary, asking for the first five values of the sum spectrum.
  ChildProcess status(BinPath("sorvik-status"), {"--spectrum", "5"});
  ASSERT_TRUE(status.Started());
  ASSERT_TRUE(status.WaitForLine("Sum spectrum (first 5 of 500 samples):").has_value());
  for (int i = 0; i < 5; ++i) {
    const auto line = status.WaitForLine("  " + std::to_string(i) + " m/q ");
    ASSERT_TRUE(line.has_value()) << i;
    // The number after the last colon is parsed and compared exactly, so the printed text must
    // give back the same double.
    const double value = std::stod(line->substr(line->rfind(':') + 1));
    EXPECT_EQ(value, sim::SyntheticSumValue(setup_, 0, i, fills_)) << *line;
  }
  // The client must also exit with status 0 after printing.
  EXPECT_EQ(status.Wait(), 0);
}

}  // namespace
}  // namespace sorvik::test
