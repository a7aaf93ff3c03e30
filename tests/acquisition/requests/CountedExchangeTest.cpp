// Requests of several hand-shakes on one event that the recorder counts (a
// header announces the items that follow): when the recorder answers one
// hand-shake late, shortly or beyond the bound after which a hand-shake
// counts as never answered, the call answers 8, and the next call of that
// kind is still served whole, each item taken for what it is.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "RequestTestSupport.h"

namespace sorvik::test {
namespace {

// The late call's API time-out; the recorder answers three times later, or
// later than the bound (acquisition::LateAnswerLimitMs(), at its floor for
// this time-out).
constexpr int32_t kShortTimeoutMs = 50;
static_assert(acquisition::kLateAnswerFactor * kShortTimeoutMs <= acquisition::kLateAnswerFloorMs);

struct Lateness {
  const char* label;
  uint32_t ms;
};
void PrintTo(const Lateness& l, std::ostream* os) { *os << l.label; }
// The next call is not about the time-out.
constexpr int32_t kAmpleTimeoutMs = 10000;

std::vector<char> Texts(const std::vector<std::string>& texts) {
  std::vector<char> out(256 * texts.size(), '\0');
  for (size_t i = 0; i < texts.size(); ++i) std::memcpy(&out[256 * i], texts[i].data(), texts[i].size());
  return out;
}

// The fields `names` of the last records of `event`, one line each.
std::vector<std::string> LastRecords(StandInProcess& standIn, const std::string& event, size_t n,
                                     const std::vector<const char*>& names) {
  const auto log = standIn.LogOf(event);
  std::vector<std::string> out;
  for (size_t i = log.size() >= n ? log.size() - n : 0; i < log.size(); ++i) {
    std::string line;
    for (const char* name : names) line += std::string(name) + "=" + log[i].Field(name).value_or("-") + " ";
    out.push_back(line);
  }
  return out;
}

struct CountedCase {
  const char* label;
  const char* event;
  // Runs before the recorder is made late.
  std::function<void()> setUp;
  // The call that meets the late recorder.
  std::function<int32_t()> lateCall;
  // Its hand-shakes, each of which may take the API time-out.
  int handshakes;
  // The next call and what the recorder then got or answered: must hold
  // with a recorder in step.
  std::function<void(StandInProcess&)> nextCall;
};

void PrintTo(const CountedCase& c, std::ostream* os) { *os << c.label; }

const int32_t kAt[] = {0, 10, 25};
const int32_t kMemories[] = {4, 2, 9};
const double kParams[] = {1.0, 2.0};
const double kMassA[] = {10.0, 20.0, 30.0};
const double kTofA[] = {1.0, 2.0, 3.0};
const double kMassB[] = {40.0, 50.0};
const double kTofB[] = {4.0, 5.0};
const double kWeight[] = {1.0, 1.0, 1.0};

// The points of the first calibration, "mass/tof;...", or the status.
std::string GetCalibration() {
  int32_t mode = -1;
  int32_t params = 0;
  int32_t points = 0;
  int32_t status = _QxGetMassCalib(&mode, &params, nullptr, &points, nullptr, nullptr, nullptr);
  if (status != QxValueAdjusted) return "status " + std::to_string(status);
  std::vector<double> p(static_cast<size_t>(params) + 1), mass(static_cast<size_t>(points) + 1),
      tof(static_cast<size_t>(points) + 1), weight(static_cast<size_t>(points) + 1);
  status = _QxGetMassCalib(&mode, &params, p.data(), &points, mass.data(), tof.data(), weight.data());
  if (status != QxSuccess) return "status " + std::to_string(status);
  std::string out;
  for (int32_t k = 0; k < points; ++k) out += std::to_string(mass[k]) + "/" + std::to_string(tof[k]) + ";";
  return out;
}

std::string Points(const double* mass, const double* tof, int n) {
  std::string out;
  for (int k = 0; k < n; ++k) out += std::to_string(mass[k]) + "/" + std::to_string(tof[k]) + ";";
  return out;
}

const CountedCase kCases[] = {
    {"VarNbrMemories", "SORVIKConfigVarNbrMemories", [] {},
     [] { return _QxConfigVarNbrMemories(true, 3, kAt, kMemories); }, 4,
     [](StandInProcess& standIn) {
       const int32_t at[] = {7, 8};
       const int32_t memories[] = {1, 3};
       ASSERT_EQ(_QxConfigVarNbrMemories(true, 2, at, memories), QxSuccess);
       const std::vector<const char*> names = {"phase", "NbrSteps", "CurrentStepAtBuf"};
       const auto got = LastRecords(standIn, "SORVIKConfigVarNbrMemories", 3, names);
       ASSERT_EQ(got.size(), 3u);
       EXPECT_EQ(got[0].substr(0, got[0].find(" NbrSteps")), "phase=header");
       EXPECT_NE(got[0].find("NbrSteps=2 "), std::string::npos) << got[0];
       EXPECT_EQ(got[1].substr(0, 12), "phase=step 0") << got[1];
       EXPECT_NE(got[1].find("CurrentStepAtBuf=7 "), std::string::npos) << got[1];
       EXPECT_EQ(got[2].substr(0, 12), "phase=step 1") << got[2];
       EXPECT_NE(got[2].find("CurrentStepAtBuf=8 "), std::string::npos) << got[2];
     }},
    {"RegisterWithDescriptions", "SORVIKRegisterUserData", [] {},
     [] {
       const auto desc = Texts({"a0", "a1", "a2"});
       return _QxRegisterUserDataBuf("First", 3, desc.data(), 0);
     },
     4,
     [](StandInProcess& standIn) {
       const auto desc = Texts({"b0", "b1"});
       ASSERT_EQ(_QxRegisterUserDataBuf("Second", 2, desc.data(), 0), QxSuccess);
       const auto got = LastRecords(standIn, "SORVIKRegisterUserData", 3, {"phase", "location", "description"});
       EXPECT_EQ(got, (std::vector<std::string>{"phase=register location=Second description=- ",
                                                "phase=description 0 location=Second description=b0 ",
                                                "phase=description 1 location=Second description=b1 "}));
       int32_t n = 0;
       EXPECT_EQ(_QxQueryRegUserDataSize("Second", &n), QxSuccess);
       EXPECT_EQ(n, 2);
     }},
    {"GetMassCalibration", "SORVIKGetMassCalibration",
     [] { ASSERT_EQ(_QxSetMassCalib(0, 2, kParams, 3, kMassA, kTofA, kWeight), QxSuccess); },
     [] {
       int32_t mode = -1;
       int32_t params = 0;
       int32_t points = 0;
       return _QxGetMassCalib(&mode, &params, nullptr, &points, nullptr, nullptr, nullptr);
     },
     13, [](StandInProcess&) { EXPECT_EQ(GetCalibration(), Points(kMassA, kTofA, 3)); }},
    {"ChangeMassCalibration", "SORVIKChangeMassCalibration", [] {},
     [] { return _QxSetMassCalib(0, 2, kParams, 3, kMassA, kTofA, kWeight); }, 13,
     [](StandInProcess&) {
       ASSERT_EQ(_QxSetMassCalib(0, 2, kParams, 2, kMassB, kTofB, kWeight), QxSuccess);
       EXPECT_EQ(GetCalibration(), Points(kMassB, kTofB, 2));
     }},
};

class CountedExchange : public StandInTest, public ::testing::WithParamInterface<std::tuple<CountedCase, Lateness>> {};

TEST_P(CountedExchange, NextCallIsServedWholeAfterALateAnswer) {
  const auto& [c, lateness] = GetParam();
  const uint32_t kLateMs = lateness.ms;
  StandInProcess standIn;
  ASSERT_TRUE(standIn.ready());
  _QxSetTimeout(kAmpleTimeoutMs);
  ASSERT_NO_FATAL_FAILURE(c.setUp());

  _QxSetTimeout(kShortTimeoutMs);
  standIn.Must("late " + std::string(c.event) + " " + std::to_string(kLateMs));
  // The poll counts its sleep steps, not the clock: on a starved machine
  // the late answer may still come within them.
  const int32_t lateStatus = c.lateCall();
  EXPECT_TRUE(lateStatus == QxTimeout || lateStatus == QxSuccess || lateStatus == QxValueAdjusted) << lateStatus;
  standIn.Must("late " + std::string(c.event) + " 0");
  ASSERT_TRUE(WaitFor([&] { return !EventIsSet(c.event); }, std::chrono::milliseconds(kLateMs) + kMustComeWait));

  _QxSetTimeout(kAmpleTimeoutMs);
  c.nextCall(standIn);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CountedExchange,
    ::testing::Combine(::testing::ValuesIn(kCases),
                       ::testing::Values(Lateness{"late3x", 3 * kShortTimeoutMs},
                                         Lateness{"late1_2bound", acquisition::kLateAnswerFloorMs * 12 / 10})),
    [](const auto& p) { return std::string(std::get<0>(p.param).label) + "_" + std::get<1>(p.param).label; });

// One bound per call: with every hand-shake late (by four tenths of the
// bound, so one wait for the late answer per hand-shake would add up to
// more than the bound), the call answers 8 within its own bound (each
// hand-shake's API time-out) plus the bound once; what it did not send is
// owed to the recorder, and the next call pays it and is served whole.
class CallBound : public StandInTest, public ::testing::WithParamInterface<CountedCase> {};

TEST_P(CallBound, EveryHandshakeLateEndsTheCallWithinOneBound) {
  const CountedCase& c = GetParam();
  StandInProcess standIn;
  ASSERT_TRUE(standIn.ready());
  _QxSetTimeout(kAmpleTimeoutMs);
  ASSERT_NO_FATAL_FAILURE(c.setUp());

  _QxSetTimeout(kShortTimeoutMs);
  const uint32_t boundMs = acquisition::LateAnswerLimitMs();
  const uint32_t lateMs = boundMs * 4 / 10;
  standIn.Must("late " + std::string(c.event) + " " + std::to_string(lateMs));
  auto call = std::async(std::launch::async, c.lateCall);
  const auto ownBound = std::chrono::milliseconds(c.handshakes * (kShortTimeoutMs + 10));
  ASSERT_EQ(call.wait_for(ownBound + std::chrono::milliseconds(boundMs)), std::future_status::ready)
      << "the call waits for each late answer";
  EXPECT_EQ(call.get(), QxTimeout);

  standIn.Must("late " + std::string(c.event) + " 0");
  ASSERT_TRUE(WaitFor([&] { return !EventIsSet(c.event); }, std::chrono::milliseconds(lateMs) + kMustComeWait));
  _QxSetTimeout(kAmpleTimeoutMs);
  c.nextCall(standIn);
}

// A clean-up during such a call (here still in its first hand-shake's wait)
// ends it at once; what it leaves is owed, and the next call, after the
// library initialised again, pays it and is served whole.
TEST_P(CallBound, CleanupEndsTheCallAtOnce) {
  const CountedCase& c = GetParam();
  StandInProcess standIn;
  ASSERT_TRUE(standIn.ready());
  _QxSetTimeout(kAmpleTimeoutMs);
  ASSERT_NO_FATAL_FAILURE(c.setUp());

  // The answer comes later than the clean-up may take, so that a call that
  // waits for it cannot pass for one that was ended.
  constexpr int32_t kLongTimeoutMs = 3000;
  constexpr uint32_t lateMs = 2500;
  constexpr auto kCleanupDeadline = std::chrono::milliseconds(1500);
  _QxSetTimeout(kLongTimeoutMs);
  standIn.Must("late " + std::string(c.event) + " " + std::to_string(lateMs));
  PollSleepCounter sleeps;
  auto call = std::async(std::launch::async, c.lateCall);
  ASSERT_TRUE(WaitFor([&] { return sleeps.Count(1) + sleeps.Count(2) + sleeps.Count(5) > 0; }));
  auto cleanup = std::async(std::launch::async, [] { _QxCleanupDll(); });
  ASSERT_EQ(cleanup.wait_for(kCleanupDeadline), std::future_status::ready) << "the clean-up waits for the call";
  ASSERT_EQ(call.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  EXPECT_EQ(call.get(), QxTimeout);

  standIn.Must("late " + std::string(c.event) + " 0");
  ASSERT_TRUE(WaitFor([&] { return !EventIsSet(c.event); }, std::chrono::milliseconds(lateMs) + kMustComeWait));
  _QxSetTimeout(kAmpleTimeoutMs);
  c.nextCall(standIn);
}

INSTANTIATE_TEST_SUITE_P(Table, CallBound, ::testing::ValuesIn(kCases),
                         [](const auto& p) { return std::string(p.param.label); });

}  // namespace
}  // namespace sorvik::test
