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
}

std::string FacadeSlot::Host() const {
  std::lock_guard<std::mutex> lock(targetMutex_);
  return host_;
}

uint32_t FacadeSlot::ConnectionType() const {
  std::lock_guard<std::mutex> lock(targetMutex_);
  return connectionType_;
}

void FacadeSlot::Service() {
  std::lock_guard<std::mutex> lock(facadeMutex_);
  if (facade_ && !connectRequest_) {
    facade_->Disconnect();
    connected_ = false;
    facade_.reset();
  }
  if (!facade_ && connectRequest_) {
    bool connected = false;
    try {
      facade_ = std::make_unique<VmuRc>(Host(), ConnectionType());
      connected = facade_->Connect();
    } catch (const std::exception& e) {
      // A connect that throws is a failed connect; the caller's wait ends.
      platform::DebugOutput(std::string("SorvikDll::UpdateThread: exception: ") + e.what() + "\n");
    }
    connected_ = connected;
    if (!connected) {
      connectFailed_ = true;
      connectRequest_ = false;
      facade_.reset();
      return;
    }
  }
  if (facade_) facade_->ProcessMsgQueue();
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
