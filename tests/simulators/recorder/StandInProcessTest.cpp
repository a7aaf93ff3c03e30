// The stand-in program seen from another process, as a client sees it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "RecorderProbe.h"
#include "TestSupport.h"
#include "platform/LifeSign.h"
#include "platform/NamedEvent.h"
#include "platform/NamedMutex.h"
#include "platform/SharedMapping.h"
#include "platform/WaitableTimer.h"
#include "recorder/RecorderNames.h"
#include "recorder/RequestLog.h"

namespace sorvik::test {
namespace {

using namespace sorvik::sim;
using platform::NamedEvent;
using platform::WaitStatus;

std::unique_ptr<NamedEvent> Event(std::string_view name) {
  auto ev = NamedEvent::CreateOrOpen(name);
  EXPECT_NE(ev, nullptr) << name;
  return ev;
}

// A request as a client makes it: set the event, wait for the recorder's reset.
bool Request(std::string_view event) {
  auto ev = Event(event);
  return ev && ev->Set() && WaitFor([&] { return !ev->IsSet(); });
}

std::vector<RequestRecord> LogOf(ChildProcess& proc) {
  const size_t before = proc.OutputLines().size();
  std::vector<RequestRecord> out;
  if (!proc.Command("log", "ok log")) return out;
  const auto lines = proc.OutputLines();
  for (size_t i = before; i < lines.size(); ++i) {
    if (auto r = ParseRequestLine(lines[i])) out.push_back(*r);
  }
  return out;
}

struct LevelCase {
  uint32_t level;
  bool secondTof;
  int peaks;
  std::set<std::string> acquisitionMappings;  // besides descriptor and peak table
};

void PrintTo(const LevelCase& c, std::ostream* os) {
  *os << "ProcessingLevel " << c.level << ", SecondTof " << c.secondTof << ", NbrPeaks " << c.peaks;
}

std::vector<std::string> Args(const LevelCase& c) {
  return {"--rate=0",
          "--NbrSamples=300",
          "--NbrSegments=3",
          "--NbrBufs=4",
          "--NbrWrites=2",
          "--NbrPeaks=" + std::to_string(c.peaks),
          "--ProcessingLevel=" + std::to_string(c.level),
          std::string("--SecondTof=") + (c.secondTof ? "1" : "0")};
}

class StandInLevels : public ::testing::TestWithParam<LevelCase> {};

// Starting an acquisition through the start request publishes exactly the
// mappings the level, second spectrum and peak count call for, with the
// synthetic data at their places; stop clears the state; quit removes every
// mapping.
TEST_P(StandInLevels, PublishesTheMappingsOfItsLevel) {
  const LevelCase& c = GetParam();
  ChildProcess proc(BinPath("sorvikrec-standin"), Args(c));
  ASSERT_TRUE(proc.Started());
  ASSERT_TRUE(proc.WaitForLine("ok ready"));

  auto present = Event(kPresentEvent);
  auto active = Event(kActiveEvent);
  auto mapped = Event(kMappedEvent);
  EXPECT_TRUE(present->IsSet());
  EXPECT_FALSE(active->IsSet());

  ASSERT_TRUE(Request(kStartEvent));
  EXPECT_TRUE(mapped->IsSet());
  EXPECT_TRUE(active->IsSet());

  std::set<std::string> events;
  for (auto e : kAllEvents) events.emplace(e);
  EXPECT_EQ(NamespaceObjects("ev"), events);
  EXPECT_EQ(NamespaceObjects("mx"),
            (std::set<std::string>{std::string(kDescriptorMutex), std::string(kMapBuffersMutex)}));
  EXPECT_EQ(NamespaceObjects("tm"), (std::set<std::string>{std::string(kSetDio4Timer), std::string(kResetDio4Timer)}));
  std::set<std::string> mappings = c.acquisitionMappings;
  mappings.emplace(kDescriptorMapping);
  if (c.peaks > 0) mappings.emplace(kPeakTableMapping);
  EXPECT_EQ(NamespaceObjects("map"), mappings);

  // Five buffers into four: buffer 0 holds the fifth, of the second write.
  ASSERT_TRUE(proc.Command("publish 5", "ok publish 5"));
  const auto d = ReadSharedDescriptor();
  ASSERT_TRUE(d);
  EXPECT_EQ(d->ProcessingLevel, c.level);
  EXPECT_EQ(d->SecondTof != 0, c.secondTof);
  EXPECT_EQ(d->NbrPeaks, c.peaks);
  EXPECT_EQ(d->TotalBufsProcessed, 5);
  EXPECT_EQ(d->iBuf, 0);
  EXPECT_EQ(d->iWrite, 1);
  EXPECT_STRNE(d->CurrentDataFileName, "");
  {
    SCOPED_TRACE("published data");
    ExpectPublishedData(*d, 5);
  }
  // The peaks sit where the descriptor's calibration puts their masses.
  if (c.level >= 4 && c.peaks > 0) {
    auto buffer = MapReadOnly(ArrayIndexMappingName(kTofArrayMapping, 2));
    ASSERT_NE(buffer, nullptr);
    const float* v = static_cast<const float*>(buffer->view());
    const double mass = SyntheticPeak(0).mass;
    const long centre = std::lround(d->p[0] * std::sqrt(mass) + d->p[1]);
    ASSERT_GT(centre, 2);
    ASSERT_LT(centre, 300 - 2);
    EXPECT_GT(v[centre], v[centre - 1]);
    EXPECT_GT(v[centre], v[centre + 1]);
    EXPECT_GT(v[centre - 1], v[centre - 2] + 5.0f);
  }

  ASSERT_TRUE(Request(kStopEvent));
  EXPECT_FALSE(active->IsSet());
  EXPECT_FALSE(mapped->IsSet());
  EXPECT_TRUE(present->IsSet());

  const auto log = LogOf(proc);
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].event, kStartEvent);
  EXPECT_EQ(log[1].event, kStopEvent);

