// Rows of user data for the recorder's data file, against the stand-in
// process: chunks and their words, argument limits, the data-file and
// acquisition conditions, failed chunks, and the shared row mappings.
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

#include "UserDataTestSupport.h"
#include "platform/SharedMapping.h"
#include "userdata/UserDataRegistry.h"

namespace sorvik::test {
namespace {

constexpr const char* kAdd = "SORVIKAddUserDataToDataFile";

class Rows : public StandInTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(standIn_.ready());
    StartAcquisition(standIn_);
    // An empty name here makes adds fail with QxFileNotFound, as NeedsAnAcquisitionAndADataFile
    // shows.
    standIn_.Must("set CurrentDataFileName run_001.h5");
  }

  // nbrRows rows of n values: row r holds r * 100 + e.
  static std::vector<double> Data(int rows, int n) {
    std::vector<double> out;
    for (int r = 0; r < rows; ++r) {
      // Row r, element e holds r * 100 + e; for example, row 2, element 3 is 203.
      for (int e = 0; e < n; ++e) out.push_back(r * 100 + e);
    }
    return out;
  }
  static std::string Joined(const std::vector<double>& v, size_t from, size_t count) {
    std::string out;
    for (size_t i = from; i < from + count; ++i) {
      if (i > from) out += ";";
      // The cast prints whole numbers such as "203" instead of std::to_string's "203.000000",
      // matching log values like "5;6".
      out += std::to_string(static_cast<long long>(v[i]));
    }
    return out;
  }
  static bool RowMappingExists() {
    platform::MapResult r = platform::MapResult::kFailed;
    auto m = platform::SharedMapping::Open(acquisition::kUserDataRowMappingName, true, &r);
    // Only kNotFound counts as absent; any other result, even a failed open, counts as present.
    return r != platform::MapResult::kNotFound;
  }

  StandInProcess standIn_;
};

TEST_F(Rows, SevenRowsGoAsChunksOfThreeThreeOne) {
  const auto data = Data(7, 4);
  const auto desc = DescriptionArray({"a", "b", "c", "d"});
  ASSERT_EQ(_QxAddUserDataMultiRow("Rows/Loc", 4, 7, desc.data(), data.data(), 3), QxSuccess);
  const auto log = standIn_.LogOf(kAdd);
  ASSERT_EQ(log.size(), 3u);
  const int rows[3] = {3, 3, 1};
  size_t first = 0;
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    // Rows sit at bit 20 and up, elements below: 3 rows of 4 gives (3 << 20) + 4 = 3145732.
    EXPECT_EQ(FieldOf(log[i], "word"), std::to_string((rows[i] << 20) + 4));
    EXPECT_EQ(FieldOf(log[i], "rows"), std::to_string(rows[i]));
    EXPECT_EQ(FieldOf(log[i], "location"), "Rows/Loc");
    EXPECT_EQ(FieldOf(log[i], "compressionLevel"), "3");
    EXPECT_EQ(FieldOf(log[i], "mappingBytes"), "96");  // 3 rows of 4 doubles, every chunk
    EXPECT_EQ(FieldOf(log[i], "descriptions"), "a|b|c|d");
    EXPECT_EQ(FieldOf(log[i], "values"), Joined(data, first, 4 * rows[i]));
    // Chunks start at values 0, 12 and 24, four values per row.
    first += 4 * rows[i];
  }
  // The row mappings live for the call only.
  EXPECT_FALSE(RowMappingExists());

  const double one[2] = {5, 6};
  ASSERT_EQ(_QxAddUserData("Single", 2, nullptr, one, 0), QxSuccess);
  const auto after = standIn_.LogOf(kAdd);
  ASSERT_EQ(after.size(), 4u);
  EXPECT_EQ(FieldOf(after[3], "word"), std::to_string((1 << 20) + 2));
  EXPECT_EQ(FieldOf(after[3], "values"), "5;6");
  EXPECT_EQ(FieldOf(after[3], "descriptions"), "<none>");
}

