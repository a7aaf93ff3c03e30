#include "facade/FacadeSlot.h"

#include <exception>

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

FacadeSlot::Command::Command(FacadeSlot& slot) : slot_(slot), commandLock_(slot.commandMutex_) {
  std::unique_lock<std::mutex> lock(slot.facadeMutex_);
  facade_ = slot.facade_;
  if (facade_ && facade_->deviceType() == kOlderDevice) facadeLock_ = std::move(lock);
}

std::unique_lock<std::mutex> FacadeSlot::Command::LockState() const {
  if (facadeLock_.owns_lock()) return {};
  return std::unique_lock<std::mutex>(slot_.facadeMutex_);
}

FacadeSlot::FacadeSlot() = default;

FacadeSlot::~FacadeSlot() { Teardown(); }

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
  std::unique_lock<std::mutex> lock(facadeMutex_, std::try_to_lock);
  // An export holds the facade for a moment (or an older device's command):
  // this round is left out, so the thread's other work never waits for it.
  if (!lock.owns_lock()) return;
  if (facade_ && BeginDrop()) {
    std::shared_ptr<VmuRc> dropped = std::move(facade_);
    // Commands wait for the device without the facade lock; the drop waits
    // for them without it too, so nothing else waits behind the drop.
    lock.unlock();
    Drop(std::move(dropped));
    lock.lock();
    std::lock_guard<std::mutex> target(targetMutex_);
    connected_ = false;
    dropping_ = false;
  }
  if (!facade_ && connectRequest_) ConnectAndPublish(lock);
  if (facade_) facade_->ProcessMsgQueue();
}

void FacadeSlot::Drop(std::shared_ptr<VmuRc> facade) {
  facade->CancelRequests();
  std::lock_guard<std::mutex> command(commandMutex_);
  facade->Disconnect();
  facade.reset();
}

bool FacadeSlot::BeginDrop() {
  std::lock_guard<std::mutex> lock(targetMutex_);
  dropping_ = !connectRequest_;
  return dropping_;
}

void FacadeSlot::ConnectAndPublish(std::unique_lock<std::mutex>& facadeLock) {
  std::string host;
  uint32_t connectionType = 0;
  uint64_t generation = 0;
  {
    std::lock_guard<std::mutex> lock(targetMutex_);
    host = host_;
    connectionType = connectionType_;
    generation = generation_;
  }
  // Not yet anyone's but this thread's: connected without the facade lock.
  facadeLock.unlock();
  std::shared_ptr<VmuRc> facade;
  bool connected = false;
  try {
    facade = std::make_shared<VmuRc>(host, connectionType);
    connected = facade->Connect();
  } catch (const std::exception& e) {
    // A connect that throws is a failed connect; the caller's wait ends.
    platform::DebugOutput(std::string("SorvikDll::UpdateThread: exception: ") + e.what() + "\n");
  }
  facadeLock.lock();
  {
    std::lock_guard<std::mutex> lock(targetMutex_);
    if (generation == generation_ && connectRequest_) {
      if (connected) {
        facade_ = std::move(facade);
        connected_ = true;
      } else {
        connectFailed_ = true;
        connectRequest_ = false;
      }
    }
  }
  // A facade nobody wants any more goes here, outside the request lock.
  facade.reset();
}

void FacadeSlot::Teardown() {
  std::shared_ptr<VmuRc> dropped;
  {
    std::lock_guard<std::mutex> lock(facadeMutex_);
    dropped = std::move(facade_);
  }
  if (dropped) Drop(std::move(dropped));
  connected_ = false;
  std::lock_guard<std::mutex> lock(targetMutex_);
  host_.clear();
}

}  // namespace sorvik::powersupply