  ASSERT_TRUE(proc.Command("quit", "ok quit"));
  EXPECT_EQ(proc.Wait(), 0);
  EXPECT_FALSE(present->IsSet());
  EXPECT_TRUE(NamespaceObjects("map").empty());
}

std::set<std::string> C(std::string_view base, int bufs) {
  std::set<std::string> out{std::string(base)};
  for (int b = 0; b < bufs; ++b) out.insert(ArrayIndexMappingName(base, b));
  return out;
}

std::set<std::string> Join(std::initializer_list<std::set<std::string>> parts) {
  std::set<std::string> out;
  for (const auto& p : parts) out.insert(p.begin(), p.end());
  return out;
}

const std::string kTimes(kBufTimesMapping), kSum(kSumSpectrumMapping), kSum2(kSumSpectrum2Mapping),
    kP3(kPeakDataMapping), kP3b(kPeakData2Mapping);

INSTANTIATE_TEST_SUITE_P(
    Levels, StandInLevels,
    ::testing::Values(LevelCase{0, true, 2, {}}, LevelCase{1, true, 2, {kTimes}},
                      LevelCase{2, false, 2, {kTimes, kSum}}, LevelCase{2, true, 0, {kTimes, kSum, kSum2}},
                      LevelCase{3, false, 2, {kTimes, kSum, kP3}}, LevelCase{3, true, 0, {kTimes, kSum, kSum2}},
                      LevelCase{3, true, 1, {kTimes, kSum, kSum2, kP3, kP3b}},
                      LevelCase{4, false, 0, Join({{kTimes, kSum}, C(kTofArrayMapping, 4)})},
                      LevelCase{
                          4, true, 3,
                          Join({{kTimes, kSum, kSum2, kP3, kP3b}, C(kTofArrayMapping, 4), C(kTofArray2Mapping, 4)})}),
    [](const ::testing::TestParamInfo<LevelCase>& testInfo) {
      const LevelCase& c = testInfo.param;
      return "Level" + std::to_string(c.level) + (c.secondTof ? "SecondTof" : "") + "Peaks" + std::to_string(c.peaks);
    });

