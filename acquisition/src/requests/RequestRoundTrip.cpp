/*
 * Carries a client request to the recorder and back. A caller admits the request and opens a
 * session that fixes the recorder's life count and, unless told not to, takes the RC mutex. It
 * then writes the shared mailbox under the descriptor mutex, sets the request's named event and
 * polls until the recorder resets it. One polling engine serves several orders, with limits
 * measured against the adjustable API time-out. Counted exchanges record what they would leave
 * owed before each hand-shake, and Begin pays any such debt through Settle before a new request
 * touches the mailbox. Conclude runs last and turns a result into QxRecorderNotRunning once the
 * recorder has changed under the session.
 */
#include "requests/RequestRoundTrip.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <mutex>
#include <utility>

#include "QxRetVal.h"
#include "link/Library.h"
#include "link/RecorderMutexWait.h"
#include "platform/Debug.h"
#include "platform/Time.h"

namespace sorvik::acquisition {
namespace {

// Atomic, so that a setter on one thread and a request on another never race.
std::atomic<int32_t> g_apiTimeout{kDefaultApiTimeoutMs};

// Lets PollSleep skip the observer mutex on every sleep while no observer is installed.
std::atomic<bool> g_hasObserver{false};
// Allocated once and never deleted, so the mutex and the observer outlive static destruction and
// stay usable during process teardown.
std::mutex& ObserverMutex() {
  static std::mutex* mu = new std::mutex();
  return *mu;
}
PollSleepObserver& Observer() {
  static PollSleepObserver* observer = new PollSleepObserver();
  return *observer;
}

// Result of one probe: still waiting, answered, or an error from the wait itself.
enum class Probe { kPending, kServed, kFailed };

// elapsed counts only the slept steps, not probe time, and starts from *elapsedMs, so callers can
// carry time across calls. In sleep-first order the limit is tested before a served probe is
// honoured: with stepMs 5 and a limit of 12 under kExceeds, a probe served at 15 ms still yields
// kTimedOut.
PollOutcome RunPoll(const std::function<Probe()>& probe, const PollSpec& spec, uint32_t* elapsedMs,
                    const PollStop& stop = nullptr) {
  uint32_t elapsed = elapsedMs != nullptr ? *elapsedMs : 0;
  auto finish = [&](PollOutcome outcome) {
    if (elapsedMs != nullptr) *elapsedMs = elapsed;
    return outcome;
  };
  // Every order other than sleep-first runs the test-first loop below. It probes at 0, 5 and 10
  // ms, then times out after the sleep to 15 without probing again.
  if (spec.order == PollSpec::Order::kSleepFirst) {
    for (;;) {
      if (stop && stop()) return finish(PollOutcome::kTimedOut);
      PollSleep(spec.stepMs);
      elapsed += spec.stepMs;
      const Probe p = probe();
      if (p == Probe::kFailed) return finish(PollOutcome::kFailed);
      if (spec.Past(elapsed)) return finish(PollOutcome::kTimedOut);
      if (p == Probe::kServed) return finish(PollOutcome::kServed);
    }
  }
  for (;;) {
    const Probe p = probe();
    if (p == Probe::kServed) return finish(PollOutcome::kServed);
    if (p == Probe::kFailed) return finish(PollOutcome::kFailed);
    if (stop && stop()) return finish(PollOutcome::kTimedOut);
    PollSleep(spec.stepMs);
    elapsed += spec.stepMs;
    if (spec.Past(elapsed)) return finish(PollOutcome::kTimedOut);
  }
}

// The recorder answers by resetting the event. Still signalled means pending, a zero wait that
// times out means served, and anything else is a failure.
Probe TestEvent(platform::NamedEvent& event) {
  switch (event.Wait(0)) {
    case platform::WaitStatus::kSignalled:
      return Probe::kPending;
    case platform::WaitStatus::kTimeout:
      return Probe::kServed;
    default:
      return Probe::kFailed;
  }
}

}  // namespace

int32_t ApiTimeout() { return g_apiTimeout.load(); }

// Values below 1, including 0 and negatives, become 1 ms.
void SetApiTimeout(int32_t ms) { g_apiTimeout.store(ms < 1 ? 1 : ms); }

// Multiplies in 64 bits and clamps between kLateAnswerFloorMs and UINT32_MAX-1, so a huge API
// time-out cannot overflow the 32-bit result.
uint32_t LateAnswerLimitMs() {
  return static_cast<uint32_t>(
      std::clamp<int64_t>(kLateAnswerFactor * ApiTimeout(), kLateAnswerFloorMs, int64_t{UINT32_MAX} - 1));
}

// A fixedLimitMs of 0 means the current API time-out, read at each call, so SetApiTimeout during a
// poll moves its limit.
uint32_t PollSpec::Limit() const { return fixedLimitMs != 0 ? fixedLimitMs : static_cast<uint32_t>(ApiTimeout()); }

// With a limit of 100, elapsed 100 is past only when compare is not kExceeds; elapsed 101 is past
// either way.
bool PollSpec::Past(uint32_t elapsedMs) const {
  const uint32_t limit = Limit();
  return compare == Compare::kExceeds ? elapsedMs > limit : elapsedMs >= limit;
}

// Swaps under the mutex and returns the previous observer so a caller can restore it. Installing
// an empty function clears the flag.
PollSleepObserver SetPollSleepObserver(PollSleepObserver observer) {
  std::lock_guard<std::mutex> lock(ObserverMutex());
  PollSleepObserver previous = std::exchange(Observer(), std::move(observer));
  g_hasObserver.store(static_cast<bool>(Observer()));
  return previous;
}

// Copies the observer under the lock and calls it outside, so an observer may itself call
// SetPollSleepObserver. The real sleep follows either way.
void PollSleep(uint32_t ms) {
  if (g_hasObserver.load()) {
    PollSleepObserver observer;
    {
      std::lock_guard<std::mutex> lock(ObserverMutex());
      observer = Observer();
    }
    if (observer) observer(ms);
  }
  platform::Sleep(ms);
}

// kNone reports served without looking at the event. kWaitThenSleep counts tick time rather than
// slept steps, and unsigned subtraction keeps elapsed right across a tick-counter wrap.
PollOutcome PollEvent(platform::NamedEvent& event, const PollSpec& spec, uint32_t* elapsedMs, const PollStop& stop) {
  if (spec.order == PollSpec::Order::kNone) return PollOutcome::kServed;
  if (spec.order != PollSpec::Order::kWaitThenSleep) {
    return RunPoll([&event] { return TestEvent(event); }, spec, elapsedMs, stop);
  }
  // The event is waited on while set, so a reset shows only once a whole
  // wait has expired.
  const uint32_t start = platform::TickCount();
  auto finish = [&](PollOutcome outcome) {
    if (elapsedMs != nullptr) *elapsedMs = platform::TickCount() - start;
    return outcome;
  };
  for (;;) {
    const platform::WaitStatus w = event.Wait(spec.waitMs);
    // A full wait in which the event was never set means the recorder reset it: served.
    if (w == platform::WaitStatus::kTimeout) return finish(PollOutcome::kServed);
    if (w != platform::WaitStatus::kSignalled) return finish(PollOutcome::kFailed);
    if (stop && stop()) return finish(PollOutcome::kTimedOut);
    PollSleep(spec.stepMs);
    if (spec.Past(platform::TickCount() - start)) return finish(PollOutcome::kTimedOut);
  }
}

// Polls a predicate instead of an event. The two event-specific orders fall back to test-first,
// and no stop check applies.
PollOutcome PollUntil(const std::function<bool()>& served, const PollSpec& spec, uint32_t* elapsedMs) {
  PollSpec plain = spec;
  if (plain.order == PollSpec::Order::kWaitThenSleep || plain.order == PollSpec::Order::kNone) {
    plain.order = PollSpec::Order::kTestFirst;
  }
  return RunPoll([&served] { return served() ? Probe::kServed : Probe::kPending; }, plain, elapsedMs);
}

// ---------------------------------------------------------------------------

RequestSession::RequestSession(UpdateThread& context) : context_(context) {}

// Unlocks only a mutex this session acquired, through Begin or LockRc.
RequestSession::~RequestSession() {
  if (rcHeld_) {
    if (platform::NamedMutex* rc = TheNamedObjects().RcMutex()) rc->Unlock();
  }
}

// Takes the RC mutex with a plain bounded wait, without watching the recorder or settling debts. A
// later Begin then only settles.
bool RequestSession::LockRc() {
  if (rcHeld_) return true;
  platform::NamedMutex* rc = TheNamedObjects().RcMutex();
  rcHeld_ = rc != nullptr && platform::Acquired(rc->Lock(kRcMutexWaitMs));
  return rcHeld_;
}

// Fixes the session's recorder on the first call; 0 means no recorder runs and is retried on the
// next call. The cancellation state is saved with it so Cancelled can see a later change.
int32_t RequestSession::Watch() {
  if (life_ == 0) {
    life_ = context_.LiveRecorderStart();
    cancelledAtBegin_ = RecorderWaitsCancelled();
  }
  return life_ != 0 ? QxSuccess : QxRecorderNotRunning;
}

// Order matters. The recorder life is fixed first, then the RC mutex is taken while that recorder
// lives, and only then are owed hand-shakes paid, since the owed record is touched only under the
// RC mutex.
int32_t RequestSession::Begin(EventId event) {
  if (Watch() != QxSuccess) return QxRecorderNotRunning;
  if (!rcHeld_) {
    platform::NamedMutex* rc = TheNamedObjects().RcMutex();
    // A missing RC mutex is reported as a time-out, not an error.
    if (rc == nullptr) return QxTimeout;
    switch (LockWhileRecorderLives(context_, life_, *rc, kRcMutexWaitMs)) {
      case RecorderMutexWait::kHeld:
        rcHeld_ = true;
        break;
      case RecorderMutexWait::kRecorderGone:
        return QxRecorderNotRunning;
      default:
        return QxTimeout;
    }
  }
  return Settle(event);
}

int32_t RequestSession::Open(const HandshakeSpec& handshake) {
  const int32_t status = Begin(handshake.event);
  if (status != QxSuccess) return status;
  return TheNamedObjects().Event(handshake.event) != nullptr ? QxSuccess : QxError;
}

int32_t RequestSession::Exchange(const std::function<void(SharedMemoryDescriptor&)>& write,
                                 const HandshakeSpec& handshake) {
  if (!WithMailbox(write)) return QxError;
  return Handshake(handshake);
}

// Returns false without calling fn in three cases: the view or descriptor mutex is missing, the
// mailbox belongs to another recorder life (which also marks the session), or
// LockWhileRecorderLives does not hold the lock within the API time-out. The release object
// unlocks after fn returns.
bool RequestSession::WithMailbox(const std::function<void(SharedMemoryDescriptor&)>& fn) {
  UpdateThread::DescriptorView view(context_);
  platform::NamedMutex* mu = TheNamedObjects().DescriptorMutex();
  if (!view || mu == nullptr) return false;
  if (life_ != 0 && view.life() != life_) {
    recorderChanged_ = true;
    return false;
  }
  // An unwatched session (life 0) watches the mailbox's own life while locking.
  const uint64_t life = life_ != 0 ? life_ : view.life();
  if (LockWhileRecorderLives(context_, life, *mu, static_cast<uint32_t>(ApiTimeout())) != RecorderMutexWait::kHeld) {
    return false;
  }
  platform::NamedMutexRelease release(mu);
  fn(*view.get());
  return true;
}

// Cancellation is a change of the flag since Watch, not its value.
bool RequestSession::Cancelled() const { return RecorderWaitsCancelled() != cancelledAtBegin_; }

// A session that never watched counts as the same recorder. Once a change is seen,
// recorderChanged_ sticks.
bool RequestSession::SameRecorder() {
  if (life_ == 0 || context_.LiveRecorderStart() == life_) return true;
  recorderChanged_ = true;
  return false;
}

// Sets the event, then waits either on a served predicate or for the event's reset. Only the event
// path marks eventHandshakes_, which makes Conclude recheck the recorder. Its stop check ends the
// poll early when the recorder changes or the caller cancels.
int32_t RequestSession::Handshake(const HandshakeSpec& spec, uint32_t* elapsedMs) {
  platform::NamedEvent* event = TheNamedObjects().Event(spec.event);
  if (event == nullptr || !event->Set()) return QxError;
  PollOutcome outcome;
  bool gone = false;
  if (spec.served) {
    // The answer is the recorder's state, which its end answers too.
    outcome = PollUntil([&] { return spec.served(context_); }, spec.poll, elapsedMs);
  } else {
    eventHandshakes_ = true;
    bool cancelled = false;
    // A reset seen once the session's recorder is gone is the new
    // recorder's clearing of every event (or a dying one's), no answer.
    outcome = PollEvent(*event, spec.poll, elapsedMs, [&] {
      // Assigns and returns true in one step, which ends the poll.
      if (!SameRecorder()) return gone = true;
      return cancelled = Cancelled();
    });
    if (gone) return QxRecorderNotRunning;
    // A cancelled poll takes the time-out path, with its messages and optional reset.
    if (cancelled) outcome = PollOutcome::kTimedOut;
  }
  switch (outcome) {
    case PollOutcome::kServed:
      // Even a reset seen in time is refused if the recorder changed, since a new recorder clears
      // every event.
      return SameRecorder() ? QxSuccess : QxRecorderNotRunning;
    case PollOutcome::kFailed:
      return QxError;
    case PollOutcome::kTimedOut:
      break;
  }
  if (spec.timeoutText != nullptr) platform::DebugOutput(spec.timeoutText);
  if (!spec.timeoutSecondLine.empty()) platform::DebugOutput(spec.timeoutSecondLine);
  if (spec.resetOnTimeout) event->Reset();
  return QxTimeout;
}

// Writes the debt before setting the event, marked pending with a deadline of now plus the poll
// limit plus the late-answer limit. With a limit of 5000 and a late limit of 20000, neverAfterMs
// is now+25000. Reset on time-out is turned off so a pending answer keeps its event set.
int32_t RequestSession::CountedHandshake(const HandshakeSpec& spec, const Owing& owing, uint32_t* elapsedMs) {
  Owed owed;
  owed.event = spec.event;
  owed.recorder = life_;
  owed.pending = true;
  owed.neverAfterMs = MonotonicMs() + spec.poll.Limit() + LateAnswerLimitMs();
  owed.due = owing.due;
  owed.countCap = owing.countCap;
  owed.fill = owing.fill;
  WriteOwed(owed);
  // An answer that may still come must find its event set, so that nobody
  // sends the next hand-shake before it: never reset here.
  HandshakeSpec kept = spec;
  kept.resetOnTimeout = false;
  const int32_t status = Handshake(kept, elapsedMs);
  if (status == QxRecorderNotRunning) {
    ClearOwed();
  } else if (status == QxSuccess) {
    // On success with nothing more due, the record goes; otherwise it stays with pending cleared.
    // After a time-out or error the pending record is left for Settle.
    if (owing.due == 0 && owing.countCap == 0) {
      ClearOwed();
    } else {
      owed.pending = false;
      WriteOwed(owed);
    }
  }
  return status;
}

int32_t RequestSession::CountedExchange(const std::function<void(SharedMemoryDescriptor&)>& write,
                                        const HandshakeSpec& spec, const Owing& owing) {
  if (!WithMailbox(write)) return QxError;
  return CountedHandshake(spec, owing);
}

// Replaces what is due once the caller knows how many items remain. With no record nothing is
// written, and 0 or fewer clears it.
void RequestSession::OweItems(int64_t items) {
  std::optional<Owed> owed = ReadOwed();
  if (!owed) return;
  if (items <= 0) {
    ClearOwed();
    return;
  }
  owed->pending = false;
  owed->due = items;
  owed->countCap = 0;
  WriteOwed(*owed);
}

// Overrides status only for a watched session. A recorder change already seen, or any event
// hand-shake whose recorder has since changed, gives QxRecorderNotRunning.
int32_t RequestSession::Conclude(int32_t status) {
  if (life_ == 0) return status;
  if (recorderChanged_) return QxRecorderNotRunning;
  return eventHandshakes_ && !SameRecorder() ? QxRecorderNotRunning : status;
}

// Waits in slices of at most 20 ms, rechecking the recorder and cancellation between them. For ms
// 50, if each slice runs in full, the slices are 20, 20 and 10, then a final 0 that only tests
// before kTimeout.
RequestSession::Await RequestSession::AwaitReset(platform::NamedEvent& event, uint64_t ms) {
  // Short slices: a recorder that dies, or a clean-up, must not wait out
  // the whole wait.
  constexpr uint64_t kSliceMs = 20;
  const uint64_t start = MonotonicMs();
  for (;;) {
    const uint64_t waited = MonotonicMs() - start;
    const uint64_t slice = waited >= ms ? 0 : std::min(kSliceMs, ms - waited);
    const platform::WaitStatus w = event.WaitForReset(static_cast<uint32_t>(slice));
    if (w == platform::WaitStatus::kSignalled) return SameRecorder() ? Await::kAnswered : Await::kRecorderGone;
    if (!SameRecorder()) return Await::kRecorderGone;
    // A wait error and a cancellation both end as kCancelled.
    if (w != platform::WaitStatus::kTimeout || Cancelled()) return Await::kCancelled;
    if (slice == 0) return Await::kTimeout;
  }
}

// Loops until nothing is owed. Each pass awaits a pending answer, reads the count if capped, then
// sends one blank hand-shake, recording the new state before each Set so a process that ends
// part-way leaves an accurate debt.
int32_t RequestSession::Settle(EventId event) {
  const uint64_t begun = MonotonicMs();
  // One hand-shake's time-out for all of it, so that paying never holds
  // this request much longer than its own exchange would.
  const uint64_t budget = static_cast<uint64_t>(ApiTimeout());
  for (;;) {
    std::optional<Owed> owed = ReadOwed();
    if (!owed) return QxSuccess;
    platform::NamedEvent* owedEvent = TheNamedObjects().Event(owed->event);
    // Owed to a recorder that is gone: the new one counts from nothing.
    if (owed->recorder != life_ || owedEvent == nullptr) {
      ClearOwed();
      return QxSuccess;
    }
    const uint64_t now = MonotonicMs();
    const uint64_t spent = now - begun;
    if (owed->pending) {
      // Another kind of request only has to keep clear of an answer that
      // may still come; one that has not come for so long is taken as never
      // coming. The same kind cannot begin before it.
      const bool sameKind = owed->event == event;
      // A different kind past the deadline proceeds at once and leaves the record for later.
      if (!sameKind && now >= owed->neverAfterMs) return QxSuccess;
      uint64_t wait = budget > spent ? budget - spent : 0;
      // A different kind waits no longer than the deadline; the same kind may use the whole
      // remaining budget.
      if (!sameKind) wait = std::min(wait, owed->neverAfterMs - now);
      switch (AwaitReset(*owedEvent, wait)) {
        case Await::kAnswered:
          break;
        case Await::kRecorderGone:
          ClearOwed();
          return QxRecorderNotRunning;
        case Await::kCancelled:
          return QxTimeout;
        case Await::kTimeout:
          // Running out counts as success only for another kind whose deadline has now passed.
          return !sameKind && MonotonicMs() >= owed->neverAfterMs ? QxSuccess : QxTimeout;
      }
      owed->pending = false;
    }
    // The answer carries the remaining count in AttributeInt. With countCap 64, a count of 3 makes
    // due 3, while 0, a negative or 65 makes it 0. A mailbox that cannot be had leaves count at 0.
    if (owed->countCap > 0) {
      int32_t count = 0;
      WithMailbox([&](SharedMemoryDescriptor& d) { count = d.AttributeInt; });
      owed->due = count > 0 && count <= owed->countCap ? count : 0;
      owed->countCap = 0;
    }
    if (owed->due <= 0) {
      ClearOwed();
      return QxSuccess;
    }
    // Progress so far is saved, so the next request continues where this one stopped.
    if (MonotonicMs() - begun >= budget || Cancelled()) {
      WriteOwed(*owed);
      return QxTimeout;
    }
    // One hand-shake still due, its item blank, its answer dropped. A
    // mailbox that cannot be had still gets its hand-shake, so the recorder
    // stays in step.
    WithMailbox([&](SharedMemoryDescriptor& d) { WriteOwedFill(d, owed->fill); });
    // Recorded as pending before Set; the next pass awaits its reset.
    owed->due -= 1;
    owed->pending = true;
    owed->neverAfterMs = MonotonicMs() + static_cast<uint64_t>(ApiTimeout()) + LateAnswerLimitMs();
    WriteOwed(*owed);
    if (!owedEvent->Set()) return QxError;
  }
}

// ---------------------------------------------------------------------------

int32_t AdmitRequest(StateRule rule, UpdateThread** context) {
  // context is written only on success.
  UpdateThread* ctx = EnsureInitialized();
  if (ctx == nullptr || !ctx->CheckRecorderPresent()) return QxRecorderNotRunning;
  switch (rule) {
    case StateRule::kNone:
      break;
    case StateRule::kRefuseWhileActive:
      if (ctx->CheckRecorderPresent() && ctx->CheckAcquisitionActive()) return QxAcquisitionActive;
      break;
    case StateRule::kRequireActive:
      if (!(ctx->CheckRecorderPresent() && ctx->CheckAcquisitionActive())) return QxAcquisitionInactive;
      break;
  }
  *context = ctx;
  return QxSuccess;
}

// Steps run in a fixed order: admission, the optional check, the session start, a confirmed event
// handle, the optional write, the hand-shake, the optional read, and Conclude. Failures before the
// session, and a write's own error code, are returned unchanged.
int32_t RunRequest(const RequestSpec& spec) {
  UpdateThread* ctx = nullptr;
  int32_t status = AdmitRequest(spec.state, &ctx);
  if (status != QxSuccess) return status;
  if (spec.check) {
    status = spec.check(*ctx);
    if (status != QxSuccess) return status;
  }

  RequestSession session(*ctx);
  // Without the RC mutex no owed hand-shakes are paid; only the recorder's life is fixed.
  status = spec.useRcMutex ? session.Begin(spec.handshake.event) : session.Watch();
  if (status != QxSuccess) return status;
  // An empty handle would read as served; nothing is written for it.
  if (TheNamedObjects().Event(spec.handshake.event) == nullptr) return QxError;

  if (spec.write) {
    int32_t writeStatus = QxError;
    if (!session.WithMailbox([&](SharedMemoryDescriptor& d) { writeStatus = spec.write(d); })) {
      return session.Conclude(QxError);
    }
    if (writeStatus != QxSuccess) return writeStatus;
  }

  status = session.Handshake(spec.handshake);
  if (status != QxSuccess || !spec.read) return session.Conclude(status);

  int32_t result = QxError;
  // read receives nullptr when the mailbox cannot be had, and must still produce a result.
  if (!session.WithMailbox([&](SharedMemoryDescriptor& d) { result = spec.read(&d); })) result = spec.read(nullptr);
  return session.Conclude(result);
}

// Copies at most size-1 characters and always terminates: with size 8 and text "abcdefghij", 7
// characters plus a NUL. size must be at least 1 and text non-null.
void CopyField(char* field, size_t size, const char* text) {
  const size_t n = strnlen(text, size - 1);
  std::memcpy(field, text, n);
  field[n] = '\0';
}

// strnlen stops at maxChars+1, so an overlong string is never scanned past that. With maxChars 3,
// "abc" fits, while "abcd" gives 4 and fails.
bool FitsField(const char* text, size_t maxChars) { return text != nullptr && strnlen(text, maxChars + 1) <= maxChars; }

}  // namespace sorvik::acquisition
