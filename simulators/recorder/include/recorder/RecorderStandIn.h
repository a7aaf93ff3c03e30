// A stand-in for the recorder SorvikRec: a real peer of the acquisition
// interface, speaking the recorder's side of the exchange through the
// platform layer only.
//
// Open() refuses to start beside a live recorder of the namespace (one that
// holds the life sign "SORVIKSorvikRecorderLifeSign", platform/LifeSign.h).
// It creates or opens every named event and the two named mutexes, clears
// every event (a request left pending for a killed predecessor is not this
// recorder's to serve, nor is its state), removes the acquisition mappings
// a predecessor left and writes its own descriptor (reusing the object a
// killed predecessor left). Only then it takes the life sign, which it
// holds until Close() and which dies with the process however it ends, so
// clients can tell a live recorder from the objects a killed one left and
// find nothing of the old life under the new sign. Last it creates the
// peak table and the two waitable timers, starts the dispatcher thread and
// sets the presence event. The
// dispatcher watches every request event; for each one it finds set (after
// a stall, or instead a restart, due at it: StallAt, RestartAt) it runs the
// request's handler (which reads and writes the descriptor under the
// descriptor mutex), appends a record to the request log, and then resets
// the event, unless a knob says to leave it set or to reset it late. While
// an acquisition runs, the dispatcher fills one buffer per tick of the
// buffer rate with the synthetic data of SyntheticData.h.
//
// Start (request or StartAcquisition): creates the acquisition mappings that
// ProcessingLevel, SecondTof and NbrPeaks call for, then sets the mapped
// event, then the active event. Stop clears the active and mapped events.
// A close request stops, resets its event, clears presence and ends the
// dispatcher; the owner then calls Close(). Close() unlinks every mapping
// the stand-in made; events and mutexes stay (clients may hold them).
//
// Thread-safety: every public function may be called from any thread while
// the dispatcher runs. Handlers run on the dispatcher thread, one at a time.
// Lock order: the stand-in's acquisition lock before the descriptor mutex;
// so a function given to WithDescriptor must not call StartAcquisition,
// StopAcquisition, PublishBuffers, SetDimensions or Close.
#ifndef SORVIK_SIMULATORS_RECORDER_RECORDER_STAND_IN_H_
#define SORVIK_SIMULATORS_RECORDER_RECORDER_STAND_IN_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "SorvikRecords.h"
#include "platform/LifeSign.h"
#include "platform/NamedEvent.h"
#include "platform/NamedMutex.h"
#include "platform/SharedMapping.h"
#include "platform/WaitableTimer.h"
#include "recorder/RecorderConfig.h"
#include "recorder/RequestLog.h"
#include "recorder/SyntheticData.h"

namespace sorvik::sim {

class AcquisitionBuffers;
class RecorderStandIn;

// What a request handler works with. Lives for one request on the
// dispatcher thread.
class RequestContext {
 public:
  RequestContext(RecorderStandIn& recorder, RequestRecord& record);
  RequestContext(const RequestContext&) = delete;
  RequestContext& operator=(const RequestContext&) = delete;

  // Full name of the request's event.
  const std::string& event() const;
  RecorderStandIn& recorder() { return recorder_; }

  // Runs `fn` on the shared descriptor while holding the descriptor mutex.
  // Returns false (fn not run) when the mutex could not be had in time.
  bool WithDescriptor(const std::function<void(SharedMemoryDescriptor&)>& fn);

  // Adds a field the request carried to its log record.
  void Note(std::string name, std::string value);
  // Adds descriptor field `name` (DescriptorFields syntax) as it is in `d`.
  void NoteField(const SharedMemoryDescriptor& d, std::string_view name);

  // Leaves the event set after this request (as a recorder that does not
  // finish it would).
  void LeaveSet() { leaveSet_ = true; }
  bool leaveSet() const { return leaveSet_; }

  // Runs `action` once the event has been reset (at once when the event is
  // left set): for replies that must follow the reset.
  void AfterReset(std::function<void()> action) { afterReset_.push_back(std::move(action)); }
  std::vector<std::function<void()>> TakeAfterReset() { return std::move(afterReset_); }

 private:
  RecorderStandIn& recorder_;
  RequestRecord& record_;
  bool leaveSet_ = false;
  std::vector<std::function<void()>> afterReset_;
};

using RequestHandler = std::function<void(RequestContext&)>;

// How the dispatcher ends a served request.
enum class ResetMode {
  kNormal,  // reset at once
  kNever,   // leave set; not served again while it stays set and the mode stays
  kLate,    // reset after a delay
};

// One observed set of a waitable timer.
struct TimerRecord {
  std::string timer;
  int64_t dueTime100ns = 0;
  // The timer's set count when observed; a jump of more than 1 means sets
  // came faster than the dispatcher looked (only the last due time is kept).
  uint64_t setCount = 0;
};

class RecorderStandIn {
 public:
  // Receives the stand-in's unsolicited lines ("closed", "released <mutex>").
  // Called from the stand-in's threads.
  using Notify = std::function<void(const std::string&)>;

