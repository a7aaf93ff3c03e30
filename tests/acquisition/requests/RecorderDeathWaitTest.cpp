// A recorder killed while a caller waits on it: the waits for new data and
// for the end of an acquisition, and the readers waiting for a mutex the
// recorder holds, notice the death soon and answer that the recorder is not
// running, neither success (with what the dead recorder left) nor their own
// time-out.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "RequestTestSupport.h"
#include "link/Library.h"
#include "platform/NamedEvent.h"

namespace sorvik::test {
namespace {

// Far longer than any deadline below: a wait that sits out its time-out
// cannot pass for one that noticed the death.
constexpr int32_t kLongTimeoutMs = 30000;
constexpr auto kNoticeDeadline = std::chrono::seconds(5);

struct DeathCase {
  const char* label;
  // Brings the stand-in to the state the wait needs.
  const char* setUp;
  std::function<int32_t()> wait;
  // True once the wait is under way: it sleeps on the data event, or takes
  // its poll steps.
  std::function<bool(platform::NamedEvent& data, const PollSleepCounter& sleeps)> waiting;
};

void PrintTo(const DeathCase& c, std::ostream* os) { *os << c.label; }

class RecorderDeathTest : public StandInTest, public ::testing::WithParamInterface<DeathCase> {};

TEST_P(RecorderDeathTest, WaitAnswersRecorderNotRunning) {
  const DeathCase& c = GetParam();
  StandInProcess standIn;
  ASSERT_TRUE(standIn.ready());
  StartAcquisition(standIn);
  if (c.setUp != nullptr) standIn.Must(c.setUp);
  auto data = platform::NamedEvent::CreateOrOpen("SORVIKSharedMemoryServerDataAvailable");
  ASSERT_TRUE(data);
  PollSleepCounter sleeps;

  auto waiter = std::async(std::launch::async, c.wait);
  ASSERT_TRUE(WaitFor([&] { return c.waiting(*data, sleeps); }));
  standIn.child().Kill(SIGKILL);
  ASSERT_TRUE(standIn.child().Wait().has_value());

  ASSERT_EQ(waiter.wait_for(kNoticeDeadline), std::future_status::ready) << "the wait missed the death";
  EXPECT_EQ(waiter.get(), QxRecorderNotRunning);
}

INSTANTIATE_TEST_SUITE_P(
    Waits, RecorderDeathTest,
    ::testing::Values(
        DeathCase{"EndOfAcquisition", nullptr, [] { return _QxWaitForEndOfAcquisition(kLongTimeoutMs); },
                  [](platform::NamedEvent&, const PollSleepCounter& sleeps) { return sleeps.Count(5) > 0; }},
        DeathCase{"NewData", nullptr, [] { return _QxWaitForNewData(kLongTimeoutMs, nullptr, nullptr, false); },
                  [](platform::NamedEvent& data, const PollSleepCounter&) { return data.Waiters() > 0; }},
        // The data event stays set (the stand-in resets it with the next
        // buffer only), so the wait goes on waiting for its reset.
        DeathCase{"NewDataEventReset", "publish",
                  [] { return _QxWaitForNewData(kLongTimeoutMs, nullptr, nullptr, true); },
                  [](platform::NamedEvent& data, const PollSleepCounter&) { return data.ResetWaiters() > 0; }}),
    [](const ::testing::TestParamInfo<DeathCase>& testInfo) { return std::string(testInfo.param.label); });

struct HeldCase {
  const char* label;
  // Brings the stand-in (and the library) to the state the reader needs.
  std::function<void(StandInProcess&)> prepare;
  // The mutex the recorder holds, as the stand-in's "hold" names it.
  const char* mutex;
  std::function<int32_t()> read;
};

void PrintTo(const HeldCase& c, std::ostream* os) { *os << c.label; }

class ReaderOnAHeldMutex : public StandInTest, public ::testing::WithParamInterface<HeldCase> {};

TEST_P(ReaderOnAHeldMutex, AnswersRecorderNotRunningWhenTheRecorderDies) {
  const HeldCase& c = GetParam();
  StandInProcess standIn;
  ASSERT_TRUE(standIn.ready());
  ASSERT_NO_FATAL_FAILURE(c.prepare(standIn));
  _QxSetTimeout(kLongTimeoutMs);
  standIn.Must(std::string("hold ") + c.mutex + " 600000");

  auto reader = std::async(std::launch::async, c.read);
  // Inside the export; a reader not yet at the mutex finds the recorder
  // gone the same.
  ASSERT_TRUE(WaitFor([] { return acquisition::ExportsInFlight() > 0; }));
  standIn.child().Kill(SIGKILL);
  ASSERT_TRUE(standIn.child().Wait().has_value());

  ASSERT_EQ(reader.wait_for(kNoticeDeadline), std::future_status::ready) << "the reader missed the death";
  EXPECT_EQ(reader.get(), QxRecorderNotRunning);
}

INSTANTIATE_TEST_SUITE_P(Readers, ReaderOnAHeldMutex,
                         ::testing::Values(HeldCase{"Descriptor", [](StandInProcess&) {}, "descriptor",
                                                    [] {
                                                      SharedMemoryDescriptor d{};
                                                      return _QxGetDescriptor(&d);
                                                    }},
                                           HeldCase{"SumSpectrum",
                                                    [](StandInProcess& standIn) {
                                                      standIn.Must("start");
                                                      standIn.Must("publish");
                                                      ASSERT_TRUE(WaitFor([] { return _QxDaqActive(); }));
                                                    },
                                                    "mapbuffers",
                                                    [] {
                                                      std::vector<double> sum(100000);
                                                      return _QxGetSumSpectrumFromShMem(sum.data(), true);
                                                    }},
                                           HeldCase{"SourceValues",
                                                    [](StandInProcess&) {
                                                      _QxSetTimeout(kPeerBudgetMs);
                                                      ASSERT_EQ(_QxRegisterUserDataBuf("Held", 2, nullptr, 0),
                                                                QxSuccess);
                                                    },
                                                    "HeldMutex",
                                                    [] {
                                                      double values[2] = {};
                                                      return _QxReadRegUserData("Held", 2, values);
                                                    }}),
                         [](const ::testing::TestParamInfo<HeldCase>& testInfo) {
                           return std::string(testInfo.param.label);
                         });

}  // namespace
}  // namespace sorvik::test
