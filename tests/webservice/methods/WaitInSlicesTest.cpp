// The slices the web API cuts its waits into answer as one whole wait
// would: every answer of the library's wait passes through, from the first
// slice and from a later one, except a later slice's "acquisition inactive",
// which says that the acquisition ended during the wait.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "QxRetVal.h"
#include "methods/WaitingCalls.h"

namespace sorvik::test {
namespace {

using ws::LaterInactive;

// The library's wait as a script: one answer per slice in turn, then
// QxTimeout; counts the slices.
class ScriptedWait {
 public:
  explicit ScriptedWait(std::vector<int32_t> answers) : answers_(std::move(answers)) {}
  int32_t operator()(int32_t ms) {
    EXPECT_GE(ms, 0);
    EXPECT_LE(ms, ws::kWaitSliceMs);
    const size_t n = calls_++;
    return n < answers_.size() ? answers_[n] : int32_t{QxTimeout};
  }
  size_t calls() const { return calls_; }

 private:
  std::vector<int32_t> answers_;
  size_t calls_ = 0;
};

constexpr int32_t kAnswers[] = {QxRecorderNotRunning, QxAcquisitionActive, QxAcquisitionInactive, QxFileNotFound,
                                QxSuccess,            QxError,             QxOutOfBounds,         QxNoData,
                                QxValueAdjusted,      QxInvalidParameter,  QxInvalidValue,        QxAborted,
                                QxWrongPolarity};

// Long enough for several slices; no case waits it out but the time-outs.
constexpr int32_t kLongMs = 60000;

TEST(WaitInSlices, EveryAnswerOfTheFirstSlicePassesThrough) {
  for (const LaterInactive inactive : {LaterInactive::kAcquisitionEnded, LaterInactive::kWaitOn}) {
    for (const int32_t answer : kAnswers) {
      ScriptedWait wait({answer});
      EXPECT_EQ(ws::WaitInSlices(kLongMs, inactive, std::ref(wait)), answer) << answer;
      EXPECT_EQ(wait.calls(), 1u) << answer;
    }
  }
}

TEST(WaitInSlices, EveryAnswerOfALaterSlicePassesThroughButInactive) {
  for (const LaterInactive inactive : {LaterInactive::kAcquisitionEnded, LaterInactive::kWaitOn}) {
    for (const int32_t answer : kAnswers) {
      if (answer == QxAcquisitionInactive) continue;
      ScriptedWait wait({QxTimeout, QxTimeout, answer});
      EXPECT_EQ(ws::WaitInSlices(kLongMs, inactive, std::ref(wait)), answer) << answer;
      EXPECT_EQ(wait.calls(), 3u) << answer;
      // A wait that began with an earlier call: its first slice is a later one.
      ScriptedWait begun({answer});
      EXPECT_EQ(ws::WaitInSlices(kLongMs, inactive, std::ref(begun), true), answer) << answer;
    }
  }
}

TEST(WaitInSlices, ALaterSliceWithoutAcquisitionEndsTheWaitForItsEndOnly) {
  ScriptedWait ended({QxTimeout, QxAcquisitionInactive});
  EXPECT_EQ(ws::WaitInSlices(kLongMs, LaterInactive::kAcquisitionEnded, std::ref(ended)), QxSuccess);
  ScriptedWait begun({QxAcquisitionInactive});
  EXPECT_EQ(ws::WaitInSlices(kLongMs, LaterInactive::kAcquisitionEnded, std::ref(begun), true), QxSuccess);

  // A wait for new data waits on, and still hears what comes next: the
  // recorder's end, data, or its own time-out.
  ScriptedWait gone({QxTimeout, QxAcquisitionInactive, QxAcquisitionInactive, QxRecorderNotRunning});
  EXPECT_EQ(ws::WaitInSlices(kLongMs, LaterInactive::kWaitOn, std::ref(gone)), QxRecorderNotRunning);
  ScriptedWait data({QxTimeout, QxAcquisitionInactive, QxSuccess});
  EXPECT_EQ(ws::WaitInSlices(kLongMs, LaterInactive::kWaitOn, std::ref(data)), QxSuccess);
  ScriptedWait none({QxTimeout, QxAcquisitionInactive, QxAcquisitionInactive, QxAcquisitionInactive});
  EXPECT_EQ(ws::WaitInSlices(3 * ws::kWaitSliceMs, LaterInactive::kWaitOn, std::ref(none)), QxTimeout);
}

TEST(WaitInSlices, TimeOutsAreTheirOwn) {
  ScriptedWait once({});
  EXPECT_EQ(ws::WaitInSlices(0, LaterInactive::kWaitOn, std::ref(once)), QxTimeout);
  EXPECT_EQ(once.calls(), 1u) << "a time-out of 0 still looks once";
  ScriptedWait several({});
  EXPECT_EQ(ws::WaitInSlices(2 * ws::kWaitSliceMs + 1, LaterInactive::kAcquisitionEnded, std::ref(several)),
            QxTimeout);
  EXPECT_GE(several.calls(), 3u);
}

TEST(WaitInSlices, EndedCallsAnswerTheirTimeOutAtOnce) {
  ws::EndWaitingCalls();
  ScriptedWait wait({QxSuccess});
  EXPECT_EQ(ws::WaitInSlices(kLongMs, LaterInactive::kWaitOn, std::ref(wait)), QxTimeout);
  EXPECT_EQ(wait.calls(), 0u);
}

}  // namespace
}  // namespace sorvik::test
