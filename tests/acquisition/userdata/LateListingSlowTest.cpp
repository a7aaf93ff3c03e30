// The pause of the late-listing tests at its real scale: at the library's
// default API time-out (500 ms, so a hand-shake counts as never answered
// after 10 s) the recorder stands still for 25 s during a listing, with no
// other listing waiting. The listing fails; once the recorder serves again,
// every listing of either process is exact.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "ListingSupport.h"
#include "UserDataTestSupport.h"

namespace sorvik::test {
namespace {

constexpr int32_t kDefaultTimeoutMs = 500;
constexpr uint32_t kPauseMs = 25000;
constexpr int32_t kAmpleTimeoutMs = 10000;

class LateListingSlow : public StandInTest {};

TEST_F(LateListingSlow, PauseOf25SecondsLeavesLaterListingsExact) {
  StandInProcess standIn;
  ASSERT_TRUE(standIn.ready());
  ASSERT_NO_FATAL_FAILURE(RegisterThreeSources(standIn));
  const Listing truth = ListSources(kBySize);
  ASSERT_EQ(truth.status, QxSuccess);
  auto child = StartListingChild();
  ASSERT_TRUE(child);

  _QxSetTimeout(kDefaultTimeoutMs);
  ASSERT_EQ(acquisition::LateAnswerLimitMs(), 10000u);
  standIn.Must("stall " + std::string(kSourcesQuery) + " 1 " + std::to_string(kPauseMs));
  EXPECT_EQ(ListSources(kBySize).status, QxTimeout);
  ASSERT_TRUE(WaitFor([] { return !EventIsSet(kSourcesQuery); }, std::chrono::milliseconds(kPauseMs) + kMustComeWait));

  _QxSetTimeout(kAmpleTimeoutMs);
  EXPECT_EQ(ListInChild(*child, kSourcesListing, kAmpleTimeoutMs, kBySize), truth.Text());
  EXPECT_EQ(ListSources(kBySize).Text(), truth.Text());
  EXPECT_EQ(EndListingChild(*child), 0);
}

}  // namespace
}  // namespace sorvik::test
