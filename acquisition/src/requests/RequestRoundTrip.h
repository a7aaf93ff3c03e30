// The request round trip: how SorvikDll asks the recorder to do something.
//
// A request sets one named event; the recorder serves it and resets the
// event, which the library polls. Requests that carry data first take the
// cross-process RC mutex ("SorvikDll_MapBuffers_Mutex", 1000 ms), write their
// fields into the descriptor's mailbox under the descriptor mutex (waited for
// ApiTimeout), set the event, poll it, and read the reply back under the
// descriptor mutex. The RC mutex keeps requests of all client processes from
// interleaving in the mailbox.
//
// Three layers, for requests of any shape:
//   - PollEvent / PollUntil: one wait for the recorder, with a step, a limit
//     and the order of sleeping and testing (PollSpec);
//   - RequestSession: the RC mutex, mailbox access and one Handshake per
//     exchange, for requests with several hand-shakes;
//   - RunRequest: the whole round trip of a single-hand-shake request,
//     described by a RequestSpec (state refusal, argument check, fields to
//     write, event, poll, time-out text, reset or not, read-back).
//
// What every request gets from the engine: fields that could not be written (no
// descriptor view, descriptor mutex not had) stop the request with QxError
// before its event is set; an empty event handle, a failed set or a failed
// zero-time test gives QxError instead of reading as served; a request that
// takes the RC mutex first pays what earlier exchanges owe the recorder
// (OwedHandshakes.h); and a request whose recorder ended or was replaced
// while it ran answers QxRecorderNotRunning, never what the new recorder's
// clearing of every event would seem to say. The clean-up cancels the
// waits of the requests in flight.
//
// Thread-safety: every function may be called from any thread. A
// RequestSession belongs to one thread. ApiTimeout is one process-wide value.
#ifndef SORVIK_ACQUISITION_REQUEST_ROUND_TRIP_H_
#define SORVIK_ACQUISITION_REQUEST_ROUND_TRIP_H_

#include <cstdint>
#include <functional>
#include <string>

#include "SorvikRecords.h"
#include "link/NamedObjects.h"
#include "link/UpdateThread.h"
#include "requests/OwedHandshakes.h"

namespace sorvik::acquisition {

inline constexpr int32_t kDefaultApiTimeoutMs = 500;
inline constexpr uint32_t kRcMutexWaitMs = 1000;
// A hand-shake of a counted exchange that the recorder has not answered
// within this many API time-outs after its own limit, and at least
// kLateAnswerFloorMs, is taken as never answered: requests of other kinds
// no longer wait for it (its debt stays recorded, OwedHandshakes.h). At the
// default time-out that is 10 s, the longest any request gives the recorder
// (the automatic set-up); the floor keeps a short API time-out from giving
// up on a recorder that is merely busy.
inline constexpr int64_t kLateAnswerFactor = 20;
inline constexpr int64_t kLateAnswerFloorMs = 2000;

// The API time-out in ms (initially 500; kept for the life of the process).
int32_t ApiTimeout();
// Stores `ms`; values below 1 become 1.
void SetApiTimeout(int32_t ms);
// kLateAnswerFactor x ApiTimeout(), at least kLateAnswerFloorMs, at most
// UINT32_MAX - 1.
uint32_t LateAnswerLimitMs();

// How one wait for the recorder runs. Elapsed time counts only the sleep
// steps (except kWaitThenSleep, which measures ticks).
struct PollSpec {
  enum class Order {
    // Test; while still pending: sleep a step, count it, and give up once
    // the count is past the limit (without testing again).
    kTestFirst,
    // Sleep a step, count it, test; past the limit gives up even when that
    // pass found the request served.
    kSleepFirst,
    // Wait on the event for waitMs; still set: sleep a step and give up once
    // the ticks since the start are past the limit; a wait that times out
    // (the event was reset) means served. Events only.
    kWaitThenSleep,
    // Set the event and return at once.
    kNone,
  };
  enum class Compare {
    kExceeds,  // past the limit when elapsed > limit
    kReaches,  // past the limit when elapsed >= limit
  };
  Order order = Order::kTestFirst;
  uint32_t stepMs = 5;
  // The limit in ms; 0 means ApiTimeout() at the time of the poll.
  uint32_t fixedLimitMs = 0;
  Compare compare = Compare::kExceeds;
  uint32_t waitMs = 0;  // kWaitThenSleep only