  static constexpr uint32_t kDescriptorWaitMs = 5000;

  explicit RecorderStandIn(RecorderConfig config, Notify notify = {});
  RecorderStandIn(const RecorderStandIn&) = delete;
  RecorderStandIn& operator=(const RecorderStandIn&) = delete;
  // Close()s.
  ~RecorderStandIn();

  // Publishes the named objects and starts serving. Returns false, with the
  // reason in *error and everything made so far released, on failure (bad
  // dimensions, a field preset that does not parse, an object that cannot
  // be made, another recorder alive in the namespace). REQUIRES: not open.
  bool Open(std::string* error = nullptr);
  // Stops serving, ends an acquisition, clears presence and unlinks the
  // mappings made. Safe to call twice.
  void Close();
  bool IsOpen() const { return open_; }

  // The close request was served: presence is clear, requests are no longer
  // served; the owner should Close().
  bool CloseRequested() const { return closeRequested_; }
  bool WaitCloseRequested(std::chrono::milliseconds deadline);

  // --- Acquisition -------------------------------------------------------
  // Creates the acquisition mappings for the current dimensions (unlinking
  // older ones of the same names first), presets the counters, then sets the
  // mapped and the active event. True when an acquisition runs afterwards
  // (also when it ran already). On failure nothing is set.
  bool StartAcquisition(std::string* error = nullptr);
  // Clears the active and mapped events; the mappings stay until the next
  // start or Close. No effect without an acquisition.
  void StopAcquisition();
  bool AcquisitionActive() const;
  // Fills the next `count` buffers now. Returns how many were filled (0
  // without an acquisition or without buffers).
  int PublishBuffers(int count);
  // Buffers filled since the acquisition started.
  int64_t FillCount() const;
  // Changes the dimensions. With an acquisition running, its mappings are
  // made again for the new dimensions and the counters start over (the
  // events stay set); readers keep their old views. False, nothing changed,
  // when the dimensions are invalid; when the new mappings cannot be made,
  // false and the acquisition stops.
  bool SetDimensions(const Dimensions& dims, std::string* error = nullptr);
  RecorderConfig Config() const;
  // Set-up of the running (or last) acquisition's data.
  SyntheticSetup Setup() const;

  // --- Descriptor ----------------------------------------------------------
  // Runs `fn` on the shared descriptor while holding the descriptor mutex
  // (waited for `waitMs`). Returns false (fn not run) when not open or the
  // mutex was not had.
  bool WithDescriptor(const std::function<void(SharedMemoryDescriptor&)>& fn, uint32_t waitMs = kDescriptorWaitMs);
  // A copy of the descriptor, or nullopt as above.
  std::optional<SharedMemoryDescriptor> Descriptor();
  // Sets / reads one field by name (DescriptorFields syntax). Set changes
  // only the record (no mapping is made again). False with a reason on an
  // unknown field, a malformed value or no mutex.
  bool SetDescriptorField(std::string_view name, std::string_view value, std::string* error = nullptr);
  std::optional<std::string> GetDescriptorField(std::string_view name, std::string* error = nullptr);

  // --- Requests ------------------------------------------------------------
  // Installs the handler of the request event `event` (full or short name),
  // replacing the one before; an empty handler serves the request with no
  // action. Events outside kRequestEvents are created and watched too.
  void SetHandler(std::string_view event, RequestHandler handler);
  // How requests of `event` end (kLate uses `delayMs`).
  void SetResetMode(std::string_view event, ResetMode mode, uint32_t delayMs = 0);
  RequestLog& log() { return log_; }
  const RequestLog& log() const { return log_; }
  std::vector<TimerRecord> TimerLog() const;
  // The recorder's end after a close request: ends an acquisition, clears
  // presence, stops serving and notifies "closed". The close handler runs it
  // after its event was reset.
  void EndByCloseRequest();

