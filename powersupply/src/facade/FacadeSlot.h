// FacadeSlot: the one place where the power-supply facade of a process
// lives, and its connect/disconnect protocol.
//
// The library context owns one slot and hands it to the exports through
// ExportFacadeSlot() (declared here, defined by the library that owns the
// slot, so this folder never reaches back up). Four kinds of caller meet
// here:
//   - the connect and disconnect exports run Connect() and Disconnect(),
//     which set the request fields (target, connect request, connect
//     failed) and poll the outcome; they never take the facade lock;
//   - the update thread calls Service() once per cycle, which follows the
//     request and services the facade; the steps that wait for the device
//     (making and connecting a facade, and disconnecting and destroying it
//     when the request is withdrawn) it hands to the slot's own worker
//     thread, one at a time, so its cycle never waits for the device; and
//     Teardown() when the context goes away;
//   - an export that reads or sets what the facade knows holds a
//     FacadeSlot::Use from its first look at the facade to its last use of
//     it; nothing under it waits for the device;
//   - an export that makes a device request (a command: initialise, shut
//     down, ion mode, filament, network management, set files) holds a
//     FacadeSlot::Command: commands run one at a time, keep the facade
//     alive, and wait for the device without the facade lock, so the other
//     exports and the servicing round go on meanwhile. A command waits for
//     the one before it at most CommandLimits::waitMs, and at most
//     CommandLimits::waiting of them wait at once; one that cannot start is
//     busy() and its export answers at once, so a device that holds its
//     answers never gathers a queue of callers;
//   - the library's clean-up calls CancelCommands() before it waits for the
//     exports in flight: the running command's request is cut short and the
//     waiting and later commands find no facade.
//
//   FacadeSlot::Use use(*ExportFacadeSlot());
//   if (!use || !use->connected()) return QxError;
//   ... read or set through use-> ...
//
// Taking a facade down while a command runs on it cancels the command's
// request (it ends within about a second) and waits, on the worker, for the
// command's end before the facade is disconnected.
//
// Thread-safety: every public function may be called from any thread. The
// request fields are guarded by a lock of their own (the flags are atomic
// for readers). The facade lock guards the facade pointer and the facade's
// own state (its value map, filament, link pointer). Lock order: the
// facade lock, then the worker's lock, the request lock and any lock of the
// device clients, never the other way round; the command lock (which
// guards only the command queue's counts and the running command's facade)
// comes last of all: no other lock is taken while it is held, and it is
// never held while a command runs. No step waits for the device while it
// holds the facade lock, the request lock or the worker's lock.
#ifndef SORVIK_POWERSUPPLY_FACADE_SLOT_H_
#define SORVIK_POWERSUPPLY_FACADE_SLOT_H_

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "facade/VmuRc.h"

namespace sorvik::powersupply {

class FacadeSlot {
  // What a command found when it asked to run.
  enum class Admission { kStarted, kBusy, kCancelled };

 public:
  // How long and how many commands may wait for the one that runs.
  struct CommandLimits {
    // About one device request's time-out: a command later than that would
    // answer only after its caller's own time-out.
    uint32_t waitMs = 5000;
    // Each waiting caller holds a thread (a worker of the web service,
    // which has at least 130): a few wait, later ones are refused.
    int waiting = 8;
  };

  // Starts the worker thread; throws std::system_error when it cannot.
  FacadeSlot();
  explicit FacadeSlot(CommandLimits limits);
  FacadeSlot(const FacadeSlot&) = delete;
  FacadeSlot& operator=(const FacadeSlot&) = delete;
  // Runs Teardown(), then ends the worker thread.
  ~FacadeSlot();

  // An export's hold on the facade: the facade lock, taken for the
  // lifetime of the object. get() is the facade, or null when there is none,
  // and also when CancelCommands() came while it waited for the lock (an
  // older device's command holds it throughout): the export then answers at
  // once as without a link.
  class Use {
   public:
    explicit Use(FacadeSlot& slot);
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;
    VmuRc* get() const { return facade_; }
    VmuRc* operator->() const { return facade_; }
    explicit operator bool() const { return facade_ != nullptr; }

   private:
    std::unique_lock<std::timed_mutex> lock_;
    VmuRc* facade_ = nullptr;
  };