TEST_F(Rows, ElementCountsAtTheLimits) {
  DebugCapture capture;
  const auto data = Data(1, 2);
  struct Case {
    int32_t elements;
    int32_t rows;
  };
  // Element counts of 0, 0x100000 or below zero, and row counts below 1, are refused before any
  // request is sent.
  for (const Case& c : {Case{0, 1}, Case{0x100000, 1}, Case{-1, 1}, Case{1, 0}, Case{1, -1}}) {
    EXPECT_EQ(_QxAddUserDataMultiRow("L", c.elements, c.rows, nullptr, data.data(), 0), QxOutOfBounds)
        << c.elements << " x " << c.rows;
  }
  EXPECT_EQ(_QxAddUserDataMultiRow("L", 1, 1, nullptr, nullptr, 0), QxError);
  EXPECT_EQ(capture.Count("SorvikDll::QxAddUserDataMultiRow: Data is NULL!\n"), 1);
  EXPECT_EQ(_QxAddUserData(nullptr, 1, nullptr, data.data(), 0), QxError);
  EXPECT_EQ(_QxAddUserData(std::string(255, 'L').c_str(), 1, nullptr, data.data(), 0), QxError);
  EXPECT_TRUE(standIn_.LogOf(kAdd).empty());

  EXPECT_EQ(_QxAddUserData("L", 1, nullptr, data.data(), 0), QxSuccess);
  const auto big = Data(1, 0xFFFFF);
  // 0xFFFFF elements and a 254-character location are accepted; the 255-character location above
  // was refused.
  EXPECT_EQ(_QxAddUserData(std::string(254, 'L').c_str(), 0xFFFFF, nullptr, big.data(), 0), QxSuccess);
  const auto log = standIn_.LogOf(kAdd);
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(FieldOf(log[1], "word"), std::to_string((1 << 20) + 0xFFFFF));
  EXPECT_EQ(FieldOf(log[1], "mappingBytes"), std::to_string(8 * 0xFFFFF));
  // "last" is the index of the final element: 0xFFFFF - 1 = 1048574.
  EXPECT_EQ(FieldOf(log[1], "last"), std::to_string(0xFFFFF - 1));
}

TEST_F(Rows, NeedsAnAcquisitionAndADataFile) {
  const auto data = Data(1, 1);
  standIn_.Must("set CurrentDataFileName ");
  // The acquisition is still running, so this failure comes from the empty file name alone.
  EXPECT_EQ(_QxAddUserData("L", 1, nullptr, data.data(), 0), QxFileNotFound);
  standIn_.Must("stop");
  // Waits until the library sees the stop, so the next call is not made while the acquisition
  // still looks active.
  ASSERT_TRUE(WaitFor([] { return !_QxDaqActive(); }));
  // The file name is still empty, yet the acquisition condition is reported, so it is checked
  // first.
  EXPECT_EQ(_QxAddUserData("L", 1, nullptr, data.data(), 0), QxAcquisitionInactive);
  EXPECT_TRUE(standIn_.LogOf(kAdd).empty());
}

TEST_F(Rows, TheFirstFailedChunkIsReported) {
  const auto data = Data(7, 2);
  // The second chunk fails; a later success must not hide it, and nothing
  // after it is sent.
  standIn_.Must("userdata addreply 4 7 4");
  EXPECT_EQ(_QxAddUserDataMultiRow("L", 2, 7, nullptr, data.data(), 0), QxNoData);
  EXPECT_EQ(standIn_.LogOf(kAdd).size(), 2u);

  // A chunk the recorder does not take in time fails with 5.
  _QxSetTimeout(50);
  DebugCapture capture;
  standIn_.Must("noreset AddUserDataToDataFile");
  EXPECT_EQ(_QxAddUserDataMultiRow("L", 2, 7, nullptr, data.data(), 0), QxError);
  EXPECT_EQ(capture.Count("SorvikDll: Timeout in QxAddUserData function\n"), 1);
  // Only the stalled chunk is added to the log; nothing after it is sent.
  EXPECT_EQ(standIn_.LogOf(kAdd).size(), 3u);
}

TEST_F(Rows, RowMappingsAreMadeAndSizedUnderTheRequestLock) {
  // Another client's smaller object of the same name is brought to size
  // rather than written past.
  auto stale = platform::SharedMapping::Create(acquisition::kUserDataRowMappingName, 8);
  // This object is 8 bytes, smaller than the 96 the call needs.
  ASSERT_TRUE(stale && stale->Map());
  const auto data = Data(3, 4);
  ASSERT_EQ(_QxAddUserDataMultiRow("L", 4, 3, nullptr, data.data(), 0), QxSuccess);
  auto log = standIn_.LogOf(kAdd);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(FieldOf(log[0], "mappingBytes"), "96");
  EXPECT_EQ(FieldOf(log[0], "values"), Joined(data, 0, 12));
  stale.reset();
  // Once this handle is released no row object remains, so the call kept none open.
  EXPECT_FALSE(RowMappingExists());

  // While another client holds the request lock, no row mapping is made.
  standIn_.Must("hold mapbuffers 3000");
  auto add = std::async(std::launch::async, [&] { return _QxAddUserDataMultiRow("L", 4, 3, nullptr, data.data(), 0); });
  bool appeared = false;
  while (add.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) appeared |= RowMappingExists();
  EXPECT_EQ(add.get(), QxTimeout);
  EXPECT_FALSE(appeared);
  // The timed-out call never reached the recorder.
  EXPECT_EQ(standIn_.LogOf(kAdd).size(), 1u);
}

}  // namespace
}  // namespace sorvik::test