  uint32_t Limit() const;
  bool Past(uint32_t elapsedMs) const;
};

// The poll families.
// Most requests: 5 ms steps, more than ApiTimeout.
inline constexpr PollSpec kPoll5{PollSpec::Order::kTestFirst, 5, 0, PollSpec::Compare::kExceeds, 0};
// Continue: 10 ms steps, up to ApiTimeout.
inline constexpr PollSpec kPoll10Reaches{PollSpec::Order::kTestFirst, 10, 0, PollSpec::Compare::kReaches, 0};
// On-demand calibration, keep-file-open: 1 ms sleeps, more than ApiTimeout.
inline constexpr PollSpec kPoll1SleepFirst{PollSpec::Order::kSleepFirst, 1, 0, PollSpec::Compare::kExceeds, 0};
// Digitiser initialisation and automatic set-up: 50 ms, fixed limits.
inline constexpr PollSpec kPollInitializeDaq{PollSpec::Order::kSleepFirst, 50, 8000, PollSpec::Compare::kExceeds, 0};
inline constexpr PollSpec kPollAutoSetupDaq{PollSpec::Order::kSleepFirst, 50, 10000, PollSpec::Compare::kExceeds, 0};
// Start: 100 ms waits, 5 ms sleeps, more than ApiTimeout of ticks.
inline constexpr PollSpec kPollStart{PollSpec::Order::kWaitThenSleep, 5, 0, PollSpec::Compare::kExceeds, 100};
// Stop (the acquisition state): 5 ms, up to ApiTimeout.
inline constexpr PollSpec kPoll5Reaches{PollSpec::Order::kTestFirst, 5, 0, PollSpec::Compare::kReaches, 0};
inline constexpr PollSpec kNoPoll{PollSpec::Order::kNone, 0, 0, PollSpec::Compare::kExceeds, 0};

enum class PollOutcome {
  kServed,
  kTimedOut,
  kFailed,  // the event could not be tested
};

// Asked before each sleep of a poll; true ends the poll at once as
// kTimedOut (the caller knows why).
using PollStop = std::function<bool()>;

// Polls `event` until it is found reset, as `spec` says. `elapsedMs`, when
// given, is the running count to start from and receives the count at the
// end, so several hand-shakes can share one budget.
PollOutcome PollEvent(platform::NamedEvent& event, const PollSpec& spec, uint32_t* elapsedMs = nullptr,
                      const PollStop& stop = nullptr);
// The same with a condition instead of an event (kWaitThenSleep and kNone
// count as kTestFirst). `served` runs on the calling thread.
PollOutcome PollUntil(const std::function<bool()>& served, const PollSpec& spec, uint32_t* elapsedMs = nullptr);

// Test seam: `observer` (empty: none) is called with the step before each
// poll sleep, on the polling thread. Returns the previous observer.
using PollSleepObserver = std::function<void(uint32_t stepMs)>;
PollSleepObserver SetPollSleepObserver(PollSleepObserver observer);
// Sleeps one poll step of `ms` (seen by the observer). For polls outside
// the engine.
void PollSleep(uint32_t ms);

// One hand-shake: set `event`, poll it (or poll `served` instead, for
// requests that follow the recorder's state); on a time-out log
// `timeoutText` (when not null) and then `timeoutSecondLine` (when not
// empty), and reset the event when `resetOnTimeout`.
struct HandshakeSpec {
  EventId event = EventId::kStartDataAquisition;
  PollSpec poll = kPoll5;
  const char* timeoutText = nullptr;
  std::string timeoutSecondLine;
  bool resetOnTimeout = false;
  std::function<bool(UpdateThread&)> served;
};

// One request's use of the mailbox on the caller's thread: the RC mutex, the
// fields under the descriptor mutex, the hand-shakes. Holds the RC mutex from
// LockRc() or Begin() until destruction.
//
// A session belongs to one life of the recorder, the one alive when it
// began (Begin(), Watch()): a hand-shake that finds its event reset when
// that recorder has ended or was replaced (a new recorder clears every
// event as it starts) is no answer, a mailbox of another life is not
// written or read, and Conclude() turns the request's result into
// QxRecorderNotRunning.
class RequestSession {
 public:
  explicit RequestSession(UpdateThread& context);
  RequestSession(const RequestSession&) = delete;
  RequestSession& operator=(const RequestSession&) = delete;
  // Releases the RC mutex if this session holds it.
  ~RequestSession();

