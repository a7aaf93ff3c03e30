#include "FacadeSlot.h"

#include <exception>

#include "platform/Debug.h"

namespace sorvik::powersupply {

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

void FacadeSlot::Service() {
  std::unique_lock<std::mutex> lock(facadeMutex_, std::try_to_lock);
  // An export holds the facade (an ion-mode change, a slow request): this
  // round is left out, so the thread's other work never waits for it.
  if (!lock.owns_lock()) return;
  if (facade_ && BeginDrop()) {
    facade_->Disconnect();
    facade_.reset();
    std::lock_guard<std::mutex> target(targetMutex_);
    connected_ = false;
    dropping_ = false;
  }
  if (!facade_ && connectRequest_) ConnectAndPublish(lock);
  if (facade_) facade_->ProcessMsgQueue();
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
  std::unique_ptr<VmuRc> facade;
  bool connected = false;
  try {
    facade = std::make_unique<VmuRc>(host, connectionType);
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
  {
    std::lock_guard<std::mutex> lock(facadeMutex_);
    if (facade_) {
      facade_->Disconnect();
      facade_.reset();
    }
    connected_ = false;
  }
  std::lock_guard<std::mutex> lock(targetMutex_);
  host_.clear();
}

}  // namespace sorvik::powersupply