  // An export's command on the facade: the slot's one running command for
  // the lifetime of the object, and a share of the facade, which stays
  // alive (and linked) until the object goes. get() is null when there is
  // no facade, when the command is busy() (it did not start: see
  // CommandLimits), and after CancelCommands(). The device call runs
  // without the facade lock; a step that reads or writes the facade's own
  // state takes it with LockState().
  // For the older device, whose commands only post a message and whose
  // link state the update thread's pump changes, the facade lock is held
  // throughout.
  class Command {
   public:
    explicit Command(FacadeSlot& slot);
    Command(const Command&) = delete;
    Command& operator=(const Command&) = delete;
    // Lets go of the facade, then of the running place.
    ~Command();
    VmuRc* get() const { return facade_.get(); }
    VmuRc* operator->() const { return facade_.get(); }
    explicit operator bool() const { return facade_ != nullptr; }
    // Not started: CommandLimits::waiting others were waiting already, or
    // the running one did not end within CommandLimits::waitMs.
    bool busy() const { return admission_ == Admission::kBusy; }
    // The facade lock (a no-op hold when the command holds it throughout).
    std::unique_lock<std::timed_mutex> LockState() const;

   private:
    FacadeSlot& slot_;
    Admission admission_;
    std::unique_lock<std::timed_mutex> facadeLock_;  // the older device only
    std::shared_ptr<VmuRc> facade_;
  };

  // Ends the slot's commands for good: the running one's device request
  // ends as failed within about a second (an older device's posts are
  // dropped), the waiting ones return at once and later ones start with no
  // facade, and exports waiting for the facade lock answer at once. For the
  // library's clean-up, which destroys the slot afterwards. Any thread;
  // never waits for the device.
  void CancelCommands();
  // Commands waiting for the running one now (tests).
  int WaitingCommands();

  // The connect export's hand-shake: claims the target (see ClaimConnect)
  // and waits, in 200 ms steps up to about 5000 ms, until it is linked or
  // the connect failed. QxSuccess when linked to `host` and
  // `connectionType`; QxError otherwise, after the refusal line when
  // another target is linked or asked for.
  int32_t Connect(const std::string& host, uint32_t connectionType);
  // The disconnect export's hand-shake: withdraws the request and waits,
  // in 200 ms steps up to 5000 ms, until the link is down. QxSuccess when
  // it is, QxError otherwise.
  int32_t Disconnect();

  // Request fields. SetTarget() comes before the request is set; the update
  // thread reads the target only once it has seen the request.
  void SetTarget(const std::string& host, uint32_t connectionType);
  std::string Host() const;
  uint32_t ConnectionType() const;
  void SetConnectRequest(bool request);
  bool ConnectRequest() const { return connectRequest_; }
  bool ConnectFailed() const { return connectFailed_; }
  // The result of the last connect; cleared when the facade is disconnected.
  bool Connected() const { return connected_; }

  // What a connect export's request found, in one step over the request
  // fields.
  enum class Claim {
    kStarted,  // nothing linked or asked for: the request is set for the target
    kPending,  // a request for this target is under way
    kLinked,   // linked to this target
    kOther,    // linked to, or asked for, another target
  };
  // Sets the target and the request (clearing ConnectFailed()) unless a
  // link is up or asked for; then tells whether it is this target's. With
  // kOther, `*otherHost` and `*otherType` name the other target. A claim of
  // the linked target withdraws a disconnect request that the update thread
  // has not begun to act on (kLinked), and renews the request while it
  // takes the link down (kPending: the link comes up again after).
  Claim ClaimConnect(const std::string& host, uint32_t connectionType, std::string* otherHost, uint32_t* otherType);
  // Connected() to exactly this host and type word, and not being taken
  // down.
  bool LinkedTo(const std::string& host, uint32_t connectionType) const;

  // One round of the update thread; it never waits for the device. An
  // export holding the facade lock makes it skip the round. While the
  // worker is busy with a connect or a drop, no other is begun. A facade
  // whose request was withdrawn is unpublished and handed to the worker,
  // which cancels a command's request on it and, once that command has
  // ended, disconnects and destroys it; then Connected() becomes false.
  // With the request set and no facade, the worker makes a facade from the
  // target and connects it without any lock (exports find no facade
  // meanwhile): on success it is published and Connected() becomes true; on
  // failure (an exception included, which is logged) ConnectFailed() is
  // set, the request is cleared and the facade destroyed. A request
  // withdrawn or aimed elsewhere during the connect makes it discard that
  // facade. A published facade is serviced once.
  // REQUIRES: called by one thread only (the update thread).
  void Service();