  // Takes the RC mutex, waiting at most 1000 ms. Returns whether it is held.
  // For a request that sends nothing; one that writes the mailbox or sets
  // an event uses Begin().
  bool LockRc();
  bool HoldsRc() const { return rcHeld_; }

  // Begins a request on `event`: takes the RC mutex (at most 1000 ms, and
  // no longer than the recorder runs), then pays what an exchange of any
  // process left owed to the recorder (OwedHandshakes.h): it waits for an
  // answer still to come and sends the hand-shakes still due, all of it in
  // at most ApiTimeout() (what is left stays owed for the next request). An
  // answer owed on another event that has not come within
  // LateAnswerLimitMs() of its hand-shake is not waited for. Returns QxSuccess when the mailbox is
  // this request's; QxTimeout when the RC mutex was not had, or the debt
  // could not be paid in time or the waits were cancelled (nothing of this
  // request sent; what is still owed stays recorded); QxRecorderNotRunning
  // when no recorder runs, or it ended or was replaced meanwhile.
  int32_t Begin(EventId event);
  // Follows the recorder alive now without the RC mutex (requests that take
  // none). QxRecorderNotRunning when none runs.
  int32_t Watch();

  // Begin() for an exchange of several hand-shakes on `handshake`'s event,
  // and makes sure the event handle exists (QxError when it is empty, as it
  // would read as served). Returns QxSuccess when the exchange may begin;
  // nothing is written before.
  int32_t Open(const HandshakeSpec& handshake);
  // One step of an exchange: `write` fills the mailbox (QxError when it
  // cannot be had; the event is then not set), then Handshake().
  int32_t Exchange(const std::function<void(SharedMemoryDescriptor&)>& write, const HandshakeSpec& handshake);

  // Runs `fn` on the shared descriptor under the descriptor mutex (waited
  // for ApiTimeout), on the view the update thread holds now. Returns false,
  // fn not run, when there is no view, the view is of another life of the
  // recorder than the session's, or the mutex was not had (the mutex is
  // never waited for without a view).
  bool WithMailbox(const std::function<void(SharedMemoryDescriptor&)>& fn);

  // Sets the event and polls it. Returns QxSuccess when served, QxTimeout on
  // a time-out (logged and reset as `spec` says) or when the waits were
  // cancelled (CancelRecorderWaits), QxRecorderNotRunning when the session's
  // recorder ended or was replaced during the poll, QxError when the event
  // handle is empty or the event cannot be set or tested.
  int32_t Handshake(const HandshakeSpec& spec, uint32_t* elapsedMs = nullptr);

