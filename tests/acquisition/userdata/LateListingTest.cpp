// A recorder that answers one hand-shake of a listing late, never, after a
// pause of any length, or that is restarted in the middle of one: the
// listing answers a failure code, and every later listing of sources or of
// element descriptions, in this process and in another, answers a failure
// code or exactly the recorder's entries. The recorder counts the
// hand-shakes of a listing (count, then one per entry), so a listing left
// part-way would put every later one out of step.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "ListingSupport.h"
#include "UserDataTestSupport.h"

namespace sorvik::test {
namespace {

// The late listing's API time-out; the lateness of each case is relative
// to it, or to the bound after which a hand-shake counts as never answered
// (acquisition::LateAnswerLimitMs(), at its floor for this time-out).
constexpr int32_t kShortTimeoutMs = 50;
constexpr uint32_t kBoundMs = acquisition::kLateAnswerFloorMs;
static_assert(acquisition::kLateAnswerFactor * kShortTimeoutMs <= kBoundMs);
// Later listings are not about the time-out: a budget a starved machine
// meets.
constexpr int32_t kAmpleTimeoutMs = 10000;

class ListingTest : public StandInTest {
 protected:
  // Registers the three sources and lists them with `kind`: the truth every
  // later listing must match.
  Listing Truth(StandInProcess& standIn, const ListingKind& kind) {
    RegisterThreeSources(standIn);
    const Listing truth = kind.list(kBySize);
    EXPECT_EQ(truth.status, QxSuccess);
    std::vector<std::string> sorted = truth.entries;
    std::sort(sorted.begin(), sorted.end());
    std::vector<std::string> expected = ThreeSourcesTruth(kind);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(sorted, expected);
    return truth;
  }