// A close request ends the program: its event is reset, presence clears, the
// acquisition stops and no mapping stays behind.
TEST(StandInProcess, CloseRequestEndsTheProgram) {
  ChildProcess proc(BinPath("sorvikrec-standin"), {"--rate=0", "--start"});
  ASSERT_TRUE(proc.WaitForLine("ok ready"));
  auto present = Event(kPresentEvent);
  auto active = Event(kActiveEvent);
  EXPECT_TRUE(active->IsSet());
  ASSERT_TRUE(Request(kCloseEvent));
  EXPECT_TRUE(proc.WaitForLine("closed"));
  EXPECT_EQ(proc.Wait(), 0);
  EXPECT_FALSE(present->IsSet());
  EXPECT_FALSE(active->IsSet());
  EXPECT_TRUE(NamespaceObjects("map").empty());
}

// Started with --clean, the stand-in first removes what an earlier run of
// the namespace left: a stale close request would otherwise end it at once.
TEST(StandInProcess, CleanRemovesStaleObjects) {
  ASSERT_NE(platform::SharedMapping::Create(ArrayIndexMappingName(kTofArrayMapping, 7), 64), nullptr);
  ASSERT_TRUE(Event(kCloseEvent)->Set());
  ChildProcess proc(BinPath("sorvikrec-standin"), {"--rate=0", "--clean"});
  ASSERT_TRUE(proc.WaitForLine("ok ready"));
  EXPECT_EQ(NamespaceObjects("map").count(ArrayIndexMappingName(kTofArrayMapping, 7)), 0u);
  EXPECT_TRUE(proc.Command("status", "ok status present=1"));
  ASSERT_TRUE(proc.Command("quit", "ok quit"));
  EXPECT_EQ(proc.Wait(), 0);
  EXPECT_TRUE(NamespaceObjects("map").empty());
}

// The namespace's objects that process `pid` has mapped.
int MappedBy(pid_t pid) {
  const std::string maps = ReadFile("/proc/" + std::to_string(pid) + "/maps");
  const std::string mark = "/dev/shm/" + TestNamespace();
  int n = 0;
  for (size_t at = maps.find(mark); at != std::string::npos; at = maps.find(mark, at + 1)) ++n;
  return n;
}

// --clean removes only what no running process holds: a client that waits
// for the recorder from before its start (sorvik-status, through SorvikDll)
// keeps its objects and sees the recorder that --clean --start started. It
// used to lose them and never see that recorder.
TEST(StandInProcess, CleanLeavesTheObjectsOfRunningClients) {
  ChildProcess client(BinPath("sorvik-status"), {"--wait", "60000"});
  ASSERT_TRUE(client.Started());
  ASSERT_TRUE(WaitFor([&] { return MappedBy(client.pid()) > 0; }, kMustComeWait));
  ChildProcess recorder(BinPath("sorvikrec-standin"), {"--rate=0", "--clean", "--start"});
  ASSERT_TRUE(recorder.WaitForLine("ok ready", kMustComeWait));
  EXPECT_TRUE(client.WaitForLine("Recorder running: yes", kMustComeWait).has_value());
  EXPECT_EQ(client.Wait(std::chrono::seconds(60)), 0);
  ASSERT_TRUE(recorder.Command("quit", "ok quit"));
  EXPECT_EQ(recorder.Wait(), 0);
}