  // --- Faults ----------------------------------------------------------------
  // Sets (on) or clears any named event of the link. False when not open or
  // the event cannot be made.
  bool SignalEvent(std::string_view event, bool on);
  // Takes the named mutex `name` on a thread of its own (waiting at most
  // `waitMs`) and keeps it `holdMs` ms (or until Close), then releases it and
  // notifies "released <name>". Returns once the mutex is held; false when it
  // could not be had.
  bool HoldMutex(std::string_view name, uint32_t holdMs, uint32_t waitMs = 10000, std::string* error = nullptr);
  // Takes the descriptor mutex on the calling thread and never releases it
  // (for a crash while holding it). False when not had within `waitMs`.
  bool AcquireDescriptorMutex(uint32_t waitMs);
  // Ends the process at once with SIGABRT, writing no core file.
  [[noreturn]] static void Abort();
  // What a restart does: the program sets an action that ends this recorder
  // as a killed one ends (nothing cleared or removed; the operating system
  // drops its life sign and the mutexes it holds) and starts a new one at
  // once. Without an action restarts are refused.
  void OnRestart(std::function<void()> action);
  // Restarts the recorder when the dispatcher finds the `n`-th set of
  // `event` (counted from now), before serving it: the set is left for the
  // new recorder, which clears every event as it starts. 0 withdraws the
  // knob (and a stall of `event`). False when restarts are refused.
  bool RestartAt(std::string_view event, uint32_t n);
  // Stalls the dispatcher, and so the whole recorder's serving, for `ms`
  // when it finds the `n`-th set of `event` (counted from now), before
  // serving it, as a recorder stopped in a debugger or by a long disk stall
  // would; Close() ends a stall. One knob per event: this replaces a
  // restart of `event`; `n` 0 withdraws it.
  void StallAt(std::string_view event, uint32_t n, uint32_t ms);

 private:
  struct WatchedEvent;
  struct Dispatch;

  void DispatchLoop();
  // Logs each start signal, for as long as the dispatcher runs.
  void WatchDioStart();
  void ServeRequest(const std::string& name, platform::NamedEvent* ev, Dispatch& state);
  void PollTimers();
  void TickAcquisition();
  platform::NamedEvent* EventLocked(std::string_view fullName);
  bool StartLocked(std::string* error);
  void StopLocked();
  int PublishLocked(int count);
  bool InitDescriptor(std::string* error);
  bool MakePeakTable(std::string* error);
  void RemovePeakTable();
  void ReleaseAll();
  void NotifyLine(const std::string& line);

  Notify notify_;
  std::atomic<bool> open_{false};
  std::atomic<bool> closeRequested_{false};
  std::atomic<bool> stopDispatcher_{false};

  // Named objects, made by Open and kept until Close / destruction.
  std::unique_ptr<platform::LifeSign> lifeSign_;
  std::unique_ptr<platform::NamedMutex> descriptorMutex_;
  std::unique_ptr<platform::NamedMutex> mapBuffersMutex_;
  mutable std::mutex eventsMu_;
  std::map<std::string, std::unique_ptr<platform::NamedEvent>, std::less<>> events_;
  platform::NamedEvent* present_ = nullptr;
  platform::NamedEvent* active_ = nullptr;
  platform::NamedEvent* mapped_ = nullptr;
  platform::NamedEvent* dataAvailable_ = nullptr;
  std::unique_ptr<platform::WaitableTimer> setDio4Timer_;
  std::unique_ptr<platform::WaitableTimer> resetDio4Timer_;
  std::unique_ptr<platform::SharedMapping> descriptorMapping_;
  SharedMemoryDescriptor* descriptor_ = nullptr;

  // Acquisition state, guarded by acqMu_.
  mutable std::mutex acqMu_;
  RecorderConfig config_;
  std::unique_ptr<AcquisitionBuffers> buffers_;
  std::unique_ptr<platform::SharedMapping> peakTable_;
  bool acquiring_ = false;
  int64_t fills_ = 0;
  int64_t overallFills_ = 0;  // over all acquisitions of this run
  SyntheticSetup setup_;
  std::chrono::steady_clock::time_point nextTick_;
  int dataFileCount_ = 0;

  // Requests: handlers, reset modes and watched events, guarded by knobMu_.
  mutable std::mutex knobMu_;
  std::map<std::string, RequestHandler, std::less<>> handlers_;
  std::map<std::string, std::pair<ResetMode, uint32_t>, std::less<>> resetModes_;
  // Sets still to find of each event before a restart or a stall.
  struct DueKnob {
    uint32_t sets = 0;
    bool restart = false;
    uint32_t stallMs = 0;
  };
  std::map<std::string, DueKnob, std::less<>> due_;
  std::function<void()> restart_;
  std::vector<std::string> watched_;
  RequestLog log_;

  mutable std::mutex timerMu_;
  std::vector<TimerRecord> timerLog_;
  uint64_t setDio4Count_ = 0;
  uint64_t resetDio4Count_ = 0;

  std::mutex closeMu_;
  std::condition_variable closeCv_;

  std::mutex holdMu_;
  std::condition_variable holdCv_;
  bool releaseHolds_ = false;
  std::vector<std::thread> holds_;

  std::thread dispatcher_;
  std::thread dioWatcher_;
};

// Installs the handlers of the requests the stand-in serves (start, stop,
// close, ...). The constructor calls it; each area of requests adds its
// handlers here.
void InstallStandardHandlers(RecorderStandIn& recorder);

}  // namespace sorvik::sim

#endif  // SORVIK_SIMULATORS_RECORDER_RECORDER_STAND_IN_H_