  // Counted exchanges (OwedHandshakes.h): before each hand-shake the session
  // records what is owed if the call goes no further; a time-out leaves the
  // event set and the debt recorded, whatever `spec` says, for the next
  // request of any process to pay.
  struct Owing {
    // Hand-shakes still due after this one.
    int64_t due = 0;
    // When above 0: the count in this hand-shake's answer is the number due
    // (items beyond countCap are not followed); see OweItems().
    int32_t countCap = 0;
    OwedFill fill = OwedFill::kNone;
  };
  // Handshake() of a counted exchange. Once its answer came and nothing is
  // due after it, nothing is owed.
  int32_t CountedHandshake(const HandshakeSpec& spec, const Owing& owing, uint32_t* elapsedMs = nullptr);
  // Exchange() of a counted exchange.
  int32_t CountedExchange(const std::function<void(SharedMemoryDescriptor&)>& write, const HandshakeSpec& spec,
                          const Owing& owing);
  // After the answer that carried the count: `items` hand-shakes are owed
  // now (0: nothing, also for a count the exchange does not follow).
  void OweItems(int64_t items);

  // The status the request answers: `status`, or QxRecorderNotRunning when
  // it made a hand-shake on an event and the recorder it began with has
  // ended or was replaced since (its answers may be the new recorder's
  // clearing of every event, or what a dying recorder left).
  int32_t Conclude(int32_t status);

  UpdateThread& context() { return context_; }

 private:
  enum class Await { kAnswered, kTimeout, kCancelled, kRecorderGone };
  // Waits up to `ms` for `event` to be reset, in slices between which the
  // recorder's life and the cancellation of waits are tested.
  Await AwaitReset(platform::NamedEvent& event, uint64_t ms);
  // Pays the recorded debt (Begin()).
  int32_t Settle(EventId event);
  bool Cancelled() const;
  bool SameRecorder();

  UpdateThread& context_;
  bool rcHeld_ = false;
  // The recorder's life-sign start when the session began (0: not yet).
  uint64_t life_ = 0;
  uint64_t cancelledAtBegin_ = 0;
  bool eventHandshakes_ = false;
  bool recorderChanged_ = false;
};

// What a request requires of the acquisition state before anything is sent.
enum class StateRule {
  kNone,
  kRefuseWhileActive,  // set-up changes: QxAcquisitionActive while one runs
  kRequireActive,      // acts on a running acquisition: QxAcquisitionInactive unless one runs
};

// Initialises the library if needed and runs the presence test and the state
// rule. Returns QxSuccess with *context set when the request may go on; else
// QxRecorderNotRunning (no recorder, or no context), QxAcquisitionActive or
// QxAcquisitionInactive.
int32_t AdmitRequest(StateRule rule, UpdateThread** context);

// A request with one hand-shake, described as data: RunRequest() admits it,
// checks it, takes the RC mutex, writes its fields, sets and polls its event
// and reads the reply, in that order.
struct RequestSpec {
  StateRule state = StateRule::kNone;
  // Runs after the state rule: returns QxSuccess to go on, else the status to
  // return. May act (unmap buffers, ...). Optional.
  std::function<int32_t(UpdateThread&)> check;
  bool useRcMutex = true;
  // Writes the fields under the descriptor mutex: returns QxSuccess to go on,
  // else the status to return without setting the event. Optional; when given
  // and the mailbox cannot be had the request stops with QxError.
  std::function<int32_t(SharedMemoryDescriptor&)> write;
  HandshakeSpec handshake{};
  // Reads the reply: called with the descriptor under its mutex, or with null
  // when the mailbox could not be had; returns the request's result. Optional
  // (the result is then QxSuccess).
  std::function<int32_t(const SharedMemoryDescriptor*)> read;
};

// Runs the round trip and returns its status. The RC mutex (when used) is
// released before returning.
int32_t RunRequest(const RequestSpec& spec);

// Copies `text` into the text field `field` of `size` bytes, NUL-terminated.
// REQUIRES: strlen(text) < size.
void CopyField(char* field, size_t size, const char* text);
// True when `text` is not null and holds at most `maxChars` characters.
bool FitsField(const char* text, size_t maxChars);

}  // namespace sorvik::acquisition

#endif  // SORVIK_ACQUISITION_REQUEST_ROUND_TRIP_H_