// A stand-in killed in the middle of an acquisition leaves its events set and
// its mappings behind, and a client may set a request for it afterwards. Its
// successor serves none of that: it starts with every event clear (the
// pending request is not served from the mailbox it has just wiped) and
// without the old mappings, holds the life sign with the next start count
// (which its buffer times carry), and a third stand-in cannot start beside it.
TEST(StandInProcess, SuccessorOfAKilledStandInStartsClean) {
  auto first =
      std::make_unique<ChildProcess>(BinPath("sorvikrec-standin"), std::vector<std::string>{"--rate=0", "--start"});
  ASSERT_TRUE(first->WaitForLine("ok ready"));
  ASSERT_TRUE(first->Command("publish 2", "ok publish"));
  auto times = MapReadOnly(kBufTimesMapping);
  ASSERT_NE(times, nullptr);
  EXPECT_EQ(static_cast<const double*>(times->view())[0], SyntheticBufTime(0, 1));
  times.reset();
  first->Kill(SIGKILL);
  ASSERT_TRUE(first->Wait().has_value());
  first.reset();

  auto active = Event(kActiveEvent);
  auto mapped = Event(kMappedEvent);
  auto pending = Event(kAddLogEntryEvent);
  EXPECT_TRUE(active->IsSet() && mapped->IsSet()) << "left as the killed stand-in had them";
  ASSERT_TRUE(pending->Set());
  EXPECT_EQ(NamespaceObjects("map").count(std::string(kBufTimesMapping)), 1u);

  ChildProcess second(BinPath("sorvikrec-standin"), {"--rate=0"});
  ASSERT_TRUE(second.WaitForLine("ok ready"));
  EXPECT_FALSE(pending->IsSet());
  EXPECT_FALSE(active->IsSet());
  EXPECT_FALSE(mapped->IsSet());
  EXPECT_EQ(NamespaceObjects("map").count(std::string(kBufTimesMapping)), 0u);
  EXPECT_EQ(NamespaceObjects("map").count(ArrayIndexMappingName(kTofArrayMapping, 0)), 0u);
  // A request made now is served; the one left pending never was.
  ASSERT_TRUE(Request(kSaveIniFileEvent));
  const auto log = LogOf(second);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].event, kSaveIniFileEvent);

  ChildProcess third(BinPath("sorvikrec-standin"), {"--rate=0"});
  EXPECT_TRUE(third.WaitForLine("err ready another recorder runs in this namespace"));
  EXPECT_EQ(third.Wait(), 1);

  ASSERT_TRUE(second.Command("start", "ok start"));
  ASSERT_TRUE(second.Command("publish 1", "ok publish"));
  times = MapReadOnly(kBufTimesMapping);
  ASSERT_NE(times, nullptr);
  EXPECT_EQ(static_cast<const double*>(times->view())[0], SyntheticBufTime(0, 2));
  EXPECT_EQ(SyntheticStartOfBufTime(SyntheticBufTime(0, 2)), 2u);
}

// "restart <event> <n>": the n-th set of the event from then on is not
// served; the recorder ends as a killed one would (it never clears the
// presence or the set, a mutex it holds is abandoned) and the program runs
// again in place, as a recorder started right after: a new life of the
// sign, every event cleared (the set too, which so looks served), a fresh
// log, and "ok ready" again on the same pipes.
TEST(StandInProcess, RestartKnobRestartsAtTheChosenSet) {
  ChildProcess proc(BinPath("sorvikrec-standin"), {"--rate=0"});
  ASSERT_TRUE(proc.WaitForLine("ok ready"));
  auto sign = platform::LifeSign::Watch(kLifeSign);
  ASSERT_NE(sign, nullptr);
  const uint64_t firstLife = sign->LiveStart();
  ASSERT_NE(firstLife, 0u);

  ASSERT_TRUE(proc.Command("restart SaveInifileEvent 2", "ok restart SORVIKSaveInifileEvent 2"));
  ASSERT_TRUE(Request(kSaveIniFileEvent));
  ASSERT_EQ(LogOf(proc).size(), 1u);
  ASSERT_TRUE(proc.Command("hold descriptor 600000", "ok hold"));
  auto save = Event(kSaveIniFileEvent);
  auto present = Event(kPresentEvent);
  ASSERT_TRUE(save->Set());
  ASSERT_TRUE(proc.WaitForLine("ok ready"));
  EXPECT_EQ(sign->LiveStart(), firstLife + 1);
  EXPECT_FALSE(save->IsSet());
  EXPECT_TRUE(present->IsSet());
  EXPECT_TRUE(LogOf(proc).empty()) << "the set that restarted it was never served";
  // The old life's hold ended with it; the new one took the mutex as
  // abandoned and made it whole.
  auto descriptor = platform::NamedMutex::CreateOrOpen(kDescriptorMutex);
  ASSERT_NE(descriptor, nullptr);
  EXPECT_EQ(descriptor->Lock(5000), WaitStatus::kSignalled);
  ASSERT_TRUE(descriptor->Unlock());

  // Once only: the next sets are served.
  ASSERT_TRUE(Request(kSaveIniFileEvent));
  ASSERT_TRUE(Request(kSaveIniFileEvent));
  EXPECT_EQ(LogOf(proc).size(), 2u);
  EXPECT_EQ(sign->LiveStart(), firstLife + 1);
  ASSERT_TRUE(proc.Command("restart SaveInifileEvent 0", "ok restart"));
  ASSERT_TRUE(proc.Command("quit", "ok quit"));
  EXPECT_EQ(proc.Wait(), 0);
}