  // Every later listing, by either process, with either length, is exact.
  void ExpectExactEverywhere(const ListingKind& kind, ChildProcess& child, const Listing& truth) {
    _QxSetTimeout(kAmpleTimeoutMs);
    const auto exact = static_cast<int32_t>(truth.entries.size());
    EXPECT_EQ(ListInChild(child, kind, kAmpleTimeoutMs, exact), truth.Text());
    EXPECT_EQ(kind.list(exact).Text(), truth.Text());
    EXPECT_EQ(kind.list(kBySize).Text(), truth.Text());
    EXPECT_EQ(ListInChild(child, kind, kAmpleTimeoutMs, kBySize), truth.Text());
  }
};

bool FailureText(const std::string& text) {
  return text.rfind(std::to_string(QxTimeout), 0) == 0 || text.rfind(std::to_string(QxError), 0) == 0;
}

// --- A late answer, or none -------------------------------------------------

struct LateCase {
  const char* label;
  // The stand-in's reset of the listing's hand-shakes: late by this many
  // ms, or never (0).
  uint32_t lateMs;
};

void PrintTo(const LateCase& c, std::ostream* os) { *os << c.label; }

class LateListing : public ListingTest, public ::testing::WithParamInterface<std::tuple<ListingKind, LateCase>> {};

TEST_P(LateListing, LaterListingsFailOrAreExact) {
  const auto& [kind, late] = GetParam();
  StandInProcess standIn;
  ASSERT_TRUE(standIn.ready());
  const Listing truth = Truth(standIn, kind);
  ASSERT_FALSE(HasFailure());

  const std::string event = kind.event;
  _QxSetTimeout(kShortTimeoutMs);
  standIn.Must(late.lateMs > 0 ? "late " + event + " " + std::to_string(late.lateMs) : "noreset " + event);
  // The poll counts its sleep steps, not the clock: on a starved machine
  // the late answer may still come within them, and then it must be exact.
  const Listing lateOne = kind.list(kBySize);
  if (late.lateMs == 0 || lateOne.status != QxSuccess) {
    EXPECT_EQ(lateOne.status, QxTimeout) << lateOne.Text();
  } else {
    EXPECT_EQ(lateOne.Text(), truth.Text());
  }

  auto child = StartListingChild();
  ASSERT_TRUE(child);
  if (late.lateMs > 0) {
    // The recorder answers in time again, and its late answer has come.
    standIn.Must("late " + event + " 0");
    ASSERT_TRUE(WaitFor([&] { return !EventIsSet(event); }, std::chrono::milliseconds(late.lateMs) + kMustComeWait));
    // Either process may be the first to list again, with either length.
    ExpectExactEverywhere(kind, *child, truth);
  } else {
    // A recorder that never answers gets a failure from every later
    // listing, and a request of another kind goes on once the answer has
    // not come for the bound.
    const Listing again = kind.list(kBySize);
    EXPECT_TRUE(again.Failed()) << again.Text();
    const std::string inChild = ListInChild(*child, kind, kShortTimeoutMs, kBySize);
    EXPECT_TRUE(FailureText(inChild)) << inChild;
    EXPECT_EQ(OtherRequestInChild(*child, kAmpleTimeoutMs), "4");
  }
  EXPECT_EQ(EndListingChild(*child), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Table, LateListing,
    ::testing::Combine(::testing::Values(kSourcesListing, kDescriptionsListing),
                       ::testing::Values(LateCase{"late1_4x", kShortTimeoutMs * 14 / 10},
                                         LateCase{"late3x", kShortTimeoutMs * 3},
                                         LateCase{"late10x", kShortTimeoutMs * 10},
                                         LateCase{"late1_2bound", kBoundMs * 12 / 10}, LateCase{"never", 0})),
    [](const auto& p) { return std::string(std::get<0>(p.param).label) + "_" + std::get<1>(p.param).label; });

// --- A recorder that stops serving for a while ------------------------------

struct PauseCase {
  const char* label;
  const ListingKind* kind;
  // The set of the listing's event (from the first listing's first on) at
  // which the recorder stops, and for how long, in tenths of the bound.
  uint32_t atSet;
  uint32_t tenthsOfBound;
  // Another process lists while the recorder stands still.
  bool otherWaits;
};

void PrintTo(const PauseCase& c, std::ostream* os) { *os << c.label; }

class PausedRecorder : public ListingTest, public ::testing::WithParamInterface<PauseCase> {};

// The recorder stands still (as one stopped in a debugger, a paused
// virtual machine or a long disk stall) during a listing, for half the
// bound up to six times it, at the count or at an entry; no listing, or
// one of the other process, comes meanwhile. Whatever comes meanwhile
// fails; once it serves again, every listing is exact.
TEST_P(PausedRecorder, LaterListingsFailOrAreExact) {
  const PauseCase& c = GetParam();
  const ListingKind& kind = *c.kind;
  StandInProcess standIn;
  ASSERT_TRUE(standIn.ready());
  const Listing truth = Truth(standIn, kind);
  ASSERT_FALSE(HasFailure());
  auto child = StartListingChild();
  ASSERT_TRUE(child);

  const uint32_t pauseMs = kBoundMs * c.tenthsOfBound / 10;
  standIn.Must("stall " + std::string(kind.event) + " " + std::to_string(c.atSet) + " " + std::to_string(pauseMs));
  _QxSetTimeout(kShortTimeoutMs);
  const Listing paused = kind.list(kBySize);
  EXPECT_EQ(paused.status, QxTimeout) << paused.Text();
  if (c.otherWaits) {
    const std::string meanwhile = ListInChild(*child, kind, kShortTimeoutMs, kBySize);
    EXPECT_TRUE(FailureText(meanwhile)) << meanwhile;
  }

  // The recorder serves again once it has answered the hand-shake it
  // stood still at.
  ASSERT_TRUE(WaitFor([&] { return !EventIsSet(kind.event); }, std::chrono::milliseconds(pauseMs) + kMustComeWait));
  ExpectExactEverywhere(kind, *child, truth);
  EXPECT_EQ(EndListingChild(*child), 0);
}

// The bound is 2 s here (its floor): pauses of 1 to 12 s. A count is the
// first set; the entries of the first listing (which asks for the length)
// follow it.
INSTANTIATE_TEST_SUITE_P(Table, PausedRecorder,
                         ::testing::Values(PauseCase{"sources_count_0_5x", &kSourcesListing, 1, 5, false},
                                           PauseCase{"sources_count_1_2x", &kSourcesListing, 1, 12, false},
                                           PauseCase{"sources_entry_2_5x", &kSourcesListing, 3, 25, false},
                                           PauseCase{"sources_count_6x", &kSourcesListing, 1, 60, false},
                                           PauseCase{"sources_count_2_5x_other_waits", &kSourcesListing, 1, 25, true},
                                           PauseCase{"descriptions_count_1_2x", &kDescriptionsListing, 1, 12, false},
                                           PauseCase{"descriptions_entry_2_5x", &kDescriptionsListing, 4, 25, false},
                                           PauseCase{"descriptions_entry_1_2x_other_waits", &kDescriptionsListing, 4,
                                                     12, true}),
                         [](const auto& p) { return std::string(p.param.label); });

// --- A client that ends in the middle of a listing ----------------------------

// The other process is killed while its listing waits for an entry (the
// recorder stands still at it): what that listing still owed the recorder
// was recorded before each hand-shake, so the next listing, here, pays it
// and is exact, and so is a new process's.
TEST_F(ListingTest, ClientKilledInTheMiddleOfAListing) {
  StandInProcess standIn;
  ASSERT_TRUE(standIn.ready());
  const Listing truth = Truth(standIn, kSourcesListing);
  ASSERT_FALSE(HasFailure());
  auto doomed = StartListingChild();
  ASSERT_TRUE(doomed);

  constexpr uint32_t kStallMs = 3000;
  const size_t before = standIn.LogOf(kSourcesQuery).size();
  standIn.Must("stall " + std::string(kSourcesQuery) + " 2 " + std::to_string(kStallMs));
  ASSERT_TRUE(doomed->WriteLine("sources " + std::to_string(kAmpleTimeoutMs) + " " + std::to_string(kBySize)));
  // The count was answered, the first entry is asked for.
  ASSERT_TRUE(
      WaitFor([&] { return standIn.LogOf(kSourcesQuery).size() == before + 1 && EventIsSet(kSourcesQuery); }));
  doomed->Kill(SIGKILL);
  ASSERT_TRUE(doomed->Wait().has_value());

  ASSERT_TRUE(WaitFor([] { return !EventIsSet(kSourcesQuery); }, std::chrono::milliseconds(kStallMs) + kMustComeWait));
  auto child = StartListingChild();
  ASSERT_TRUE(child);
  ExpectExactEverywhere(kSourcesListing, *child, truth);
  EXPECT_EQ(EndListingChild(*child), 0);
}

// --- A recorder replaced during a listing -------------------------------------

struct RestartCase {
  const char* label;
  const ListingKind* kind;
  uint32_t atSet;
};

void PrintTo(const RestartCase& c, std::ostream* os) { *os << c.label; }

class RestartedRecorder : public ListingTest, public ::testing::WithParamInterface<RestartCase> {};

// The recorder is killed at a chosen hand-shake of a listing and a new one
// starts at once (which clears every event, so the hand-shake looks
// answered): the listing answers that the recorder is not running, never
// entries neither recorder has. The client registers its sources again,
// and every listing of either process is exact.
TEST_P(RestartedRecorder, ListingAnswersNotRunningAndLaterOnesAreExact) {
  const RestartCase& c = GetParam();
  const ListingKind& kind = *c.kind;
  StandInProcess standIn;
  ASSERT_TRUE(standIn.ready());
  const Listing truth = Truth(standIn, kind);
  ASSERT_FALSE(HasFailure());

  standIn.Must("restart " + std::string(kind.event) + " " + std::to_string(c.atSet));
  EXPECT_EQ(kind.list(kBySize).Text(), std::to_string(QxRecorderNotRunning));
  ASSERT_TRUE(standIn.AwaitRestart());

  RegisterThreeSources(standIn);
  auto child = StartListingChild();
  ASSERT_TRUE(child);
  ExpectExactEverywhere(kind, *child, truth);
  EXPECT_EQ(EndListingChild(*child), 0);
}

INSTANTIATE_TEST_SUITE_P(Table, RestartedRecorder,
                         ::testing::Values(RestartCase{"sources_count", &kSourcesListing, 1},
                                           RestartCase{"sources_first_entry", &kSourcesListing, 2},
                                           RestartCase{"sources_last_entry", &kSourcesListing, 4},
                                           RestartCase{"descriptions_count", &kDescriptionsListing, 1},
                                           RestartCase{"descriptions_entry", &kDescriptionsListing, 5}),
                         [](const auto& p) { return std::string(p.param.label); });

}  // namespace
}  // namespace sorvik::test
