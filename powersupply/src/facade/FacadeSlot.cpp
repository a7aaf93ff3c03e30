#include "facade/FacadeSlot.h"

#include <chrono>
#include <exception>
#include <utility>

#include "SorvikDll.h"
#include "common/NumberText.h"
#include "platform/Debug.h"
#include "platform/Time.h"

namespace sorvik::powersupply {
namespace {

constexpr uint32_t kWaitStepMs = 200;
constexpr uint32_t kConnectWaitMs = 5000;
constexpr uint32_t kDisconnectWaitMs = 5000;
constexpr uint32_t kOlderDevice = 0;

}  // namespace

FacadeSlot::Use::Use(FacadeSlot& slot) : lock_(slot.facadeMutex_, std::defer_lock) {
  // Waited for in slices: a clean-up must not wait behind an older device's
  // command for exports that will find no link anyway.
  constexpr auto kSlice = std::chrono::milliseconds(10);
  while (!lock_.try_lock_for(kSlice)) {
    if (slot.cancelled_) return;
  }
  facade_ = slot.facade_.get();
}

FacadeSlot::Command::Command(FacadeSlot& slot) : slot_(slot), admission_(slot.BeginCommand()) {
  if (admission_ != Admission::kStarted) return;
  std::unique_lock<std::timed_mutex> lock(slot.facadeMutex_);
  facade_ = slot.facade_;
  if (facade_ && facade_->deviceType() == kOlderDevice) facadeLock_ = std::move(lock);
  std::lock_guard<std::mutex> running(slot.commandMutex_);
  slot.runningFacade_ = facade_;
}

FacadeSlot::Command::~Command() {
  if (admission_ == Admission::kStarted) {
    std::lock_guard<std::mutex> running(slot_.commandMutex_);
    slot_.runningFacade_.reset();
  }
  // The facade goes first, so a drop waiting for this command's end holds
  // the last share.
  facade_.reset();
  if (facadeLock_.owns_lock()) facadeLock_.unlock();
  if (admission_ == Admission::kStarted) slot_.EndCommand();
}

FacadeSlot::Admission FacadeSlot::BeginCommand() {
  std::unique_lock<std::mutex> lock(commandMutex_);
  if (commandsCancelled_) return Admission::kCancelled;
  if (commandRunning_) {
    if (commandsWaiting_ >= limits_.waiting) return Admission::kBusy;
    ++commandsWaiting_;
    const bool free = commandCv_.wait_for(lock, std::chrono::milliseconds(limits_.waitMs),
                                          [this] { return !commandRunning_ || commandsCancelled_; });
    --commandsWaiting_;
    if (commandsCancelled_) return Admission::kCancelled;
    if (!free) return Admission::kBusy;
  }
  commandRunning_ = true;
  return Admission::kStarted;
}

void FacadeSlot::EndCommand() {
  {
    std::lock_guard<std::mutex> lock(commandMutex_);
    commandRunning_ = false;
  }
  commandCv_.notify_all();
}

void FacadeSlot::WaitForCommandEnd() {
  std::unique_lock<std::mutex> lock(commandMutex_);
  commandCv_.wait(lock, [this] { return !commandRunning_; });
}

void FacadeSlot::CancelCommands() {
  std::shared_ptr<VmuRc> running;
  {
    std::lock_guard<std::mutex> lock(commandMutex_);
    commandsCancelled_ = true;
    running = runningFacade_;
  }
  cancelled_ = true;
  commandCv_.notify_all();
  // The running command's facade is reached without the facade lock, which
  // an older device's command holds until its end.
  if (running) running->CancelRequests();
  std::shared_ptr<VmuRc> published;
  {
    std::unique_lock<std::timed_mutex> lock(facadeMutex_, std::try_to_lock);
    if (lock.owns_lock()) published = facade_;
  }
  // A facade being dropped was cancelled by the drop.
  if (published) published->CancelRequests();
}

int FacadeSlot::WaitingCommands() {
  std::lock_guard<std::mutex> lock(commandMutex_);
  return commandsWaiting_;
}

std::unique_lock<std::timed_mutex> FacadeSlot::Command::LockState() const {
  if (facadeLock_.owns_lock()) return {};
  return std::unique_lock<std::timed_mutex>(slot_.facadeMutex_);
}

FacadeSlot::FacadeSlot() : FacadeSlot(CommandLimits{}) {}

FacadeSlot::FacadeSlot(CommandLimits limits) : limits_(limits) {
  // Started here, once every member it uses exists.
  worker_ = std::thread([this] { WorkerLoop(); });
}

FacadeSlot::~FacadeSlot() {
  Teardown();
  {
    std::lock_guard<std::mutex> lock(workerMutex_);
    stopWorker_ = true;
  }
  workerCv_.notify_all();
  worker_.join();
}

void FacadeSlot::SetTarget(const std::string& host, uint32_t connectionType) {
  std::lock_guard<std::mutex> lock(targetMutex_);
  host_ = host;
  connectionType_ = connectionType;
  ++generation_;
}

std::string FacadeSlot::Host() const {
  std::lock_guard<std::mutex> lock(targetMutex_);
  return host_;
}

uint32_t FacadeSlot::ConnectionType() const {
  std::lock_guard<std::mutex> lock(targetMutex_);
  return connectionType_;
}

void FacadeSlot::SetConnectRequest(bool request) {
  std::lock_guard<std::mutex> lock(targetMutex_);
  if (request && !connectRequest_) ++generation_;
  connectRequest_ = request;
}

FacadeSlot::Claim FacadeSlot::ClaimConnect(const std::string& host, uint32_t connectionType, std::string* otherHost,
                                           uint32_t* otherType) {
  std::lock_guard<std::mutex> lock(targetMutex_);
  if (connected_ || connectRequest_) {
    if (host_ != host || connectionType_ != connectionType) {
      *otherHost = host_;
      *otherType = connectionType_;
      return Claim::kOther;
    }
    if (connected_ && !dropping_) {
      // A disconnect asked for but not yet begun is withdrawn, so the link
      // this caller is told about stays up.
      connectRequest_ = true;
      return Claim::kLinked;
    }
    if (!connectRequest_) {
      // The link is going down; it comes up again right after.
      ++generation_;
      connectFailed_ = false;
      connectRequest_ = true;
    }
    return Claim::kPending;
  }
  host_ = host;
  connectionType_ = connectionType;
  ++generation_;
  connectFailed_ = false;
  connectRequest_ = true;
  return Claim::kStarted;
}

bool FacadeSlot::LinkedTo(const std::string& host, uint32_t connectionType) const {
  std::lock_guard<std::mutex> lock(targetMutex_);
  return connected_ && !dropping_ && host_ == host && connectionType_ == connectionType;
}

int32_t FacadeSlot::Connect(const std::string& host, uint32_t connectionType) {
  std::string otherHost;
  uint32_t otherType = 0;
  switch (ClaimConnect(host, connectionType, &otherHost, &otherType)) {
    case Claim::kLinked:
      return QxSuccess;
    case Claim::kOther:
      // Also while another target's connect is still under way: a caller
      // whose own wait ended must never take that link for its own. Both
      // hosts are callers' texts.
      platform::DebugOutput("SorvikDll::QxVmuConnect2: Failed to connect to " + platform::LineSafe(host) + " (type: " +
                            ToString(static_cast<int32_t>(connectionType)) + "). VMU already connected to " +
                            platform::LineSafe(otherHost) + " (type: " + ToString(static_cast<int32_t>(otherType)) +
                            "). You'll need to disconnect first if you want to change host or type.\n");
      return QxError;
    case Claim::kStarted:
    case Claim::kPending:
      break;
  }
  uint32_t waited = 0;
  while (!LinkedTo(host, connectionType) && !ConnectFailed() && waited <= kConnectWaitMs) {
    platform::Sleep(kWaitStepMs);
    waited += kWaitStepMs;
  }
  return LinkedTo(host, connectionType) ? QxSuccess : QxError;
}

int32_t FacadeSlot::Disconnect() {
  SetConnectRequest(false);
  uint32_t waited = 0;
  while (Connected() && waited < kDisconnectWaitMs) {
    platform::Sleep(kWaitStepMs);
    waited += kWaitStepMs;
  }
  return Connected() ? QxError : QxSuccess;
}

void FacadeSlot::Service() {
  std::unique_lock<std::timed_mutex> lock(facadeMutex_, std::try_to_lock);
  // An export holds the facade for a moment (or an older device's command):
  // this round is left out, so the thread's other work never waits for it.
  if (!lock.owns_lock()) return;
  // Connecting and taking down wait for the device: the worker does them,
  // one at a time, while the rounds go on.
  if (!Working()) {
    if (facade_ && BeginDrop()) {
      // Made before the facade leaves the slot: a step that cannot be made
      // leaves it published, and the next round tries again.
      std::function<void()> drop = [this, dropped = facade_]() mutable { DropAndEnd(std::move(dropped)); };
      facade_.reset();
      Hand(std::move(drop));
    } else if (!facade_ && connectRequest_) {
      Hand([this, target = CurrentTarget()] { ConnectAndPublish(target); });
    }
  }
  if (facade_) facade_->ProcessMsgQueue();
}

void FacadeSlot::Drop(std::shared_ptr<VmuRc> facade) {
  facade->CancelRequests();
  // A command that took the facade before it was unpublished lets go of it
  // before its end; later ones find no facade. So once no command runs,
  // this is the facade's last holder, and its goodbye to the device needs
  // no lock at all.
  WaitForCommandEnd();
  facade->Disconnect();
  facade.reset();
}

void FacadeSlot::DropAndEnd(std::shared_ptr<VmuRc> facade) {
  try {
    Drop(std::move(facade));
  } catch (...) {
    // Gone all the same: a disconnect export's wait must end.
    std::lock_guard<std::mutex> target(targetMutex_);
    connected_ = false;
    dropping_ = false;
    throw;
  }
  std::lock_guard<std::mutex> target(targetMutex_);
  connected_ = false;
  dropping_ = false;
}

bool FacadeSlot::BeginDrop() {
  std::lock_guard<std::mutex> lock(targetMutex_);
  dropping_ = !connectRequest_;
  return dropping_;
}

FacadeSlot::Target FacadeSlot::CurrentTarget() const {
  std::lock_guard<std::mutex> lock(targetMutex_);
  return Target{host_, connectionType_, generation_};
}

void FacadeSlot::ConnectAndPublish(const Target& target) {
  std::shared_ptr<VmuRc> facade;
  bool connected = false;
  try {
    facade = std::make_shared<VmuRc>(target.host, target.connectionType);
    connected = facade->Connect();
  } catch (const std::exception& e) {
    // A connect that throws is a failed connect; the caller's wait ends.
    platform::DebugOutput(std::string("SorvikDll::UpdateThread: exception: ") + e.what() + "\n");
  }
  {
    std::lock_guard<std::timed_mutex> facadeLock(facadeMutex_);
    std::lock_guard<std::mutex> lock(targetMutex_);
    if (target.generation == generation_ && connectRequest_) {
      if (connected) {
        facade_ = std::move(facade);
        connected_ = true;
      } else {
        connectFailed_ = true;
        connectRequest_ = false;
      }
    }
  }
  // A facade nobody wants any more goes here, outside every lock: its
  // goodbye may wait for the device.
  facade.reset();
}

void FacadeSlot::Teardown() {
  WaitForWorker();
  std::shared_ptr<VmuRc> dropped;
  {
    std::lock_guard<std::timed_mutex> lock(facadeMutex_);
    dropped = std::move(facade_);
  }
  if (dropped) Drop(std::move(dropped));
  std::lock_guard<std::mutex> lock(targetMutex_);
  connected_ = false;
  dropping_ = false;
  host_.clear();
}

void FacadeSlot::WorkerLoop() {
  std::unique_lock<std::mutex> lock(workerMutex_);
  for (;;) {
    workerCv_.wait(lock, [this] { return stopWorker_ || step_ != nullptr; });
    if (step_ == nullptr) return;
    std::function<void()> step = std::move(step_);
    step_ = nullptr;
    lock.unlock();
    try {
      step();
    } catch (const std::exception& e) {
      // One failed step must not end the worker (nor the process).
      platform::DebugOutput(std::string("SorvikDll::UpdateThread: exception: ") + e.what() + "\n");
    } catch (...) {
      platform::DebugOutput("SorvikDll::UpdateThread: exception\n");
    }
    // What the step held (a facade it discarded) goes before the next one.
    step = nullptr;
    lock.lock();
    working_ = false;
    workerCv_.notify_all();
  }
}

void FacadeSlot::Hand(std::function<void()> step) {
  {
    std::lock_guard<std::mutex> lock(workerMutex_);
    step_ = std::move(step);
    working_ = true;
  }
  workerCv_.notify_all();
}

bool FacadeSlot::Working() {
  std::lock_guard<std::mutex> lock(workerMutex_);
  return working_;
}

void FacadeSlot::WaitForWorker() {
  std::unique_lock<std::mutex> lock(workerMutex_);
  workerCv_.wait(lock, [this] { return !working_; });
}

}  // namespace sorvik::powersupply