  // Waits for the worker's connect or drop in flight (a connect's requests
  // end at their time-outs), then disconnects and destroys a remaining
  // facade on the calling thread, clears Connected() and the target's host.
  // Called when the library context goes away, after its thread has ended.
  // REQUIRES: Service() is not called meanwhile.
  void Teardown();

 private:
  // What a connect was asked for: the target and the request it belongs to.
  struct Target {
    std::string host;
    uint32_t connectionType = 0;
    uint64_t generation = 0;
  };

  // Takes the running place, waiting within the limits; kStarted when it
  // is this caller's (End it with EndCommand()).
  Admission BeginCommand();
  void EndCommand();
  // Waits until no command runs. REQUIRES: the running one's request is
  // cancelled, so it ends soon.
  void WaitForCommandEnd();

  const CommandLimits limits_;
  std::mutex commandMutex_;
  std::condition_variable commandCv_;
  bool commandRunning_ = false;     // guarded by commandMutex_
  int commandsWaiting_ = 0;         // guarded by commandMutex_
  bool commandsCancelled_ = false;  // guarded by commandMutex_
  // The running command's facade (guarded by commandMutex_), for
  // CancelCommands(), which must not wait for the facade lock.
  std::shared_ptr<VmuRc> runningFacade_;

  std::timed_mutex facadeMutex_;
  std::shared_ptr<VmuRc> facade_;
  // CancelCommands() came (commandsCancelled_, for the exports' Use).
  std::atomic<bool> cancelled_{false};

  Target CurrentTarget() const;
  // Makes and connects a facade for `target` without any lock, then (under
  // the facade lock) publishes it when it connected and is still wanted.
  // Runs on the worker.
  void ConnectAndPublish(const Target& target);
  // Whether the facade is to be taken down (no request); if so, marks it as
  // going down in the same step, so no claim takes it for linked.
  bool BeginDrop();
  // Cancels a command's request on `facade`, waits for the command's end,
  // then disconnects and destroys the facade, holding no lock meanwhile.
  // REQUIRES: not holding the facade lock; `facade` is no longer published.
  void Drop(std::shared_ptr<VmuRc> facade);
  // Drop(), then the link counts as down (Connected() false). Runs on the
  // worker.
  void DropAndEnd(std::shared_ptr<VmuRc> facade);

  // The worker: runs one step at a time that Hand() gave it.
  void WorkerLoop();
  // REQUIRES: !Working().
  void Hand(std::function<void()> step);
  bool Working();
  void WaitForWorker();

  std::mutex workerMutex_;
  std::condition_variable workerCv_;
  std::function<void()> step_;  // handed, not yet begun
  bool working_ = false;        // a step is handed or running
  bool stopWorker_ = false;
  std::thread worker_;

  // Written under targetMutex_ (read without it where one flag is enough).
  std::atomic<bool> connectRequest_{false};
  std::atomic<bool> connected_{false};
  std::atomic<bool> connectFailed_{false};
  mutable std::mutex targetMutex_;
  std::string host_;
  uint32_t connectionType_ = 0;
  // Counts the requests, so a connect knows whether it is still the one
  // asked for.
  uint64_t generation_ = 0;
  // The update thread is taking the facade down (guarded by targetMutex_).
  bool dropping_ = false;
};

// The slot of the library's facade for an export: the library is
// initialised on first use; an export that comes while the library is
// being cleaned up waits for the clean-up's end. Null when the library
// cannot initialise. Defined by the library that owns the slot.
FacadeSlot* ExportFacadeSlot();
// ExportFacadeSlot() that never waits for a clean-up: null while one runs
// (the link is going), so the export answers at once as without a link.
FacadeSlot* ExportFacadeSlotNow();

}  // namespace sorvik::powersupply

#endif  // SORVIK_POWERSUPPLY_FACADE_SLOT_H_
