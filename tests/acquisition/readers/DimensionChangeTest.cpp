// A recorder that changes its dimensions while readers run: the readers'
// views and the descriptor disagree for a while. Every call must end in a
// status; none may read outside a view (the sanitizer tree catches that).
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ReadersTestSupport.h"

namespace sorvik::test {
namespace {

// Room for the largest dimensions used below.
constexpr size_t kRoom = 8 * 3000 + 64;

const double kStarts[] = {10.0, 50.0};
const double kEnds[] = {40.0, 1e9};

// One round of every reader; returns their statuses.
std::vector<int32_t> ReadAll(std::vector<float>& f, std::vector<double>& d, int round) {
  const int buffer = round % 6;
  const int segment = round % 5;
  char label[64];
  PeakParameter peak;
  return {
      _QxGetSumSpectrumFromShMem(d.data(), true),
      _QxGetSumSpectrumFromShMem2(d.data(), false),
      _QxGetTofSpectrumFromShMem(f.data(), -1, -1, buffer, false),
      _QxGetTofSpectrumFromShMem(f.data(), 0, segment, buffer, true),
      _QxGetTofSpectrumFromShMem2(f.data(), segment, segment, buffer, true),
      _QxGetStickSpectrumFromShMem(f.data(), f.data() + kRoom / 2, 0, segment, buffer),
      _QxGetStickSpectrumFromShMem2(f.data(), nullptr, 0, segment, buffer),
      _QxGetSegmentProfileFromShMem(f.data(), -1, buffer),
      _QxGetSegmentProfileFromShMem2(f.data(), round % 4, buffer),
      _QxGetBufTimeFromShMem(d.data(), buffer, round % 3),
      _QxGetPeakParameters(&peak, round % 4),
      _QxGetSpecXaxisFromShMem(d.data(), (round % 6) - 2, label, 0.0),
      _QxGenerateSegmentProfilesFromEventData(2, kStarts, kEnds, buffer, f.data(), round % 2 == 0,
                                              round % 3 == 0 ? f.data() + kRoom / 2 : nullptr),
  };
}

class DimensionChangeTest : public ReadersTest {};

TEST_F(DimensionChangeTest, ReadersGiveOnlyStatuses) {
  // Buffers published continuously while the dimensions change.
  ASSERT_NO_FATAL_FAILURE(StartRecorder(
      {"--rate=500", "--NbrSamples=2000", "--NbrSegments=4", "--NbrBufs=4", "--NbrPeaks=3", "--SecondTof=1"}, 0));
  std::atomic<bool> stop{false};
  std::atomic<int> successes{0};
  std::vector<std::thread> readers;
  std::vector<std::set<int32_t>> seen(3);
  for (int t = 0; t < 3; ++t) {
    readers.emplace_back([&, t] {
      std::vector<float> f(kRoom);
      std::vector<double> d(kRoom);
      for (int round = t; !stop; ++round) {
        for (int32_t status : ReadAll(f, d, round)) {
          seen[static_cast<size_t>(t)].insert(status);
          if (status == QxSuccess) ++successes;
        }
      }
    });
  }

  const char* dims[] = {
      "dims NbrSamples=3000 NbrSegments=8 NbrBufs=6 NbrPeaks=4",
      "dims NbrSamples=500 NbrSegments=2 NbrBufs=2 NbrPeaks=1",
      "dims NbrSamples=2500 NbrSegments=5 NbrBufs=3 NbrPeaks=0 SecondTof=0",
      "dims NbrSamples=100 NbrSegments=1 NbrBufs=1 NbrPeaks=2 ProcessingLevel=2",
      "dims NbrSamples=1500 NbrSegments=6 NbrBufs=5 NbrPeaks=3 ProcessingLevel=4 SecondTof=1",
  };
  for (int cycle = 0; cycle < 3; ++cycle) {
    for (const char* change : dims) {
      standIn().Must(change);
      // Let some reads run against the new descriptor and the old views.
      const int before = successes.load();
      WaitFor([&] { return successes.load() > before + 200; }, std::chrono::seconds(5));
      if (cycle == 1) {
        // A new start maps the new mappings afresh.
        standIn().Must("stop");
        standIn().Must("start");
      }
    }
  }
  stop = true;
  for (auto& r : readers) r.join();

  const std::set<int32_t> allowed = {
      QxRecorderNotRunning, QxAcquisitionInactive, QxSuccess, QxError, QxOutOfBounds, QxNoData, QxTimeout};
  for (const auto& s : seen) {
    for (int32_t status : s) EXPECT_TRUE(allowed.count(status)) << status;
  }
  EXPECT_GT(successes.load(), 0);
}

}  // namespace
}  // namespace sorvik::test