// A stand-in that dies while it holds the descriptor mutex leaves a mutex
// the next waiter gets as abandoned; one that dies without it, a plain one.
TEST(StandInProcess, CrashWhileHoldingTheDescriptorMutexAbandonsIt) {
  struct Case {
    const char* command;
    WaitStatus first;
  };
  for (const Case& c : {Case{"crash hold", WaitStatus::kAbandoned}, Case{"crash", WaitStatus::kSignalled}}) {
    SCOPED_TRACE(c.command);
    ChildProcess proc(BinPath("sorvikrec-standin"), {"--rate=0"});
    ASSERT_TRUE(proc.WaitForLine("ok ready"));
    ASSERT_TRUE(proc.WriteLine(c.command));
    EXPECT_EQ(proc.Wait(), 128 + SIGABRT);
    auto mutex = platform::NamedMutex::CreateOrOpen(kDescriptorMutex);
    ASSERT_NE(mutex, nullptr);
    EXPECT_EQ(mutex->Lock(5000), c.first);
    ASSERT_TRUE(mutex->Unlock());
    EXPECT_EQ(mutex->Lock(5000), WaitStatus::kSignalled);
    ASSERT_TRUE(mutex->Unlock());
  }
}

// Knobs through commands: a request left set is served once and logged; a
// held mutex shuts clients out until the stand-in lets it go; the due times
// clients give the timers are reported.
TEST(StandInProcess, KnobsAndObservations) {
  ChildProcess proc(BinPath("sorvikrec-standin"), {"--rate=0"});
  ASSERT_TRUE(proc.WaitForLine("ok ready"));

  ASSERT_TRUE(proc.Command("noreset StartDataAquisition", "ok noreset SORVIKStartDataAquisition on"));
  auto start = Event(kStartEvent);
  ASSERT_TRUE(start->Set());
  ASSERT_TRUE(WaitFor([&] { return LogOf(proc).size() == 1; }));
  EXPECT_TRUE(start->IsSet()) << "left set";
  // The client gives up and resets it; a new request is served again.
  ASSERT_TRUE(start->Reset());
  ASSERT_TRUE(proc.Command("noreset StartDataAquisition off", "ok noreset"));
  ASSERT_TRUE(proc.Command("stop", "ok stop"));
  ASSERT_TRUE(Request(kStartEvent));
  const auto log = LogOf(proc);
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1].event, kStartEvent);

  ASSERT_TRUE(proc.Command("hold descriptor 60000", "ok hold " + std::string(kDescriptorMutex)));
  auto mutex = platform::NamedMutex::CreateOrOpen(kDescriptorMutex);
  EXPECT_EQ(mutex->Lock(20), WaitStatus::kTimeout);

  auto reset = platform::WaitableTimer::Open(kResetDio4Timer);
  auto set = platform::WaitableTimer::Open(kSetDio4Timer);
  ASSERT_TRUE(reset && set);
  ASSERT_TRUE(reset->Set(-30000));
  ASSERT_TRUE(WaitFor([&] {
    const size_t before = proc.OutputLines().size();
    proc.Command("timers", "ok timers");
    const auto lines = proc.OutputLines();
    for (size_t i = before; i < lines.size(); ++i) {
      if (lines[i] == "timer SORVIKResetDio4Pulse -30000 1") return true;
    }
    return false;
  }));

  // Quitting lets the held mutex go; it was released, not abandoned.
  ASSERT_TRUE(proc.Command("quit", "ok quit"));
  EXPECT_EQ(proc.Wait(), 0);
  const auto lines = proc.OutputLines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "released " + std::string(kDescriptorMutex)), lines.end());
  EXPECT_EQ(mutex->Lock(5000), WaitStatus::kSignalled);
  mutex->Unlock();
}

}  // namespace
}  // namespace sorvik::test
